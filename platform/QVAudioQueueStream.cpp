// The stream side of the audio queue: the server's callbacks and the queue's thread.
#include "platform/QVAudioQueuePrivate.h"
#include "platform/QVServerCycle.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

// When a stream opens and its first audio comes (off unless enabled:
// QT_LOGGING_RULES="quon.stream.debug=true"). Never logged from the server's thread.
Q_LOGGING_CATEGORY(lcStream, "quon.stream", QtWarningMsg)

namespace {
constexpr int kStreamTimeoutMs = 5000;
// How long the look at what the device's other streams ask for may take before the stream
// opens without it.
constexpr int kDeviceLoadTimeoutMs = 500;
// What the server hands over at once: ~46 ms. PipeWire runs its graph at the smallest
// latency any client asks for; a recorder needs no less than this, and asking for less would
// pull every other client's cycle down with it.
constexpr uint32_t kRecordFragmentFrames = 2048;
// The first fragments of a new capture stream are asked smaller, so that the first frames come
// after a server cycle instead of once a whole fragment is in; once two have come (a new
// PipeWire stream on a sink's monitor gets a cycle of silence first) the stream asks for the
// fragments above. 1024 frames is PipeWire's default cycle, for an idle device; on a device that
// its other streams already hold at a cycle the first fragments are one cycle long
// (QVServerCycle.h): they come after one cycle, and the stream never pulls the device's cycle
// below what it was.
constexpr uint32_t kFirstRecordFragmentFrames = 1024;
// On a device already in use, the first fragments are its cycle, but no shorter than this.
constexpr uint32_t kShortestFirstFragmentFrames = 256;
// What the server holds ahead of the sink, on top of the ~70 ms in the queue's three buffers:
// 4096 frames (~93 ms), asked for in 2048-frame requests. Each request is one wake-up of the
// server's thread here (and one of the queue's thread, which refills the buffers it emptied),
// so the requests are as long as PipeWire's usual longest cycle: on an idle speaker the graph
// then runs at 2048 frames, on a busy one it keeps its cycle (PipeWire runs a device at the
// shortest latency any of its streams asks for). What is heard lags what was handed over by
// all of it: the player reports the position less the latency (kQVAudioQueueProperty_Latency),
// so the larger hold costs the shown position nothing.
constexpr uint32_t kPlaybackTargetFrames = 4096;
constexpr uint32_t kPlaybackRequestFrames = 2048;
// A speaker that other streams hold at a longer cycle is asked for that cycle, up to this.
constexpr uint32_t kLongestPlaybackRequestFrames = 4096;
constexpr int kIdleWaitMs = 50;
// Playing, the server's thread wakes the queue's thread when a buffer's audio has gone to the
// server; the wait's limit only bounds how long a missed wake-up could hold the refill, below
// the ~116 ms that the ring and the server hold at least when a request comes.
constexpr int kPlayingWaitMs = 100;
constexpr auto kDrainTimeout = std::chrono::seconds(3);
// How often a playing stream asks for the server's timing report. Asked for from the server's
// request, on the server's thread (a report asked for from another thread wakes this one twice:
// for the question and for the answer), so every report comes right after the server's cycle
// moved the read index: the least late a report can be (QVPlaybackClock.h). The playback clock
// trusts the cycle after a few moves of the read index: the first requests after the stream
// starts or resumes each ask, until that many reports have come; from then on a report now and
// then keeps the line up to date (the client library's own updates thin out to one in more
// than a second).
constexpr int kEarlyTimingReports = QVPlaybackClock::kStepsForCycle + 2;
constexpr int64_t kTimingIntervalMicros = 250'000;
// Fragments come every ~23 ms: a gap this long means the process (or its server thread) was
// held, long enough for the server to drop what it holds for us.
constexpr int64_t kStallMicros = 500'000;
// How long after a stall the server's backlog may still be coming in.
constexpr int64_t kCatchUpMicros = 4'000'000;
// A running input stream silent this long, while the queue's thread ran all along, has
// stopped delivering: the queue fails rather than record nothing.
constexpr int64_t kSilentStreamMicros = 5'000'000;
// A gap this long between two passes of the queue's thread: it was held itself.
constexpr int64_t kQueueHeldMicros = 1'000'000;

int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock of the server's timing reports (their timestamps are wall-clock times).
int64_t wallMicros()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}
}  // namespace

