#pragma once
// One connection to the sound server: a pa_threaded_mainloop with its context.
// Used by the audio queues; each queue owns its own connection.

#include "platform/QVAudioStatus.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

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

    // With the lock held: waits until done() holds or timeoutMs pass; returns done().
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    // With the lock held: the name of the default source (or sink). 'ndev' when there is none.
    OSStatus defaultDeviceName(bool source, int timeoutMs, std::string* name);

    // True once the context has failed or the server has gone away.
    bool hasFailed() const { return failed_.load(std::memory_order_acquire); }
    // An eventfd that is written whenever the context fails; -1 for none. Set before use.
    void setFailureWakeup(int fd) { wakeFd_.store(fd, std::memory_order_release); }

private:
    QVPulseConnection() = default;
    static void contextStateCallback(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> failed_{false};
    std::atomic<int> wakeFd_{-1};
};

// Writes to an eventfd without blocking; safe in the server's callbacks.
void qvPulseWake(int eventFd);
