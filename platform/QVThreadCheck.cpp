/*
 * Compares the calling thread with the application object's, testing for null first.
 */
#include "platform/QVThreadCheck.h"

#include <QCoreApplication>
#include <QThread>

bool QVIsMainThreadOrNoApplication()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
