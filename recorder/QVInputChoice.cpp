/*
 * Keeps a live list of input devices and matches the remembered choice against it, so that callers
 * get the chosen device while it is listed and the default otherwise. connectToServer opens a
 * watch whose descriptor drives a socket notifier; its activation goes to refresh, which rereads
 * the list through readList when something is pending. A failed connection drops the watch, and a
 * later refresh opens another. After construction chosen_ changes only in choose, so a device that
 * disappears stays chosen.
 */
#include "recorder/QVInputChoice.h"

#include "audio/checkAudioStatus.h"
#include "platform/QVAudioQueue.h"
#include "platform/QVErrorAlert.h"
#include "recorder/QVSaveLocation.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QPointer>
#include <QSysInfo>

#include <unistd.h>

namespace {
constexpr int kServerTimeoutMs = 2000;

QSettings settings()
{
    return QSettings(QString::fromLatin1(QVSaveLocation::kSettingsName),
                     QString::fromLatin1(QVSaveLocation::kSettingsName));
}
}  // namespace

QVInputChoice* QVInputChoice::instance()
{
    // Goes with the application (its notifier must not outlive the event loop's thread); a
    // later application makes another.
    static QPointer<QVInputChoice> choice;
    if (!choice) {
        choice = new QVInputChoice;
        if (QCoreApplication* app = QCoreApplication::instance())
            choice->setParent(app);
    }
    return choice;
}

QVInputChoice::QVInputChoice()
{
    // Read before connecting, because readList calls noteAbsence, which compares chosen_ with the
    // list.
    chosen_ = settings().value(settingsKey()).toString();
    connectToServer();
}

QVInputChoice::~QVInputChoice() = default;

QString QVInputChoice::settingsKey()
{
    // /etc/machine-id; a system without one is told apart by its host name.
    QString machine = QString::fromLatin1(QSysInfo::machineUniqueId());
    if (machine.isEmpty())
        machine = QSysInfo::machineHostName();
    if (machine.isEmpty())
        machine = QStringLiteral("this-machine");
    return QStringLiteral("input/%1/device").arg(machine);
}

void QVInputChoice::connectToServer()
{
    std::unique_ptr<QVInputDeviceWatch> watch;
    const OSStatus status = QVInputDeviceWatch::open(kServerTimeoutMs, &watch);
    // watch_ stays null after a failure, which makes the next refresh try again.
    if (status != kAudioNoErr) {
        logDiagnostic("Input: the list of input devices is not available (" + audioStatusCodeText(status) + ")");
        return;
    }
    watch_ = std::move(watch);
    notifier_ = new QSocketNotifier(watch_->changeFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QVInputChoice::refresh);
    readList();
}

void QVInputChoice::readList()
{
    // Drained before the list is fetched, so a change that arrives during the fetch stays pending
    // and brings another read.
    watch_->drainChanges();
    QVInputDeviceList fresh;
    const OSStatus status = watch_->hasFailed() ? kQVAudioErr_ServerGone : watch_->list(kServerTimeoutMs, &fresh);
    if (status != kAudioNoErr) {
        logDiagnostic("Input: the list of input devices could not be read (" + audioStatusCodeText(status) + ")");
        if (watch_->hasFailed()) {
            // The server went away: the next refresh (a menu shown, a Record) connects anew.
            delete notifier_;
            notifier_ = nullptr;
            watch_.reset();
            list_ = QVInputDeviceList();
            emit changed();
        }
        // With the connection still up, a failed read keeps the previous list and emits nothing.
        return;
    }
    list_ = std::move(fresh);
    noteAbsence();
    emit changed();
}

void QVInputChoice::noteAbsence()
{
    // absenceLogged_ limits the message to the moment the device is first found missing; further
    // reads with it still absent log nothing.
    const bool absent = !chosen_.isEmpty() && !list_.find(chosen_.toStdString());
    if (absent && !absenceLogged_) {
        const QString fallback = defaultDescription();
        logDiagnostic("Input: the chosen input device " + chosen_.toStdString() +
                      " is not connected; recording from the default input device" +
                      (fallback.isEmpty() ? std::string() : " (" + fallback.toStdString() + ")") + " meanwhile");
    } else if (!absent && absenceLogged_ && !chosen_.isEmpty()) {
        logDiagnostic("Input: the chosen input device " + chosen_.toStdString() + " is connected again");
    }
    absenceLogged_ = absent;
}

void QVInputChoice::refresh()
{
    if (!watch_) {
        connectToServer();
        return;
    }
    // Only when the server told of something (or the connection failed) since the last read.
    if (notifier_)
        notifier_->setEnabled(false);
    uint64_t pending = 0;
    // A full eight-byte read marks a change; a failed connection counts as well, since readList is
    // what tears it down.
    const bool changedMeanwhile = ::read(watch_->changeFd(), &pending, sizeof pending) == sizeof pending;
    if (changedMeanwhile || watch_->hasFailed())
        readList();
    // readList may have deleted the notifier and set the pointer to null, hence the second test.
    if (notifier_)
        notifier_->setEnabled(true);
}

void QVInputChoice::choose(const QString& name)
{
    if (name == chosen_)
        return;
    chosen_ = name;
    QSettings kept = settings();
    if (name.isEmpty())
        kept.remove(settingsKey());
    else
        kept.setValue(settingsKey(), name);
    // Cleared so that a newly chosen absent device is logged even if the previous one was, and a
    // present one is not reported as connected again.
    absenceLogged_ = false;
    noteAbsence();
    emit changed();
}

QString QVInputChoice::effectiveName() const
{
    if (!chosen_.isEmpty() && list_.find(chosen_.toStdString()))
        return chosen_;
    return {};
}

QString QVInputChoice::effectiveDescription() const
{
    const QString name = effectiveName();
    if (name.isEmpty())
        return defaultDescription();
    // effectiveName returned this name only after finding it in list_, so the lookup here yields
    // an entry.
    return QString::fromStdString(list_.find(name.toStdString())->description);
}

QString QVInputChoice::defaultDescription() const
{
    if (const QVInputDevice* device = list_.find(list_.defaultName))
        return QString::fromStdString(device->description);
    return {};
}
