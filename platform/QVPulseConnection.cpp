/*
 * Runs the client library's event loop on a thread of its own and turns its asynchronous answers
 * into calls that wait. A request is sent with the loop's lock held, its callback on the loop's
 * thread fills a query object on the caller's stack and signals the loop, and waitUntil looks at
 * the caller's condition again after each signal. A request still unanswered at the deadline is
 * cancelled before its query goes out of scope. A failed context sets a flag, writes the
 * registered eventfds and signals the loop, so that waiting callers and outside pollers both learn
 * of it.
 */
#include "platform/QVPulseConnection.h"

#include "platform/QVAudioQueue.h"
#include "platform/QVServerCycle.h"
#include "platform/QVSoundServer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
namespace {
// The count itself is never read for its value: each acquire-release addition reads the one before
// it, and that chain is the order shown to ThreadSanitizer.
std::atomic<uint64_t> lockOrder{0};
}
void qvPulseEnterLocked()
{
    lockOrder.fetch_add(1, std::memory_order_acq_rel);
}
void qvPulseLeaveLocked()
{
    lockOrder.fetch_add(1, std::memory_order_acq_rel);
}
#endif

namespace {
std::mutex connectFailureMutex;
// Built on first use, so it is ready even for a caller running during static initialization. Use
// it only with connectFailureMutex held.
std::string& connectFailureSlot()
{
    static std::string reason;
    return reason;
}
void noteConnectFailure(std::string reason)
{
    std::lock_guard hold(connectFailureMutex);
    connectFailureSlot() = std::move(reason);
}
}  // namespace

std::string QVSoundServerConnectFailure()
{
    // The return value is copied while the lock is held, so a connect on another thread cannot
    // change the string midway.
    std::lock_guard hold(connectFailureMutex);
    return connectFailureSlot();
}

void qvPulseWake(int eventFd)
{
    if (eventFd < 0)
        return;
    // An eventfd takes exactly eight bytes and adds them to its counter. Several wakes before a
    // read merge into one readable state, and a write refused because the counter is full loses
    // nothing, as the fd is readable already.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

void QVPulseConnection::contextStateCallback(pa_context* context, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVPulseConnection*>(opaque);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // Set before the eventfds are written, so that a thread woken by one finds hasFailed()
        // true.
        self->failed_.store(true, std::memory_order_release);
        for (const int fd : self->wakeFds_)
            qvPulseWake(fd);
    }
    // Signalled on every change of state, not only on failure: open waits for the ready state
    // through this same callback.
    pa_threaded_mainloop_signal(self->loop_, 0);
}

OSStatus QVPulseConnection::open(const char* clientName, int timeoutMs, std::unique_ptr<QVPulseConnection>* out)
{
    out->reset();
    std::unique_ptr<QVPulseConnection> c(new QVPulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_)
        return kQVAudioErr_NoServer;
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), clientName);
    if (!c->context_)
        return kQVAudioErr_NoServer;
    // The callback keeps the object's raw address. Moving the unique_ptr to the caller later
    // leaves that address unchanged.
    pa_context_set_state_callback(c->context_, contextStateCallback, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0)
        return kQVAudioErr_NoServer;
    // From the start of the loop on, its thread may run callbacks, so the context is touched only
    // with the lock held.
    c->lock();
    OSStatus status = kAudioNoErr;
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        status = kQVAudioErr_NoServer;
    } else {
        const bool settled = c->waitUntil([&] {
            const pa_context_state_t s = pa_context_get_state(c->context_);
            // A context that has failed or terminated ends the wait early, so a refused connection
            // does not cost the whole timeout.
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }, timeoutMs);
        if (!settled || pa_context_get_state(c->context_) != PA_CONTEXT_READY)
            status = kQVAudioErr_NoServer;
    }
    if (status != kAudioNoErr) {
        // When the wait merely ran out, the context has recorded no error (PA_OK), and the reason
        // is noted as "Timeout". A successful connect clears the reason.
        const int error = pa_context_errno(c->context_);
        noteConnectFailure(error != PA_OK ? pa_strerror(error) : "Timeout");
    } else {
        noteConnectFailure({});
    }
    // Unlocked before c can be destroyed on the failure path: the destructor stops the loop, which
    // must not be done with the lock held.
    c->unlock();
    if (status == kAudioNoErr)
        *out = std::move(c);
    return status;
}

