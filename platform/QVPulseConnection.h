#pragma once
// A connection to the sound server: a pa_threaded_mainloop with its context.
// The audio queues share one per process (shared()), each with a stream of its own on it.

#include "platform/QVAudioStatus.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ThreadSanitizer cannot see the main loop's own lock (the client library is not built
// with it, and its calls are ignored), so it would take every hand-over between a locked
// section on our side and a server callback for a race. In such builds each locked section
// and each server callback passes one atomic on to the next, which shows ThreadSanitizer the
// order the lock really gives. Elsewhere these are empty.
#if defined(__SANITIZE_THREAD__)
void qvPulseEnterLocked();
void qvPulseLeaveLocked();
#else
inline void qvPulseEnterLocked() {}
inline void qvPulseLeaveLocked() {}
#endif

// Marks a server callback, which runs with the main loop's lock held.
struct QVPulseCallbackScope {
    QVPulseCallbackScope() { qvPulseEnterLocked(); }
    ~QVPulseCallbackScope() { qvPulseLeaveLocked(); }
    QVPulseCallbackScope(const QVPulseCallbackScope&) = delete;
    QVPulseCallbackScope& operator=(const QVPulseCallbackScope&) = delete;
};

class QVPulseConnection {
public:
    // Connects to the default server (as PULSE_SERVER and the client configuration name it),
    // waiting at most timeoutMs. 'nsrv' when no server answers.
    static OSStatus open(const char* clientName, int timeoutMs, std::unique_ptr<QVPulseConnection>* out);
    // The process's connection: made on first use, kept for later users, and made anew by the
    // first caller after it failed (the server went away) so that a server that came back is
    // reached again. Holders of the failed one keep it until they let go. Any thread.
    static OSStatus shared(int timeoutMs, std::shared_ptr<QVPulseConnection>* out);
    ~QVPulseConnection();
    QVPulseConnection(const QVPulseConnection&) = delete;
    QVPulseConnection& operator=(const QVPulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    void lock()
    {
        pa_threaded_mainloop_lock(loop_);
        qvPulseEnterLocked();
    }
    void unlock()
    {
        qvPulseLeaveLocked();
        pa_threaded_mainloop_unlock(loop_);
    }

    // With the lock held: waits until done() holds or timeoutMs pass; returns done(). Whatever
    // makes done() true must signal the loop (pa_threaded_mainloop_signal) from its callback.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    // With the lock held: the name of the default source (or sink). 'ndev' when there is none.
    OSStatus defaultDeviceName(bool source, int timeoutMs, std::string* name);

    // With the lock held: the latencies (seconds) that the streams already on a source (sink
    // false) or a sink ask for through their "node.latency" property, with those in the same
    // graph (a monitor's sink's playing streams, a sink's monitor's recording streams), and the
    // device's rate; the server's default device for an empty name. Streams that ask for none
    // are left out.
    OSStatus deviceStreamLatencies(bool sink, const std::string& device, int timeoutMs, std::vector<double>* asks,
                                   double* rate);

    // True once the context has failed or the server has gone away.
    bool hasFailed() const { return failed_.load(std::memory_order_acquire); }
    // With the lock held: eventfds written whenever the context fails (one per queue). May throw
    // std::bad_alloc. Remove an fd before closing it.
    void addFailureWakeup(int fd);
    void removeFailureWakeup(int fd);

private:
    QVPulseConnection() = default;
    static void contextStateCallback(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> failed_{false};
    std::vector<int> wakeFds_;  // with the lock held (the context's callback holds it too)
};

// Writes to an eventfd without blocking; safe in the server's callbacks.
void qvPulseWake(int eventFd);
