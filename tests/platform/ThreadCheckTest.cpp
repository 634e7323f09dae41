// The main-thread check behind the debug-build thread assertions.

#include "platform/QVThreadCheck.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace {

bool onOtherThread()
{
    bool result = false;
    // Joining before the return makes the plain bool safe to read here.
    std::thread([&] { result = QVIsMainThreadOrNoApplication(); }).join();
    return result;
}

TEST(ThreadCheck, OnlyTheApplicationsThreadPassesWhileThereIsOne)
{
    EXPECT_TRUE(QVIsMainThreadOrNoApplication());
    EXPECT_TRUE(onOtherThread()) << "with no application every thread passes";
    {
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name};
        QCoreApplication app(argc, argv);
        EXPECT_TRUE(QVIsMainThreadOrNoApplication());
        EXPECT_FALSE(onOtherThread());
    }
    // The application was destroyed with the scope above, so the check lets other threads pass
    // again.
    EXPECT_TRUE(onOtherThread());
}

#ifndef NDEBUG
TEST(ThreadCheckDeathTest, AssertionStopsADebugBuildOffTheMainThread)
{
    // This style runs the test program afresh for the child instead of continuing from a bare
    // fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The application is made inside the statement, so it exists only in the child process.
    EXPECT_DEATH(
        {
            int argc = 1;
            char name[] = "test";
            char* argv[] = {name};
            QCoreApplication app(argc, argv);
            std::thread([] { QV_ASSERT_MAIN_THREAD(); }).join();
        },
        "main thread only");
}
#endif

}  // namespace
