/*
 * Lets one instance serve the desktop session over D-Bus. start() exports the object and asks the
 * bus for the application's name, and then serves as the primary, passes its paths to the present
 * owner through handOver(), or carries on alone. In the primary, incoming calls reach Activate,
 * Open and ActivateAction, which keep the caller's activation token and emit their signals later
 * from the event loop. captureLaunchEnvironment() has to run before start(), because handOver()
 * sends on what it noted.
 */
#include "app/QVApplicationBus.h"

#include "app/QVApplicationId.h"
#include "app/QVCommandLine.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QMetaObject>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");

// The bus's answers to RequestName, and the flag that asks for no place in its queue.
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr uint kExists = 3;
// Equal to kDoNotQueue only by coincidence: that is a flag in the request, this a code in the
// reply.
constexpr uint kAlreadyOwner = 4;

QString applicationId()
{
    return QString::fromLatin1(kQVApplicationId);
}

// What the desktop handed this process for raising its window, noted before Qt takes it.
QVariantMap& launchData()
{
    // Built on first use and returned by reference, so the capture and the later reading share one
    // map per process.
    static QVariantMap data;
    return data;
}

void warn(const char* what, const QString& detail)
{
    std::fprintf(stderr, "quon: %s: %s\n", what, detail.toLocal8Bit().constData());
}

}  // namespace

QVApplicationBus::QVApplicationBus(QObject* parent) : QObject(parent) {}

QVApplicationBus::~QVApplicationBus()
{
    if (registered_)
        QDBusConnection::sessionBus().unregisterObject(objectPath());
}

QString QVApplicationBus::objectPath()
{
    // An id of "org.example.App" gives "/org/example/App". handOver() calls the other instance at
    // this same path, so both must derive it alike.
    return QLatin1Char('/') + applicationId().replace(QLatin1Char('.'), QLatin1Char('/'));
}

void QVApplicationBus::captureLaunchEnvironment()
{
    QVariantMap& data = launchData();
    // A repeated capture starts empty, so a variable that has since gone leaves no old value
    // behind.
    data.clear();
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr && *id != '\0')
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromLocal8Bit(id));
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr && *token != '\0')
        data.insert(QStringLiteral("activation-token"), QString::fromLocal8Bit(token));
}

QVariantMap QVApplicationBus::launchPlatformData()
{
    return launchData();
}

QVApplicationBus::Role QVApplicationBus::start(const QStringList& paths, bool asService)
{
    role_ = Role::Alone;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return role_;  // no session bus: nothing to share the session with
    // The interface is served before the name is taken: a request may follow at once.
    registered_ = bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);
    // The name is not requested without a served object, since callers would then find an owner
    // that cannot answer.
    if (!registered_) {
        warn("cannot serve the application interface", bus.lastError().message());
        return role_;
    }
    // Two attempts: an owner that goes away between our request and our call leaves the
    // name free for a second request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
        // The flag must stay a uint: D-Bus checks argument types, and a signed int would not match
        // RequestName's signature.
        request << applicationId() << kDoNotQueue;
        const QDBusMessage reply = bus.call(request, QDBus::Block, kReplyTimeoutMs);
        // An error, a timeout or an empty reply becomes 0, which matches none of the known answers
        // and so ends in the warning below.
        const uint answer = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                ? reply.arguments().constFirst().toUInt()
                                : 0;
        if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
            role_ = Role::Primary;
            return role_;
        }
        if (answer != kExists) {
            warn("cannot take the application's name on the session bus",
                 reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QStringLiteral("refused"));
            break;
        }
        if (asService) {
            // Started by the bus for a request that another instance, started meanwhile, takes.
            role_ = Role::HandedOver;
            break;
        }
        // Only OwnerGone goes round again. For example, the first request answers 3, the owner
        // quits before the call, and the second request answers 1, making this instance the
        // primary. NoAnswer, or OwnerGone twice, leaves the role Alone.
        const HandOver outcome = handOver(paths);
        if (outcome == HandOver::Taken)
            role_ = Role::HandedOver;
        if (outcome != HandOver::OwnerGone)
            break;
    }
    // Every way out of the loop without the name comes here, so only a primary keeps its object on
    // the bus.
    bus.unregisterObject(objectPath());
    registered_ = false;
    return role_;
}

void QVApplicationBus::releaseName()
{
    // A second call does nothing, because the first sets the role back to Alone.
    if (role_ != Role::Primary)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Withdrawn before the name goes, so no new request is accepted by an instance that is giving
    // up its role.
    bus.unregisterObject(objectPath());
    registered_ = false;
    QDBusMessage release = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    release << applicationId();
    bus.call(release, QDBus::Block, kReplyTimeoutMs);
    role_ = Role::Alone;
}

QVApplicationBus::HandOver QVApplicationBus::handOver(const QStringList& paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(applicationId(), objectPath(), kInterface,
                                                       paths.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!paths.isEmpty()) {
        QStringList uris;
        uris.reserve(paths.size());
        for (const QString& path : paths)
            uris << QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
        call << uris;
    }
    // Last in both calls, matching the parameter order of Activate and Open.
    call << launchPlatformData();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return HandOver::Taken;
    // These two errors mean that nobody received the request, so start() can repeat it without
    // opening the files twice.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return HandOver::OwnerGone;
    warn("the running Quon did not take the request, so this one opens its own windows", reply.errorMessage());
    return HandOver::NoAnswer;
}

void QVApplicationBus::takeActivationToken(const QVariantMap& platformData)
{
    // Wayland raises a window only with a token from the launch that asked for it; Qt's
    // Wayland plugin uses the one in the environment for the next activation.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void QVApplicationBus::Activate(const QVariantMap& platformData)
{
    takeActivationToken(platformData);
    // Queued so that the reply is not held up by window work: the calling instance blocks in
    // handOver() until it comes or the timeout passes.
    QMetaObject::invokeMethod(this, &QVApplicationBus::activateRequested, Qt::QueuedConnection);
}

void QVApplicationBus::Open(const QStringList& uris, const QVariantMap& platformData)
{
    QStringList paths;
    for (const QString& uri : uris) {
        // StrictMode turns a malformed URI into an invalid QUrl instead of repairing it into some
        // other path.
        const QString path = QVCommandLine::localFileOf(QUrl(uri, QUrl::StrictMode));
        if (!path.isEmpty() && QDir::isAbsolutePath(path))
            paths << path;
        else
            warn("not a local file, skipped", uri);
    }
    // With no usable file the request still brings the application forward. Activate takes the
    // token itself, hence the return before the call below.
    if (paths.isEmpty()) {
        Activate(platformData);
        return;
    }
    takeActivationToken(platformData);
    // The paths are captured by value because the lambda runs after this call has returned.
    QMetaObject::invokeMethod(this, [this, paths] { emit openRequested(paths); }, Qt::QueuedConnection);
}

void QVApplicationBus::ActivateAction(const QString& actionName, const QVariantList& /*parameter*/,
                                      const QVariantMap& platformData)
{
    // Other action names are ignored before the token is touched.
    if (actionName != QLatin1String("new-window"))
        return;
    takeActivationToken(platformData);
    QMetaObject::invokeMethod(this, &QVApplicationBus::newWindowRequested, Qt::QueuedConnection);
}
