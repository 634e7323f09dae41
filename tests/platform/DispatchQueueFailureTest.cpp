// Dispatch queues when the system refuses threads: a serial queue fails by return value, the
// global queue holds its blocks until it can start a worker.

#include "platform/QVDispatchQueue.h"
#include "support/FaultInjection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

bool waitFor(const std::atomic<int>& value, int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (value.load() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return value.load() == expected;
}

// First in this program to touch the global queue, so that it is made with no threads.
TEST(DispatchQueueFailure, GlobalQueueWithNoThreadsRunsItsBlocksOnceOneCanStart)
{
    std::atomic<int> ran{0};
    std::shared_ptr<QVDispatchQueue> global;
    {
        fault::RefuseThreads refuse;
        global = QVDispatchQueue::global();
        ASSERT_TRUE(global);
        global->async([&] { ++ran; });
        // No thread exists that could have run it, and async never runs a block itself.
        EXPECT_EQ(ran.load(), 0);
    }
    global->async([&] { ++ran; });
    EXPECT_TRUE(waitFor(ran, 2)) << ran.load();
}

TEST(DispatchQueueFailure, SerialQueueIsEmptyWhenItsThreadCannotStart)
{
    {
        fault::RefuseThreads refuse;
        EXPECT_EQ(QVDispatchQueue::createSerial("refused"), nullptr);
    }
    auto queue = QVDispatchQueue::createSerial("later");
    ASSERT_TRUE(queue);
    std::atomic<int> ran{0};
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1);
}

TEST(DispatchQueueFailure, SerialQueueIsEmptyWhenMemoryRunsOut)
{
    // Every allocation of the creation in turn fails, until one creation needs no more.
    bool madeOne = false;
    for (long allowed = 0; allowed < 200 && !madeOne; ++allowed) {
        fault::failAllocationAfter(allowed);
        std::shared_ptr<QVDispatchQueue> queue;
        EXPECT_NO_THROW(queue = QVDispatchQueue::createSerial("short of memory"));
        const long failed = fault::stopFailingAllocations();
        if (failed > 0) {
            EXPECT_EQ(queue, nullptr) << "allocation " << allowed;
        } else {
            ASSERT_TRUE(queue);
            madeOne = true;
        }
    }
    EXPECT_TRUE(madeOne);
}

}  // namespace
