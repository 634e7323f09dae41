// The floor of the start-up benchmark: a bare Qt Widgets program that shows an empty main
// window, with the same start-up report as quon.
#include "app/QVStartupReport.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QVStartupReport::installIfRequested();
    QMainWindow window;
    window.resize(640, 360);
    window.show();
    return app.exec();
}