OSStatus QVPulseConnection::shared(int timeoutMs, std::shared_ptr<QVPulseConnection>* out)
{
    static std::mutex mutex;
    static std::shared_ptr<QVPulseConnection> connection;
    out->reset();
    // Held through the whole connect, so callers arriving together share one attempt's connection
    // instead of opening several; they may wait here as long as that attempt takes.
    std::lock_guard<std::mutex> lock(mutex);
    if (!connection || connection->hasFailed()) {
        // Gives up only this function's own reference. If the new connect fails, the slot stays
        // empty and the next caller tries again.
        connection.reset();
        std::unique_ptr<QVPulseConnection> opened;
        const OSStatus status = open("Quon", timeoutMs, &opened);
        if (status != kAudioNoErr)
            return status;
        connection = std::move(opened);
    }
    *out = connection;
    return kAudioNoErr;
}

void QVPulseConnection::addFailureWakeup(int fd)
{
    // Added before the check: the context fails only once, so an fd registered after that would
    // otherwise never be written. With the lock held, no failure can slip in between.
    wakeFds_.push_back(fd);
    if (hasFailed())
        qvPulseWake(fd);
}

void QVPulseConnection::removeFailureWakeup(int fd)
{
    // Removes every entry equal to fd. One left behind would be written after the fd is closed,
    // when its number may belong to another file.
    wakeFds_.erase(std::remove(wakeFds_.begin(), wakeFds_.end(), fd), wakeFds_.end());
}

QVPulseConnection::~QVPulseConnection()
{
    // open may give up halfway, so either pointer can still be null here.
    if (loop_) {
        lock();
        if (context_) {
            // Disconnecting changes the context's state, which would call back into this object
            // during its destruction and wake the registered fds as if the server had failed.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        unlock();
        // Stopping joins the loop's thread, which needs the lock to finish; hence the unlock
        // first. It must not run on that thread itself.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

namespace {
struct WaitTimer {
    pa_threaded_mainloop* loop;
    bool expired = false;  // with the lock held
};

void waitTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* timer = static_cast<WaitTimer*>(opaque);
    timer->expired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}
}  // namespace

bool QVPulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // An answer already in costs no timer and succeeds even with a timeout of 0.
    if (done())
        return true;
    // Every answer we wait for signals the loop (so do the state changes of the context and of
    // the streams); a timer on the loop ends the wait at the deadline. The loop's signal wakes
    // every waiter: each looks at its own condition again.
    WaitTimer timer{loop_};
    // The deadline is absolute, in microseconds: a timeoutMs of 500 gives now + 500,000. Signals
    // that arrive early therefore do not lengthen the wait.
    pa_time_event* deadline =
        pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC,
                              waitTimedOut, &timer);
    if (!deadline) {
        // No timer: a short sleep bounds the wait instead.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The lock is let go between looks, since the callbacks that make done() true need it to
        // run.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock();
        }
        return true;
    }
    while (!done() && !timer.expired) {
        // The wait releases the loop's lock while it sleeps and holds it again on return, so the
        // hand-over is marked on both sides of it.
        qvPulseLeaveLocked();
        pa_threaded_mainloop_wait(loop_);
        qvPulseEnterLocked();
    }
    // Freed with the lock held, so the timer's callback cannot run afterwards and write to the
    // WaitTimer on this stack.
    pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    // Asked once more rather than judged by the timer: an answer that came together with the
    // deadline still counts.
    return done();
}

