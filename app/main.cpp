#include "app/DovanAppDelegate.h"
#include "app/QVApplicationId.h"
#include "app/QVGuiErrorAlert.h"
#include "app/QVStartupReport.h"
#include "app/QVTranslations.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Before any window or text is made: each takes its language when it is made.
    QVTranslations::install();
    QApplication::setApplicationName(QString::fromLatin1(kQVApplicationName));
    QApplication::setOrganizationDomain(QString::fromLatin1(kQVOrganizationDomain));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kQVApplicationId));
    installGuiErrorAlert();
    QVStartupReport::installIfRequested();

    DovanAppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    // Files named on the command line are opened here, before launching finishes; opening
    // them clears the delegate's wish for an empty window. (Qt has taken its own options.)
    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty())
        delegate.applicationOpenFiles(&app, files);
    delegate.applicationDidFinishLaunching();

    const int result = app.exec();
    delegate.closeRemainingWindows();
    return result;
}