OSStatus QVAudioQueue::openStream(const std::string& device)
{
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat_.channels, PA_CHANNEL_MAP_DEFAULT);
    const bool input = direction_ == Direction::Input;
    openedMicros_ = steadyMicros();
    if (input)
        firstFragmentFrames_ = firstRecordFragmentFrames(device);
    else
        firstFragmentFrames_ = playbackRequestFrames();
    stream_ = pa_stream_new(connection_->context(), input ? "Quon recording" : "Quon playback", &sampleFormat_, &map);
    if (!stream_)
        return connection_->hasFailed() ? kQVAudioErr_ServerGone : kAudioFormatUnsupportedDataFormatError;
    streamFailed_.store(false);
    playClock_ = QVPlaybackClock(format_.mSampleRate);
    capture_ = QVCaptureState(bytesPerFrame_);
    clock_ = QVCaptureClock(format_.mSampleRate);
    streamBytes_ = 0;
    dropBytes_ = 0;
    lastReadMicros_ = 0;
    lastDataMicros_.store(steadyMicros());
    firstDataMicros_.store(0, std::memory_order_relaxed);
    timingAskedMicros_ = 0;
    timingReportsAsked_ = 0;
    pa_stream_set_state_callback(stream_, streamStateCallback, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Timing updates let the latency be read (kQVAudioQueueProperty_Latency).
    // No device named for playback (and for capture from the default): the server moves the
    // stream when its default changes.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    int rc;
    if (input) {
        attr.fragsize = firstFragmentFrames_ * bytesPerFrame_;
        fragmentsGrown_ = firstFragmentFrames_ >= kRecordFragmentFrames;
        pa_stream_set_read_callback(stream_, readCallback, this);
        pa_stream_set_latency_update_callback(stream_, latencyCallback, this);
        // A chosen source is kept: were the stream moved to another one when the device goes,
        // the take would go on from a device the user did not choose, unnoticed.
        const bool named = !device.empty();
        const auto recordFlags = named ? static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE) : flags;
        rc = pa_stream_connect_record(stream_, named ? device.c_str() : nullptr, &attr, recordFlags);
    } else {
        // The target holds two requests at least.
        attr.tlength = std::max(kPlaybackTargetFrames, 2 * firstFragmentFrames_) * bytesPerFrame_;
        attr.minreq = firstFragmentFrames_ * bytesPerFrame_;
        // The server starts playing once one request's worth is in rather than its whole
        // target, so that the longer target does not hold back the start.
        attr.prebuf = firstFragmentFrames_ * bytesPerFrame_;
        pa_stream_set_write_callback(stream_, writeCallback, this);
        pa_stream_set_latency_update_callback(stream_, latencyCallback, this);
        rc = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr);
    }
    OSStatus status = kAudioNoErr;
    if (rc < 0) {
        status = streamFailureStatus();
    } else {
        const bool settled = connection_->waitUntil([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || connection_->hasFailed();
        }, kStreamTimeoutMs);
        if (!settled)
            status = kQVAudioErr_Timeout;
        else if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            status = streamFailureStatus();
    }
    if (status != kAudioNoErr)
        closeStream();
    else
        qCDebug(lcStream, "%s stream ready %lld us after it was asked for, first fragments %u frames",
                input ? "capture" : "playback", static_cast<long long>(steadyMicros() - openedMicros_),
                firstFragmentFrames_);
    return status;
}

uint32_t QVAudioQueue::firstRecordFragmentFrames(const std::string& device)
{
    std::vector<double> asks;
    double rate = 0.0;
    try {
        if (connection_->deviceStreamLatencies(false, device, kDeviceLoadTimeoutMs, &asks, &rate) != kAudioNoErr)
            return kFirstRecordFragmentFrames;
    } catch (const std::bad_alloc&) {
        return kFirstRecordFragmentFrames;
    }
    const uint64_t cycle = qvDeviceCycleFrames(asks, rate);
    qCDebug(lcStream, "capture device: %zu streams asking for a latency, cycle %llu frames at %.0f Hz", asks.size(),
            static_cast<unsigned long long>(cycle), rate);
    return qvFirstCaptureFragment(cycle, rate, format_.mSampleRate, kFirstRecordFragmentFrames,
                                  kShortestFirstFragmentFrames, kRecordFragmentFrames);
}