namespace {
struct DeviceQuery {
    pa_threaded_mainloop* loop = nullptr;  // signalled when the answer is in
    bool source = false;
    bool done = false;
    bool exists = false;
    std::string name;
};

void serverInfoAnswer(pa_context*, const pa_server_info* info, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<DeviceQuery*>(opaque);
    // On failure info is null; the name stays empty but the query is still done, so the caller
    // gets 'ndev' at once instead of a timeout.
    if (info) {
        const char* n = q->source ? info->default_source_name : info->default_sink_name;
        if (n)
            q->name = n;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->loop, 0);
}

// The answer to a source or sink look-up: the device exists when any info arrives.
template <typename Info>
void deviceInfoAnswer(pa_context*, const Info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<DeviceQuery*>(opaque);
    if (info)
        q->exists = true;
    // The end marker comes in a call of its own without info, positive after the last entry and
    // negative on an error. An unknown name thus ends with exists still false.
    if (eol) {
        q->done = true;
        pa_threaded_mainloop_signal(q->loop, 0);
    }
}
}  // namespace

// Waits for an operation whose answer fills a DeviceQuery; cancelling it on timeout makes
// sure the answer never reaches the query after it is gone.
static OSStatus awaitOperation(QVPulseConnection* c, pa_operation* op, DeviceQuery& q, int timeoutMs)
{
    // No operation means that the request was never sent, so no callback will come to wait for.
    if (!op)
        return c->hasFailed() ? kQVAudioErr_ServerGone : kQVAudioErr_NoDevice;
    c->waitUntil([&] { return q.done || c->hasFailed(); }, timeoutMs);
    // An answer that arrived wins, even if the connection failed just after it.
    const bool done = q.done;
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done)
        return c->hasFailed() ? kQVAudioErr_ServerGone : kQVAudioErr_Timeout;
    return kAudioNoErr;
}

OSStatus QVPulseConnection::defaultDeviceName(bool source, int timeoutMs, std::string* name)
{
    DeviceQuery q;
    q.loop = loop_;
    q.source = source;
    OSStatus status = awaitOperation(this, pa_context_get_server_info(context_, serverInfoAnswer, &q), q, timeoutMs);
    if (status != kAudioNoErr)
        return status;
    if (q.name.empty())
        return kQVAudioErr_NoDevice;
    // The server may name a default that no longer exists; ask for the device itself.
    q.done = false;
    // The same query serves again; q.name keeps the name from the first answer, and exists can
    // only be set by this second one.
    pa_operation* op = source ? pa_context_get_source_info_by_name(context_, q.name.c_str(), deviceInfoAnswer<pa_source_info>, &q)
                              : pa_context_get_sink_info_by_name(context_, q.name.c_str(), deviceInfoAnswer<pa_sink_info>, &q);
    status = awaitOperation(this, op, q, timeoutMs);
    if (status != kAudioNoErr)
        return status;
    if (!q.exists)
        return kQVAudioErr_NoDevice;
    *name = q.name;
    return kAudioNoErr;
}

