#include "app/DovanAppDelegate.h"
#include "app/QVApplicationId.h"
#include "app/QVCommandLine.h"
#include "app/QVGuiErrorAlert.h"
#include "app/QVStartupReport.h"
#include "app/QVVersion.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The help and the version need no display.
    if (QVCommandLine::asksForText(argc, argv))
        QVCommandLine::printTextAndExit(argc, argv);

    QApplication app(argc, argv);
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

    installGuiErrorAlert();
    QVStartupReport::installIfRequested();

    DovanAppDelegate delegate;

    delegate.applicationWillFinishLaunching();
    // Files named on the command line are opened here, before launching finishes; opening
    // them clears the delegate's wish for an empty window.
    if (!commandLine.files().isEmpty())
        delegate.applicationOpenFiles(&app, commandLine.files());
    delegate.applicationDidFinishLaunching();

    const int result = app.exec();
    delegate.closeRemainingWindows();
    return result;
}
