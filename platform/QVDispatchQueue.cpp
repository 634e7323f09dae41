#include "platform/QVDispatchQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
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

// Queues the block on the queue and waits until it has run.
void runAndWait(QVDispatchQueue& queue, const QVDispatchQueue::Block& block)
{
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    queue.async([&] {
        block();
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

class SerialQueue final : public QVDispatchQueue {
public:
    // Throws (std::system_error, std::bad_alloc) when the worker thread cannot be started.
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
        runAndWait(*this, block);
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
    // Starts as many of its workers as the system lets it; with none, the first async that
    // can start one does.
    GlobalQueue() : QVDispatchQueue("global")
    {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        workers_.reserve(n);
        for (unsigned i = 0; i < n; ++i)
            if (!startWorker())
                break;
        workerCount_.store(workers_.size(), std::memory_order_release);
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

    // Blocks queued while no worker runs wait until one can be started.
    void async(Block block) override
    {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
            if (workers_.empty() && startWorker())
                workerCount_.store(workers_.size(), std::memory_order_release);
        }
        wake_.notify_one();
    }

    // A concurrent queue has no order to keep, so a sync runs on the caller's thread.
    void sync(const Block& block) override { block(); }

    bool isCurrent() const override
    {
        // The workers are only ever added (under the lock) before the count that covers them
        // is published, so reading that many needs no lock.
        const size_t n = workerCount_.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (workers_[i].get_id() == std::this_thread::get_id())
                return true;
        return false;
    }

private:
    // Adds one worker; false when the system refuses the thread. The vector's room was reserved
    // up front, so adding never moves the workers that isCurrent may be reading.
    bool startWorker()
    {
        if (workers_.size() == workers_.capacity())
            return false;
        try {
            workers_.emplace_back([this] { run(); });
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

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
    std::atomic<size_t> workerCount_{0};
};

// Blocks wait in a list of our own; each posted Qt event runs the oldest one. Handing blocks
// over through our own lock (rather than inside Qt's event) keeps the hand-over visible to
// thread checkers, which cannot see into Qt.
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
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        // A plain event: the only thing that crosses through Qt is a note to run the oldest block.
        // The event itself crosses inside Qt, which thread checkers cannot see into: the counter
        // shows them that it was made before the receiver reads it.
        auto* note = new QEvent(kRunEvent);
        notesPosted_.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(receiver(app), note);
    }

    void sync(const Block& block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || isCurrent()) {
            block();
            return;
        }
        runAndWait(*this, block);
    }

    bool isCurrent() const override { return isMainThread(); }

    static MainQueue& instance()
    {
        static auto* queue = new MainQueue();  // never destroyed: events may still arrive at exit
        return *queue;
    }

private:
    static constexpr QEvent::Type kRunEvent = QEvent::User;
    static inline std::atomic<uint64_t> notesPosted_{0};

    // Lives on the application's thread and runs one block per event it receives.
    class Receiver final : public QObject {
    public:
        bool event(QEvent* e) override
        {
            (void)notesPosted_.load(std::memory_order_acquire);
            if (e->type() != kRunEvent)
                return QObject::event(e);
            MainQueue::instance().runOldest();
            return true;
        }
    };

    QObject* receiver(QCoreApplication* app)
    {
        std::lock_guard lock(mutex_);
        if (!receiver_) {
            receiver_ = new Receiver();  // kept for the life of the process
            receiver_->moveToThread(app->thread());
        }
        return receiver_;
    }

    void runOldest()
    {
        MainQueue& queue = *this;
        Block block;
        {
            std::lock_guard lock(queue.mutex_);
            if (queue.blocks_.empty())
                return;
            block = std::move(queue.blocks_.front());
            queue.blocks_.pop_front();
        }
        block();
    }

    std::mutex mutex_;
    std::deque<Block> blocks_;
    QObject* receiver_ = nullptr;
};

}  // namespace

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::createSerial(const std::string& label)
{
    try {
        return std::make_shared<SerialQueue>(label);
    } catch (const std::exception&) {
        return nullptr;  // no thread or no memory for the queue
    }
}

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::global()
{
    // Never destroyed: blocks may still be running while static objects go away at exit.
    static auto* queue = new std::shared_ptr<QVDispatchQueue>(std::make_shared<GlobalQueue>());
    return *queue;
}

std::shared_ptr<QVDispatchQueue> QVDispatchQueue::main()
{
    static auto* queue = new std::shared_ptr<QVDispatchQueue>(&MainQueue::instance(), [](QVDispatchQueue*) {});
    return *queue;
}

bool QVDispatchQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