uint32_t QVAudioQueue::playbackRequestFrames()
{
    std::vector<double> asks;
    double rate = 0.0;
    try {
        if (connection_->deviceStreamLatencies(true, std::string(), kDeviceLoadTimeoutMs, &asks, &rate) != kAudioNoErr)
            return kPlaybackRequestFrames;
    } catch (const std::bad_alloc&) {
        return kPlaybackRequestFrames;
    }
    const uint64_t cycle = qvDeviceCycleFrames(asks, rate);
    qCDebug(lcStream, "playback device: %zu streams asking for a latency, cycle %llu frames at %.0f Hz", asks.size(),
            static_cast<unsigned long long>(cycle), rate);
    return qvPlaybackRequestFrames(cycle, rate, format_.mSampleRate, kPlaybackRequestFrames,
                                   kLongestPlaybackRequestFrames);
}

void QVAudioQueue::logFirstAudio(const AudioQueueBufferRef buffer) const
{
    if (!lcStream().isDebugEnabled())
        return;
    // Whether it starts with digital silence, and how much (a new stream's first cycle on a
    // sink's monitor is all zeros on PipeWire).
    const uint32_t sampleBytes = format_.mBitsPerChannel / 8;
    const uint32_t samples = buffer->mAudioDataByteSize / sampleBytes;
    const bool isFloat = (format_.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const auto* data = static_cast<const unsigned char*>(buffer->mAudioData);
    uint32_t zeros = 0;
    for (; zeros < samples; ++zeros) {
        const unsigned char* p = data + size_t{zeros} * sampleBytes;
        float f = 1.0f;
        if (isFloat)
            std::memcpy(&f, p, sizeof f);
        const bool zero = isFloat ? f == 0.0f : std::all_of(p, p + sampleBytes, [](unsigned char b) { return b == 0; });
        if (!zero)
            break;
    }
    const int64_t first = firstDataMicros_.load(std::memory_order_relaxed);
    qCDebug(lcStream, "first capture: audio came %lld us after the stream was asked for, handed over %lld us after; "
                      "%u frames, %u of them silent first",
            static_cast<long long>(first - openedMicros_), static_cast<long long>(steadyMicros() - openedMicros_),
            buffer->mAudioDataByteSize / bytesPerFrame_, zeros / format_.mChannelsPerFrame);
}

OSStatus QVAudioQueue::streamFailureStatus()
{
    if (connection_->hasFailed())
        return kQVAudioErr_ServerGone;
    switch (pa_context_errno(connection_->context())) {
    case PA_ERR_NOENTITY:
        return kQVAudioErr_NoDevice;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
        return kAudioFormatUnsupportedDataFormatError;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
        return kQVAudioErr_ServerGone;
    default:
        return kQVAudioErr_NoDevice;
    }
}

void QVAudioQueue::closeStream()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    if (timingUpdate_) {
        pa_operation_cancel(timingUpdate_);
        pa_operation_unref(timingUpdate_);
        timingUpdate_ = nullptr;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// ---- the server's thread: no locks, no allocation, no files --------------------------------

void QVAudioQueue::streamStateCallback(pa_stream* stream, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->streamFailed_.store(true, std::memory_order_release);
        qvPulseWake(self->wakeFd_);
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
}

void QVAudioQueue::readCallback(pa_stream* stream, size_t, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    bool any = false;
    const uint64_t lossesBefore = self->losses_->writeCount();
    const int64_t now = steadyMicros();
    if (self->lastReadMicros_ != 0 && now - self->lastReadMicros_ > kStallMicros) {
        self->clock_.noteStall(wallMicros());
        self->catchUpUntilMicros_ = now + kCatchUpMicros;
    }
    // The backlog the server held comes all at once, faster than the ring takes it: what
    // does not fit waits with the client library (which holds as much as the server did)
    // until the queue's thread has made room, instead of being lost to a full ring.
    const bool catchingUp = now < self->catchUpUntilMicros_;
    // Held: the server may drop audio for us as it catches up. Its timing reports tell; one
    // after another while the watch lasts, rather than at the regular updates a second apart.
    if (self->clock_.armed() &&
        (!self->timingUpdate_ || pa_operation_get_state(self->timingUpdate_) != PA_OPERATION_RUNNING)) {
        if (self->timingUpdate_)
            pa_operation_unref(self->timingUpdate_);
        self->timingUpdate_ = pa_stream_update_timing_info(stream, nullptr, nullptr);
    }
    self->lastReadMicros_ = now;
    self->lastDataMicros_.store(now, std::memory_order_relaxed);
    if (self->firstDataMicros_.load(std::memory_order_relaxed) == 0)
        self->firstDataMicros_.store(now, std::memory_order_relaxed);
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            break;
        if (catchingUp && size <= self->ring_->capacity() / 2 && self->ring_->writable() < size + kQVMaxCaptureFrameBytes)
            break;
        // data is null for a hole: silence of that length.
        self->captureFragment(data, size);
        pa_stream_drop(stream);
        any = true;
    }
    if (!self->fragmentsGrown_ && self->streamBytes_ >= 2 * uint64_t{self->firstFragmentFrames_} * self->bytesPerFrame_) {
        self->fragmentsGrown_ = true;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = kRecordFragmentFrames * self->bytesPerFrame_;
        if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr))
            pa_operation_unref(op);
    }
    // A wake-up lost to a threshold set just now costs the queue's thread one poll interval.
    // A loss that ended brings silence to deliver as well.
    if (any && (self->ring_->readable() >= self->wakeAtBytes_.load(std::memory_order_seq_cst) ||
                self->losses_->writeCount() != lossesBefore))
        qvPulseWake(self->wakeFd_);
}

