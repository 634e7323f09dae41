#include "platform/QVDispatchQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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
    EXPECT_EQ(ran.load(), 50);
}

TEST(DispatchQueue, LastReferenceDroppedInsideOwnBlock)
{
    std::atomic<bool> done{false};
    auto queue = QVDispatchQueue::createSerial("self");
    queue->async([q = queue, &done]() mutable {
        q.reset();  // may be the last reference: the queue then goes away inside its own block
        done = true;
    });
    queue.reset();
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(DispatchQueue, GlobalQueueRunsConcurrently)
{
    auto global = QVDispatchQueue::global();
    std::atomic<int> inside{0}, peak{0}, finished{0};
    for (int i = 0; i < 4; ++i)
        global->async([&] {
            int now = ++inside;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --inside;
            ++finished;
        });
    while (finished < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_TRUE(asyncRanOnMain.load());
}
