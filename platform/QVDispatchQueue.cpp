#include "platform/QVDispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Shared by a serial queue and its worker thread, so the worker can outlive the queue
// object when the last reference to the queue is dropped inside one of its own blocks.
struct SerialState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QVDispatchQueue::Block> blocks;
    bool stopping = false;
    std::thread::id workerId;
};

void runSerial(const std::shared_ptr<SerialState>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
        if (state->blocks.empty())
            return;  // stopping, and everything queued has run
        QVDispatchQueue::Block block = std::move(state->blocks.front());
        state->blocks.pop_front();
        lock.unlock();
        block();
        block = nullptr;  // release captures outside the lock
        lock.lock();
    }
}

class SerialQueue final : public QVDispatchQueue {
public:
    explicit SerialQueue(const std::string& label)
        : QVDispatchQueue(label), state_(std::make_shared<SerialState>())
    {
        worker_ = std::thread([state = state_] { runSerial(state); });
        std::lock_guard lock(state_->mutex);
        state_->workerId = worker_.get_id();
    }

    ~SerialQueue() override
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // dropped from inside a block: the worker ends on its own
        else
            worker_.join();
    }

    void async(Block block) override
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->blocks.push_back(std::move(block));
        }
        state_->wake.notify_one();
    }

    void sync(const Block& block) override
    {
        if (isCurrent()) {
            block();
            return;
        }
        std::mutex doneMutex;
        std::condition_variable doneWake;
        bool done = false;
        async([&] {
            block();
            std::lock_guard lock(doneMutex);
            done = true;
            doneWake.notify_one();
        });
        std::unique_lock lock(doneMutex);
        doneWake.wait(lock, [&] { return done; });
    }

    bool isCurrent() const override
    {
        std::lock_guard lock(state_->mutex);
        return state_->workerId == std::this_thread::get_id();
    }

private:
    std::shared_ptr<SerialState> state_;
    std::thread worker_;
};

// A fixed pool of worker threads taking blocks from one shared list.
class GlobalQueue final : public QVDispatchQueue {
public:
    GlobalQueue() : QVDispatchQueue("global")
    {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            workers_.emplace_back([this] { run(); });
    }

    ~GlobalQueue() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            if (w.joinable())
                w.join();
    }

    void async(Block block) override
    {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        wake_.notify_one();
    }

    // A concurrent queue has no order to keep, so a sync runs on the caller's thread.
    void sync(const Block& block) override { block(); }

    bool isCurrent() const override
    {
        for (const auto& w : workers_)
            if (w.get_id() == std::this_thread::get_id())
                return true;
        return false;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty())
                return;
            Block block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> blocks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class MainQueue final : public QVDispatchQueue {
public:
    MainQueue() : QVDispatchQueue("main") {}

    void async(Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            block();
            return;
        }
        QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
    }

    void sync(const Block& block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || isCurrent()) {
            block();
            return;
        }
        // Waits on our own condition variable rather than Qt's blocking connection, so the
        // hand-over is visible to thread checkers.
        struct Done {
            std::mutex mutex;
            std::condition_variable wake;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        QMetaObject::invokeMethod(
            app,
            [&block, done] {
                block();
                std::lock_guard lock(done->mutex);
                done->done = true;
                done->wake.notify_one();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(done->mutex);
        done->wake.wait(lock, [&] { return done->done; });
    }

    bool isCurrent() const override { return isMainThread(); }
};

}  // namespace

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::createSerial(const std::string& label)
{
    return std::make_shared<SerialQueue>(label);
}

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::global()
{
    // Never destroyed: blocks may still be running while static objects go away at exit.
    static auto* queue = new std::shared_ptr<QVDispatchQueue>(std::make_shared<GlobalQueue>());
    return *queue;
}

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::main()
{
    static auto* queue = new std::shared_ptr<QVDispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

bool QVDispatchQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