void QVAudioQueue::captureFragment(const void* data, size_t size)
{
    // A drop found ahead of what has come so far goes in where its byte comes.
    if (dropBytes_ > 0 && dropAt_ < streamBytes_ + size) {
        const size_t before = dropAt_ > streamBytes_ ? static_cast<size_t>(dropAt_ - streamBytes_) : 0;
        qvCaptureFragment(capture_, data, before, *ring_, *losses_);
        streamBytes_ += before;
        size -= before;
        if (data)
            data = static_cast<const unsigned char*>(data) + before;
        qvCaptureDropped(capture_, dropBytes_, *ring_);
        dropBytes_ = 0;
    }
    qvCaptureFragment(capture_, data, size, *ring_, *losses_);
    streamBytes_ += size;
}

void QVAudioQueue::noteServerDrop(uint64_t atByte, uint64_t bytes)
{
    if (dropBytes_ > 0) {  // two reports of one stall: one drop
        dropBytes_ += bytes;
        return;
    }
    if (atByte <= streamBytes_) {
        // Found only once audio from after it came: in at once.
        qvCaptureDropped(capture_, bytes, *ring_);
        return;
    }
    dropAt_ = atByte;
    dropBytes_ = bytes;
}

void QVAudioQueue::latencyCallback(pa_stream* stream, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!info || info->read_index_corrupt || info->write_index_corrupt)
        return;
    if (self->direction_ == Direction::Output) {
        if (info->read_index >= 0)
            self->playClock_.observe(static_cast<int64_t>(pa_timeval_load(&info->timestamp)),
                                     static_cast<uint64_t>(info->read_index) / self->bytesPerFrame_, info->sink_usec,
                                     info->playing != 0);
        return;
    }
    // The read index counts what the server sent (less what waits in the client library):
    // what it counts beyond what reached us it skipped. The newest captured byte, in our bytes:
    const int64_t skipped = info->read_index - static_cast<int64_t>(self->streamBytes_);
    const int64_t newest = info->write_index - skipped;
    if (newest < 0)
        return;
    const int64_t captured = static_cast<int64_t>(pa_timeval_load(&info->timestamp)) - static_cast<int64_t>(info->source_usec);
    const uint32_t bpf = self->bytesPerFrame_;
    if (const auto loss = self->clock_.observe(captured, static_cast<uint64_t>(newest) / bpf))
        self->noteServerDrop(loss->atFrame * bpf, loss->frames * bpf);
}

void QVAudioQueue::askForTiming()
{
    if (timingUpdate_ && pa_operation_get_state(timingUpdate_) == PA_OPERATION_RUNNING)
        return;
    const int64_t now = steadyMicros();
    if (timingReportsAsked_ >= kEarlyTimingReports && now - timingAskedMicros_ < kTimingIntervalMicros)
        return;
    ++timingReportsAsked_;
    timingAskedMicros_ = now;
    if (timingUpdate_)
        pa_operation_unref(timingUpdate_);
    timingUpdate_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
}

void QVAudioQueue::writeCallback(pa_stream*, size_t nbytes, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    self->fillStream(nbytes);
    if (self->stream_)
        self->askForTiming();
}