namespace {
// The answers to a source's look-up and to the lists of recording and playing streams, asked
// for together; each list holds every stream until the source's own answer tells which are
// on it.
struct StreamLoadQuery {
    struct Stream {
        uint32_t device;
        double seconds;
    };
    pa_threaded_mainloop* loop = nullptr;
    // Requests not yet finished. Each one's last callback takes one off, in whatever order the
    // answers end.
    int pending = 0;
    bool exists = false;
    bool failed = false;  // out of memory while collecting
    uint32_t source = PA_INVALID_INDEX;
    uint32_t monitoredSink = PA_INVALID_INDEX;  // the sink a source is the monitor of
    uint32_t sink = PA_INVALID_INDEX;           // a sink's look-up: the sink and its monitor
    uint32_t monitor = PA_INVALID_INDEX;
    double rate = 0.0;
    std::vector<Stream> recording;
    std::vector<Stream> playing;
};

void noteStream(StreamLoadQuery* q, std::vector<StreamLoadQuery::Stream>& into, uint32_t device, pa_proplist* props)
{
    const char* value = props ? pa_proplist_gets(props, "node.latency") : nullptr;
    const auto seconds = value ? qvNodeLatencySeconds(value) : std::nullopt;
    if (!seconds)
        return;
    // Called from the C library's callback, through which no exception may pass; the failure is
    // noted and reported once the answers are in.
    try {
        into.push_back({device, *seconds});
    } catch (const std::bad_alloc&) {
        q->failed = true;
    }
}

void finishPart(StreamLoadQuery* q)
{
    --q->pending;
    pa_threaded_mainloop_signal(q->loop, 0);
}

void loadSourceAnswer(pa_context*, const pa_source_info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<StreamLoadQuery*>(opaque);
    if (info) {
        q->exists = true;
        q->source = info->index;
        // PA_INVALID_INDEX for a source that is no monitor, such as a microphone.
        q->monitoredSink = info->monitor_of_sink;
        q->rate = info->sample_spec.rate;
    }
    if (eol)
        finishPart(q);
}

void loadSinkAnswer(pa_context*, const pa_sink_info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<StreamLoadQuery*>(opaque);
    if (info) {
        q->exists = true;
        q->sink = info->index;
        q->monitor = info->monitor_source;
        q->rate = info->sample_spec.rate;
    }
    if (eol)
        finishPart(q);
}

void loadRecordingAnswer(pa_context*, const pa_source_output_info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<StreamLoadQuery*>(opaque);
    if (info)
        noteStream(q, q->recording, info->source, info->proplist);
    if (eol)
        finishPart(q);
}

void loadPlayingAnswer(pa_context*, const pa_sink_input_info* info, int eol, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* q = static_cast<StreamLoadQuery*>(opaque);
    if (info)
        noteStream(q, q->playing, info->sink, info->proplist);
    if (eol)
        finishPart(q);
}
}  // namespace

OSStatus QVPulseConnection::deviceStreamLatencies(bool sink, const std::string& device, int timeoutMs,
                                                  std::vector<double>* asks, double* rate)
{
    StreamLoadQuery q;
    q.loop = loop_;
    pa_operation* lookUp =
        sink ? pa_context_get_sink_info_by_name(context_, device.empty() ? "@DEFAULT_SINK@" : device.c_str(),
                                                loadSinkAnswer, &q)
             : pa_context_get_source_info_by_name(context_, device.empty() ? "@DEFAULT_SOURCE@" : device.c_str(),
                                                  loadSourceAnswer, &q);
    pa_operation* ops[3] = {
        lookUp,
        pa_context_get_source_output_info_list(context_, loadRecordingAnswer, &q),
        pa_context_get_sink_input_info_list(context_, loadPlayingAnswer, &q),
    };
    // The lock has been held since the first request, so no answer can count down before this. If
    // one of the three could not be sent, pending is 2 and the wait still ends; the missing one is
    // reported below.
    for (pa_operation* op : ops)
        q.pending += op ? 1 : 0;
    waitUntil([&] { return q.pending == 0 || hasFailed(); }, timeoutMs);
    const bool done = q.pending == 0;
    // Cancelled, an answer never reaches the query after it is gone.
    for (pa_operation* op : ops) {
        if (!op)
            continue;
        if (!done)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (hasFailed())
        return kQVAudioErr_ServerGone;
    if (!done)
        return kQVAudioErr_Timeout;
    if (q.failed)
        return kAudio_MemFullError;
    if (!ops[0] || !ops[1] || !ops[2] || !q.exists)
        return kQVAudioErr_NoDevice;
    // A source runs in one graph with the sink it monitors, a sink with the streams recording
    // from its monitor.
    const uint32_t source = sink ? q.monitor : q.source;
    // With sink 3 and its monitor 7, looking up either gives the same pair: recording streams on
    // 7, playing streams on 3. The indices of sources and sinks are counted separately, so each is
    // compared only with its own list.
    const uint32_t playedInto = sink ? q.sink : q.monitoredSink;
    try {
        asks->clear();
        if (source != PA_INVALID_INDEX)
            for (const auto& s : q.recording)
                if (s.device == source)
                    asks->push_back(s.seconds);
        // Without this test, a missing counterpart would match streams whose own device is
        // PA_INVALID_INDEX.
        if (playedInto != PA_INVALID_INDEX)
            for (const auto& s : q.playing)
                if (s.device == playedInto)
                    asks->push_back(s.seconds);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    *rate = q.rate;
    return kAudioNoErr;
}
