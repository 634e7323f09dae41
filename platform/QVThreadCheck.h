#pragma once
// Debug-build checks of the thread rules that the headers state. QV_ASSERT_MAIN_THREAD()
// asserts (with assert, so not under NDEBUG) that the caller runs on the main thread: the
// thread of the QCoreApplication. With no application object (model tests, tools) no thread is
// the main one and the check passes. Any thread.

#include <cassert>

// True on the application's main thread, and on every thread while no application exists.
bool QVIsMainThreadOrNoApplication();

#define QV_ASSERT_MAIN_THREAD() assert(QVIsMainThreadOrNoApplication() && "main thread only")