void QVAudioQueue::drainCallback(pa_stream*, int, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    self->drained_.store(true, std::memory_order_release);
    qvPulseWake(self->wakeFd_);
}

void QVAudioQueue::fillStream(size_t wanted)
{
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    const size_t readable = ring_->readable();
    starved_.store(readable < wanted);
    size_t left = std::min(wanted, readable);
    left -= left % bytesPerFrame_;
    bool any = false;
    while (left > 0) {
        void* dest = nullptr;
        size_t size = left;
        if (pa_stream_begin_write(stream_, &dest, &size) < 0 || !dest)
            break;
        size = std::min(size, left);
        size -= size % bytesPerFrame_;
        if (size == 0) {
            pa_stream_cancel_write(stream_);
            break;
        }
        ring_->read(dest, size);
        pa_stream_write(stream_, dest, size, nullptr, 0, PA_SEEK_RELATIVE);
        left -= size;
        any = true;
    }
    // The threshold is read with a read-modify-write after the ring's read count moved, as the
    // queue's thread exchanges it before it reads the count: either this sees the new threshold,
    // or the queue's thread sees the count moved (no wake-up is lost to the two crossing).
    if (any && ring_->readCount() >= wakeAtBytes_.fetch_add(0, std::memory_order_seq_cst))
        qvPulseWake(wakeFd_);
}

// ---- the queue's thread ---------------------------------------------------------------------

bool QVAudioQueue::fillInputBuffer(AudioQueueBufferRef buffer, uint32_t want)
{
    auto* dest = static_cast<unsigned char*>(buffer->mAudioData);
    if (frontFill_ == 0) {
        buffer->mQVLostByteOffset = 0;
        buffer->mQVLostByteSize = 0;
    }
    const QVCaptureTake t = qvCaptureTake(reader_, *ring_, *losses_, dest + frontFill_, want - frontFill_);
    if (t.lostBytes > 0) {
        const uint32_t from = frontFill_ + static_cast<uint32_t>(t.lostOffset);
        if (buffer->mQVLostByteSize == 0)
            buffer->mQVLostByteOffset = from;
        buffer->mQVLostByteSize = from + static_cast<uint32_t>(t.lostBytes) - buffer->mQVLostByteOffset;
    }
    lossBegan_ = lossBegan_ || t.lossBegan;
    frontFill_ += static_cast<uint32_t>(t.bytes);
    // Right after a start the first buffer's worth goes out as it comes, so that the first
    // frames reach the owner within a server cycle, not once a whole buffer (~93 ms) is in;
    // from then on whole buffers, as before.
    const bool starting = startedBytes_ < want;
    const bool early = starting && frontFill_ > 0 && frontFill_ % bytesPerFrame_ == 0;
    if (frontFill_ < want && !early) {
        wakeAtBytes_.store(starting ? bytesPerFrame_ : want - frontFill_, std::memory_order_seq_cst);
        return false;
    }
    buffer->mAudioDataByteSize = frontFill_;
    startedBytes_ += frontFill_;
    frontFill_ = 0;
    return true;
}

void QVAudioQueue::resetInput()
{
    ring_->read(nullptr, ring_->readable());
    losses_->read(nullptr, losses_->readable());
    reader_ = QVCaptureReader();
    frontFill_ = 0;
    startedBytes_ = 0;
    lossBegan_ = false;
}

