#include "app/DovanAppDelegate.h"
#include "app/QVApplicationBus.h"
#include "app/QVApplicationId.h"
#include "app/QVCommandLine.h"
#include "app/QVGuiErrorAlert.h"
#include "app/QVStartupReport.h"
#include "app/QVTranslations.h"
#include "app/QVVersion.h"
#include "storage/QVDiskAudioBuffer.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {
// A start by the session bus whose request never came (or opened nothing) ends after this.
constexpr int kServiceIdleMs = 10000;
}

int main(int argc, char* argv[])
{
    // The help and the version need no display.
    if (QVCommandLine::asksForText(argc, argv))
        QVCommandLine::printTextAndExit(argc, argv);
    QVApplicationBus::captureLaunchEnvironment();

    QApplication app(argc, argv);
    // Before any window or text is made: each takes its language when it is made.
    QVTranslations::install();
    QApplication::setApplicationName(QString::fromLatin1(kQVApplicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(kQVVersion));
    QApplication::setOrganizationDomain(QString::fromLatin1(kQVOrganizationDomain));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kQVApplicationId));

    // Qt has taken its own options.
    QVCommandLine commandLine;
    if (!commandLine.parse(QApplication::arguments(), QDir::currentPath())) {
        std::fprintf(stderr, "quon: %s\nTry 'quon --help' for more information.\n",
                     commandLine.errorText().toLocal8Bit().constData());
        return 1;
    }

    // One Quon per session: a later start hands its files to the first and ends here.
    QVApplicationBus bus;
    const QVApplicationBus::Role role = bus.start(commandLine.files(), commandLine.isService());
    if (role == QVApplicationBus::Role::HandedOver)
        return 0;
    if (commandLine.isService() && role != QVApplicationBus::Role::Primary) {
        std::fprintf(stderr, "quon: --gapplication-service needs the session bus\n");
        return 1;
    }

    installGuiErrorAlert();
    // The disk buffers' files that a run which crashed left in the temporary folder.
    QVDiskAudioBuffer::removeUnownedTempFiles();
    QVStartupReport::installIfRequested();

    DovanAppDelegate delegate;
    QObject::connect(&bus, &QVApplicationBus::activateRequested, &delegate, &DovanAppDelegate::activateApplication);
    QObject::connect(&bus, &QVApplicationBus::openRequested, &delegate,
                     [&delegate, &app](const QStringList& paths) { delegate.applicationOpenFiles(&app, paths); });
    QObject::connect(&bus, &QVApplicationBus::newWindowRequested, &delegate,
                     [&delegate] { delegate.spawnNewRecorderWindow(&delegate); });
    // Once the program is on its way out, a new start takes the name instead of handing over.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bus, &QVApplicationBus::releaseName);

    delegate.applicationWillFinishLaunching();
    // Files named on the command line are opened here, before launching finishes; opening
    // them clears the delegate's wish for an empty window. A start by the session bus opens
    // what its request asks for, once it arrives.
    if (commandLine.isService()) {
        delegate.setSpawnRec(false);
        QTimer::singleShot(kServiceIdleMs, &delegate, [&delegate] {
            if (DovanAppDelegate::recorderWindows().empty() && delegate.takesQuestion() == nullptr)
                delegate.terminate(&delegate);
        });
    }
    if (!commandLine.files().isEmpty())
        delegate.applicationOpenFiles(&app, commandLine.files());
    delegate.applicationDidFinishLaunching();

    const int result = app.exec();
    bus.releaseName();
    delegate.closeRemainingWindows();
    return result;
}
