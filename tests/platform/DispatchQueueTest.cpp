/*
 * Checks the ordering, blocking and lifetime rules of serial, global and main dispatch queues.
 * Blocks report through locals captured by reference, so each test waits for its blocks by sync,
 * queue destruction, polling or the event loop before judging the results.
 */
#include "platform/QVDispatchQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Polls until the condition holds or ten seconds have passed; answers the condition.
template <typename Condition>
bool waitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Evaluated once more, so a condition that turns true just as the deadline passes still
    // counts.
    return condition();
}

}  // namespace

TEST(DispatchQueue, SerialQueueRunsBlocksInOrderOnOneThread)
{
    auto queue = QVDispatchQueue::createSerial("order");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    std::mutex m;
    for (int i = 0; i < 500; ++i)
        queue->async([&, i] {
            std::lock_guard lock(m);
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // Serves as a barrier: on a serial queue this empty block runs after the 500 queued before it,
    // so all of them have finished when sync returns.
    queue->sync([] {});
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(DispatchQueue, SyncWaitsAndNestedSyncOnSameQueueDoesNotDeadlock)
{
    auto queue = QVDispatchQueue::createSerial("nested");
    int value = 0;
    queue->sync([&] {
        EXPECT_TRUE(queue->isCurrent());
        // The outer block occupies the queue's one worker, so queueing this block and waiting for
        // it would never end. It has to run in place: value goes from 0 to 1 here, then to 2 on
        // the next line.
        queue->sync([&] { value = 1; });
        value += 1;
    });
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueue, DestroyingQueueFinishesQueuedBlocks)
{
    std::atomic<int> ran{0};
    {
        auto queue = QVDispatchQueue::createSerial("drain");
        for (int i = 0; i < 50; ++i)
            queue->async([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++ran;
            });
    }
    // The blocks sleep at least 5 ms in total, so some are normally still queued when the scope
    // ends. The counter is declared outside that scope because the blocks use it until the queue
    // is gone.
    EXPECT_EQ(ran.load(), 50);
}

// The block that drops the queue's last reference destroys the queue on the queue's own worker;
// that must neither deadlock (the destructor cannot join its own thread) nor lose the blocks
// still queued behind it.
TEST(DispatchQueue, LastReferenceDroppedInsideOwnBlock)
{
    std::atomic<bool> released{false}, expiredInside{false}, firstDone{false}, secondRan{false};
    auto queue = QVDispatchQueue::createSerial("self");
    ASSERT_TRUE(queue);
    std::weak_ptr<QVDispatchQueue> weak = queue;
    queue->async([q = queue, &released, &expiredInside, &firstDone, weak]() mutable {
        // Holds the last reference once the test has let go of its own.
        waitUntil([&] { return released.load(); });
        q.reset();
        expiredInside = weak.expired();
        firstDone = true;
    });
    // Captures no reference to the queue, so the first block's q stays the last one.
    queue->async([&] { secondRan = true; });
    queue.reset();
    // Must follow queue.reset(): set earlier, the block could drop q while the test still held its
    // reference, and weak would not have expired.
    released = true;
    EXPECT_TRUE(waitUntil([&] { return firstDone.load(); }));
    EXPECT_TRUE(expiredInside.load());
    EXPECT_TRUE(waitUntil([&] { return secondRan.load(); }));
}

TEST(DispatchQueue, GlobalQueueRunsConcurrently)
{
    auto global = QVDispatchQueue::global();
    std::atomic<int> inside{0}, peak{0}, finished{0};
    for (int i = 0; i < 4; ++i)
        global->async([&] {
            int now = ++inside;
            int p = peak.load();
            // A failed exchange reloads p, so the loop ends once the peak is at least now. With
            // now 3 and p 1, if another block has stored 2, the exchange fails, p becomes 2 and
            // the retry stores 3.
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --inside;
            ++finished;
        });
    ASSERT_TRUE(waitUntil([&] { return finished.load() == 4; }));
    // Asks for two overlapping blocks rather than four, since the number running at once depends
    // on the workers available.
    EXPECT_GE(peak.load(), 2);
}

TEST(DispatchQueue, MainQueueRunsOnMainThreadAndSyncFromMainRunsDirectly)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    auto mainQueue = QVDispatchQueue::main();
    ASSERT_TRUE(QVDispatchQueue::isMainThread());

    bool direct = false;
    mainQueue->sync([&] { direct = true; });  // would deadlock if it went through the loop
    EXPECT_TRUE(direct);

    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> asyncRanOnMain{false};
    std::thread worker([&] {
        EXPECT_FALSE(QVDispatchQueue::isMainThread());
        mainQueue->sync([&] { ranOnMain = QVDispatchQueue::isMainThread(); });
        // sync returned: the block has finished
        EXPECT_TRUE(ranOnMain.load());
        mainQueue->async([&] {
            asyncRanOnMain = QVDispatchQueue::isMainThread();
            QCoreApplication::quit();
        });
    });
    // Ends the loop with code 1 after ten seconds, so a lost block fails the check on exec()
    // instead of hanging the test.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    // Joined only after the loop has run: the worker's sync needs the main thread to process its
    // block, so joining first would leave each waiting for the other.
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_TRUE(asyncRanOnMain.load());
}