void QVAudioQueue::runInput()
{
    int64_t lastPass = steadyMicros();
    int64_t watchedSince = lastPass;  // since when this thread has run without a hold
    for (;;) {
        // Stopped, the queue has no stream and nothing to watch: it sleeps until called.
        waitForWakeup(running_.load() ? kIdleWaitMs : -1);
        if (!handleCommands())
            return;
        const int64_t now = steadyMicros();
        if (now - lastPass > kQueueHeldMicros)
            watchedSince = now;
        lastPass = now;
        // A stream that has delivered nothing for long, while this thread (and so the process)
        // ran all along, has stopped: fail rather than go on recording nothing.
        const bool silent = running_.load() && now - watchedSince > kSilentStreamMicros &&
                            now - lastDataMicros_.load(std::memory_order_relaxed) > kSilentStreamMicros;
        // Read the failure first: everything the server's thread wrote before failing is
        // then visible in the ring and still goes out below.
        const bool failed = connection_->hasFailed() || streamFailed_.load(std::memory_order_acquire) || silent;
        while (running_.load() && !paused_.load()) {
            AudioQueueBufferRef buffer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopRequest_ || quit_ || enqueued_.empty())
                    break;
                buffer = enqueued_.front();
                const uint32_t want = buffer->mAudioDataBytesCapacity - buffer->mAudioDataBytesCapacity % bytesPerFrame_;
                if (!fillInputBuffer(buffer, want))
                    break;
                enqueued_.pop_front();
            }
            if (lossBegan_) {
                lossBegan_ = false;
                reportNotice(kQVAudioErr_Overrun);
            }
            if (startedBytes_ == buffer->mAudioDataByteSize)
                logFirstAudio(buffer);
            meter(buffer->mAudioData, buffer->mAudioDataByteSize);
            callback_(userData_, this, buffer);
            delivered_.fetch_add(1, std::memory_order_acq_rel);
        }
        if (failed && running_.load()) {
            const OSStatus status = connection_->hasFailed() ? kQVAudioErr_ServerGone
                                    : streamFailed_.load()   ? kQVAudioErr_NoDevice
                                                             : kQVAudioErr_Stalled;
            reportFailure(status);
        }
        serviceListeners();
    }
}

void QVAudioQueue::runOutput()
{
    bool busy = false;
    bool awaitingServer = false;  // audio sits in the ring: the wait must stay short
    for (;;) {
        // After giving buffers back, look at the refilled ones before sleeping.
        if (!busy)
            waitForWakeup(awaitingServer ? kPlayingWaitMs : running_.load() ? kIdleWaitMs : -1);
        busy = false;
        if (!handleCommands())
            return;
        const bool failed = connection_->hasFailed() || streamFailed_.load(std::memory_order_acquire);
        if (running_.load() && !failed) {
            // Queued buffers go into the ring as a whole; each is given back once the
            // server has taken its last byte.
            bool pushed = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                while (!enqueued_.empty() && ring_->writable() >= enqueued_.front()->mAudioDataByteSize) {
                    AudioQueueBufferRef buffer = enqueued_.front();
                    enqueued_.pop_front();
                    ring_->write(buffer->mAudioData, buffer->mAudioDataByteSize);
                    inRing_.push_back(Pending{buffer, ring_->writeCount()});
                    pushed = true;
                }
            }
            // Only when the server asked for more than the ring held does it wait for us;
            // otherwise its next request takes the new audio.
            if (pushed && !paused_.load() && starved_.exchange(false)) {
                connection_->lock();
                if (stream_)
                    fillStream(pa_stream_writable_size(stream_));
                connection_->unlock();
            }
            for (;;) {
                AudioQueueBufferRef buffer;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The server's thread wakes us when the oldest buffer in the ring is through.
                    wakeAtBytes_.exchange(inRing_.empty() ? 0 : inRing_.front().endCount, std::memory_order_seq_cst);
                    if (stopRequest_ || quit_ || inRing_.empty() || inRing_.front().endCount > ring_->readCount())
                        break;
                    buffer = inRing_.front().buffer;
                    inRing_.pop_front();
                }
                meter(buffer->mAudioData, buffer->mAudioDataByteSize);
                callback_(userData_, this, buffer);
                delivered_.fetch_add(1, std::memory_order_acq_rel);
                busy = true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                awaitingServer = !inRing_.empty();
            }
            if (drainRequest_.load() && !draining_.load() && !paused_.load()) {
                bool allOut;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    allOut = enqueued_.empty() && inRing_.empty();
                }
                if (allOut && ring_->readable() == 0) {
                    draining_.store(true);
                    drainStarted_ = std::chrono::steady_clock::now();
                    connection_->lock();
                    pa_operation* op = stream_ ? pa_stream_drain(stream_, drainCallback, this) : nullptr;
                    if (op)
                        pa_operation_unref(op);
                    else
                        drained_.store(true);
                    connection_->unlock();
                }
            }
            // A server that never confirms the drain must not keep the queue running forever:
            // what it holds plays within its latency, far below this.
            if (draining_.load() && std::chrono::steady_clock::now() - drainStarted_ > kDrainTimeout)
                drained_.store(true);
            if (drained_.load(std::memory_order_acquire))
                stopNow();
        }
        if (failed && running_.load())
            reportFailure(connection_->hasFailed() ? kQVAudioErr_ServerGone : kQVAudioErr_NoDevice);
        serviceListeners();
    }
}
