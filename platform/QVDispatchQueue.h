#pragma once
// Dispatch queues: named serial queues, one global concurrent queue, and the main queue,
// which runs its blocks on the Qt main thread through the application's event loop. Every
// operation may be called from any thread.

#include <functional>
#include <memory>
#include <string>

class QVDispatchQueue {
public:
    using Block = std::function<void()>;

    // A new serial queue: its blocks run one after another, in order, on one worker thread
    // of its own. The queue finishes every block already queued before it goes away.
    // Empty when the worker thread cannot be started.
    static std::shared_ptr<QVDispatchQueue> createSerial(const std::string& label);
    // The process-wide concurrent queue of default priority. When the system refuses threads,
    // it runs on as many as it could start; blocks queued while it has none wait until a
    // later async can start one.
    static std::shared_ptr<QVDispatchQueue> global();
    // The main queue. Blocks run on the thread of the QCoreApplication's event loop.
    // With no application object (a tool or a model test) there is no loop to serve it,
    // and blocks run at once on the calling thread.
    static std::shared_ptr<QVDispatchQueue> main();

    virtual ~QVDispatchQueue() = default;

    // Queues the block and returns at once.
    virtual void async(Block block) = 0;
    // Runs the block on the queue and returns when it has finished. A sync to the queue
    // that the caller is already running on (the main queue from the main thread, a serial
    // queue from inside one of its blocks) runs the block directly instead of deadlocking.
    virtual void sync(const Block& block) = 0;
    // True when the calling thread is the one this queue runs its blocks on.
    virtual bool isCurrent() const = 0;

    const std::string& label() const { return label_; }

    // True when called on the application's main thread (or, with no application, never).
    static bool isMainThread();

protected:
    explicit QVDispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};
