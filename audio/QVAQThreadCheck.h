#pragma once
// Debug-build checks of the thread rules of the recorder and the player. The main thread is
// the Qt application's; without a Qt application (tools, some tests) there is none to check
// against and the check passes. Compiled out with NDEBUG.

#include <QCoreApplication>
#include <QThread>

#include <cassert>

inline bool qvaqOnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

#define QVAQ_ASSERT_MAIN_THREAD() assert(qvaqOnMainThread() && "main thread only")
