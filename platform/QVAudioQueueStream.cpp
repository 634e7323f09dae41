// The stream side of the audio queue: the server's callbacks and the queue's thread.
#include "platform/QVAudioQueuePrivate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace {
constexpr int kStreamTimeoutMs = 5000;
constexpr uint32_t kRecordFragmentFrames = 1024;  // ~23 ms: what the server hands over at once
// What the server holds ahead of the sink, on top of the ~70 ms in the queue's three buffers:
// 768 frames (~17 ms), asked for in 384-frame requests. The server may round both up to its
// own cycle. Smaller requests cost more wake-ups for little less latency; larger ones let the
// reported position run further ahead of what is heard.
constexpr uint32_t kPlaybackTargetFrames = 768;
constexpr uint32_t kPlaybackRequestFrames = 384;
constexpr int kIdleWaitMs = 50;
constexpr int kPlayingWaitMs = 25;  // well below the ~70 ms the queue buffers hold
constexpr auto kDrainTimeout = std::chrono::seconds(3);
}  // namespace

OSStatus QVAudioQueue::openStream()
{
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat_.channels, PA_CHANNEL_MAP_DEFAULT);
    const bool input = direction_ == Direction::Input;
    stream_ = pa_stream_new(connection_->context(), input ? "Quon recording" : "Quon playback", &sampleFormat_, &map);
    if (!stream_)
        return connection_->hasFailed() ? kQVAudioErr_ServerGone : kAudioFormatUnsupportedDataFormatError;
    streamFailed_.store(false);
    capture_ = QVCaptureState(bytesPerFrame_);
    pa_stream_set_state_callback(stream_, streamStateCallback, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Timing updates let the latency be read (kQVAudioQueueProperty_Latency).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    int rc;
    if (input) {
        attr.fragsize = kRecordFragmentFrames * bytesPerFrame_;
        pa_stream_set_read_callback(stream_, readCallback, this);
        rc = pa_stream_connect_record(stream_, nullptr, &attr, flags);
    } else {
        attr.tlength = kPlaybackTargetFrames * bytesPerFrame_;
        attr.minreq = kPlaybackRequestFrames * bytesPerFrame_;
        pa_stream_set_write_callback(stream_, writeCallback, this);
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
    return status;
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
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
            break;
        // data is null for a hole: silence of that length.
        qvCaptureFragment(self->capture_, data, size, *self->ring_, *self->losses_);
        pa_stream_drop(stream);
        any = true;
    }
    // A wake-up lost to a threshold set just now costs the queue's thread one poll interval.
    // A loss that ended brings silence to deliver as well.
    if (any && (self->ring_->readable() >= self->wakeAtBytes_.load(std::memory_order_seq_cst) ||
                self->losses_->writeCount() != lossesBefore))
        qvPulseWake(self->wakeFd_);
}

void QVAudioQueue::writeCallback(pa_stream*, size_t nbytes, void* opaque)
{
    QVPulseCallbackScope scope;
    auto* self = static_cast<QVAudioQueue*>(opaque);
    self->fillStream(nbytes);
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
    if (any && ring_->readCount() >= wakeAtBytes_.load(std::memory_order_seq_cst))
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
        if (buffer->mQVLostByteSize == 0)
            buffer->mQVLostByteOffset = frontFill_ + static_cast<uint32_t>(t.lostOffset);
        buffer->mQVLostByteSize += static_cast<uint32_t>(t.lostBytes);
    }
    lossBegan_ = lossBegan_ || t.lossBegan;
    frontFill_ += static_cast<uint32_t>(t.bytes);
    if (frontFill_ < want) {
        wakeAtBytes_.store(want - frontFill_, std::memory_order_seq_cst);
        return false;
    }
    buffer->mAudioDataByteSize = want;
    frontFill_ = 0;
    return true;
}

void QVAudioQueue::resetInput()
{
    ring_->read(nullptr, ring_->readable());
    losses_->read(nullptr, losses_->readable());
    reader_ = QVCaptureReader();
    frontFill_ = 0;
    lossBegan_ = false;
}

void QVAudioQueue::runInput()
{
    for (;;) {
        waitForWakeup(kIdleWaitMs);
        if (!handleCommands())
            return;
        // Read the failure first: everything the server's thread wrote before failing is
        // then visible in the ring and still goes out below.
        const bool failed = connection_->hasFailed() || streamFailed_.load(std::memory_order_acquire);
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
            meter(buffer->mAudioData, buffer->mAudioDataByteSize);
            callback_(userData_, this, buffer);
            delivered_.fetch_add(1, std::memory_order_acq_rel);
        }
        if (failed && running_.load())
            reportFailure(connection_->hasFailed() ? kQVAudioErr_ServerGone : kQVAudioErr_NoDevice);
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
            waitForWakeup(awaitingServer ? kPlayingWaitMs : kIdleWaitMs);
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
                    wakeAtBytes_.store(inRing_.empty() ? 0 : inRing_.front().endCount, std::memory_order_seq_cst);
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
