#include "app/QVGuiErrorAlert.h"
#include "platform/QVTempFileList.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quon"));
    installGuiErrorAlert();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { deleteRegisteredTempFiles(); });

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quon - Unnamed"));
    auto* label = new QLabel(QStringLiteral("Quon"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(640, 360);
    window.show();
    return app.exec();
}
