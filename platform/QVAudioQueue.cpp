/*
 * Runs a PulseAudio capture or playback stream behind a C-style audio queue interface. Client
 * calls leave their wishes in atomics or in fields under mutex_ and wake the queue's own thread
 * through an eventfd; that thread carries out the stops and tells the listeners. Calls on the
 * stream itself are made under the connection's lock. A queue is handed out only after connect has
 * given it a connection and a thread, and disposal takes these down in reverse: stop, join, close
 * the stream, drop the connection.
 */
#include "platform/QVAudioQueuePrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 5000;
constexpr size_t kInputRingBytes = 1u << 20;     // ~3 s of stereo float: the client may lag that long
constexpr size_t kOutputRingBytes = 1u << 16;    // 8192 frames: more than the queue buffers hold
// Losses lie at least half a ring apart, so a few records waiting are the most there can be.
constexpr size_t kLossRecords = 16;

// Accepts only what PulseAudio can take unchanged: 32-bit float or 16-bit or 32-bit integer
// samples, little-endian and interleaved, since a flag for big-endian or non-interleaved data is
// refused. Two channels of 32 bits must state 8 bytes per frame. The output may be partly filled
// when the answer is false.
bool toPulseSampleFormat(const AudioStreamBasicDescription& f, pa_sample_spec* sampleFormat)
{
    // The rate is tested as a negated range so that NaN, for which every comparison is false, is
    // refused as well.
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1 || f.mChannelsPerFrame == 0 ||
        f.mChannelsPerFrame > PA_CHANNELS_MAX || !(f.mSampleRate >= 1.0 && f.mSampleRate <= PA_RATE_MAX) ||
        f.mBytesPerFrame != f.mChannelsPerFrame * (f.mBitsPerChannel / 8) || f.mBitsPerChannel % 8 != 0 ||
        (f.mFormatFlags & ~(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | 4u /* signed integer */)) != 0)
        return false;
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (f.mBitsPerChannel != 32)
            return false;
        sampleFormat->format = PA_SAMPLE_FLOAT32LE;
    } else if (f.mBitsPerChannel == 16) {
        sampleFormat->format = PA_SAMPLE_S16LE;
    } else if (f.mBitsPerChannel == 32) {
        sampleFormat->format = PA_SAMPLE_S32LE;
    } else {
        return false;
    }
    sampleFormat->rate = static_cast<uint32_t>(f.mSampleRate);
    // The cast drops a fraction: 44100.5 becomes 44100, compares unequal and is refused, where it
    // would otherwise run at a slightly wrong speed.
    if (static_cast<double>(sampleFormat->rate) != f.mSampleRate)
        return false;
    sampleFormat->channels = static_cast<uint8_t>(f.mChannelsPerFrame);
    return pa_sample_spec_valid(sampleFormat) != 0;
}

}  // namespace

// Derives the fields left at 0 from the others, then checks the result as a new queue would. The
// order matters, as each step uses the one before: stereo with 32 bits gets 1 frame per packet, 8
// bytes per frame and so 8 bytes per packet. Fields already set are kept, and the caller's record
// may have been changed even when the format is refused.
OSStatus AudioFormatGetFormatInfo(AudioStreamBasicDescription* format)
{
    if (!format || format->mFormatID != kAudioFormatLinearPCM || format->mChannelsPerFrame == 0 ||
        format->mBitsPerChannel == 0 || format->mBitsPerChannel % 8 != 0 || !(format->mSampleRate > 0.0))
        return kAudioFormatUnsupportedDataFormatError;
    if (format->mFramesPerPacket == 0)
        format->mFramesPerPacket = 1;
    if (format->mBytesPerFrame == 0)
        format->mBytesPerFrame = format->mChannelsPerFrame * (format->mBitsPerChannel / 8);
    if (format->mBytesPerPacket == 0)
        format->mBytesPerPacket = format->mBytesPerFrame * format->mFramesPerPacket;
    pa_sample_spec sampleFormat;
    if (!toPulseSampleFormat(*format, &sampleFormat))
        return kAudioFormatUnsupportedDataFormatError;
    return kAudioNoErr;
}

// ---------------------------------------------------------------------------------------------

QVAudioQueue::QVAudioQueue(Direction direction, const AudioStreamBasicDescription& format, pa_sample_spec sampleFormat,
                           AudioQueueInputCallback callback, void* userData)
    : direction_(direction), format_(format), sampleFormat_(sampleFormat), callback_(callback), userData_(userData),
      bytesPerFrame_(format.mBytesPerFrame), capture_(format.mBytesPerFrame)
{
    ring_ = std::make_unique<QVSpscRing>(direction == Direction::Input ? kInputRingBytes : kOutputRingBytes);
    if (direction == Direction::Input)
        losses_ = std::make_unique<QVSpscRing>(kLossRecords * sizeof(QVCaptureLoss));
    // A constructor has no status to return, so a failure stays visible as a negative descriptor
    // that connect checks.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

QVAudioQueue::~QVAudioQueue()
{
    dispose();
}

// Must succeed before any other call is useful. When a later step fails, what was set up so far
// stays in place and dispose, run by the destructor, takes it down.
OSStatus QVAudioQueue::connect()
{
    if (wakeFd_ < 0)
        return kAudioQueueErr_InvalidParameter;
    const bool input = direction_ == Direction::Input;
    OSStatus status = QVPulseConnection::shared(kConnectTimeoutMs, &connection_);
    if (status != kAudioNoErr)
        return status;
    connection_->lock();
    try {
        connection_->addFailureWakeup(wakeFd_);
        std::string device;
        // Only the status counts: the name is dropped, and a failure ends connect before a thread
        // is started.
        status = connection_->defaultDeviceName(input, kConnectTimeoutMs, &device);
    } catch (const std::bad_alloc&) {
        status = kAudio_MemFullError;
    }
    connection_->unlock();
    if (status != kAudioNoErr)
        return status;
    // The new thread begins by taking this mutex, so it cannot get past its first line until
    // threadId_ has been written.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return kQVAudioErr_NoThread;
    }
    threadId_ = thread_.get_id();
    return kAudioNoErr;
}

OSStatus QVAudioQueue::allocateBuffer(uint32_t byteSize, AudioQueueBufferRef* out)
{
    // At most half the ring: the silence of two losses never meets in one buffer.
    if (!out || byteSize == 0 || byteSize < bytesPerFrame_ || byteSize > ring_->capacity() / 2)
        return kAudioQueueErr_InvalidParameter;
    try {
        auto data = std::make_unique<unsigned char[]>(byteSize);
        auto buffer = std::make_unique<AudioQueueBuffer>();
        buffer->mAudioDataBytesCapacity = byteSize;
        // The raw pointer stays valid when data moves into storage_, because moving a unique_ptr
        // does not move the array. The queue owns both the record and its bytes; the client only
        // borrows them.
        buffer->mAudioData = data.get();
        buffer->mAudioDataByteSize = 0;
        buffer->mPacketDescriptionCount = 0;
        buffer->mQVLostByteOffset = 0;
        buffer->mQVLostByteSize = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        // Both vectors make room before anything is stored, so the two push_back calls cannot
        // throw. The lists stay in step, and the caller gets a pointer only once nothing can fail.
        buffers_.reserve(buffers_.size() + 1);
        storage_.reserve(storage_.size() + 1);
        *out = buffer.get();
        buffers_.push_back(std::move(buffer));
        storage_.push_back(std::move(data));
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return kAudioNoErr;
}

OSStatus QVAudioQueue::enqueueBuffer(AudioQueueBufferRef buffer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer is only compared until it proves to be one of this queue's buffers; its
        // fields are not read before that.
        const bool ours = std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == buffer; });
        if (!ours)
            return kAudioQueueErr_InvalidBuffer;
        if (direction_ == Direction::Output) {
            if (buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity)
                return kAudioQueueErr_InvalidBuffer;
            // A queue that was asked to play out its rest takes no further data; stopNow clears
            // the request.
            if (drainRequest_.load())
                return kAudioQueueErr_InvalidRunState;
            // Cuts off an incomplete last frame: 1003 bytes at 8 bytes per frame become 1000. The
            // client's record is changed.
            buffer->mAudioDataByteSize -= buffer->mAudioDataByteSize % bytesPerFrame_;
        }
        try {
            enqueued_.push_back(buffer);
        } catch (const std::bad_alloc&) {
            return kAudio_MemFullError;
        }
    }
    // From inside a callback the queue's thread looks at its buffers again anyway.
    if (!onQueueThread())
        qvPulseWake(wakeFd_);
    return kAudioNoErr;
}

OSStatus QVAudioQueue::start()
{
    if (!connection_)
        return kAudioQueueErr_InvalidRunState;
    if (connection_->hasFailed())
        return kQVAudioErr_ServerGone;
    std::string device;
    try {
        // The name is copied and mutex_ released before the connection's lock is taken, so the two
        // locks are not nested here.
        std::lock_guard<std::mutex> lock(mutex_);
        device = device_;
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    connection_->lock();
    OSStatus status = kAudioNoErr;
    // The device is used only when a stream is opened. A paused stream is resumed in place, and
    // with a stream that is not paused only the flags below are set.
    if (!stream_) {
        status = openStream(device);
    } else if (paused_.load()) {
        // Timing reports from before the pause would mislead the clock across the gap, so it
        // starts afresh.
        playClock_.reset();
        timingReportsAsked_ = 0;
        pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    }
    connection_->unlock();
    if (status != kAudioNoErr)
        return status;
    paused_.store(false);
    // Allows one new failure report for this run. All these flags are stored before the wake, so
    // the thread finds them set when it looks.
    failureReported_.store(false);
    running_.store(true);
    startPending_.store(true);
    qvPulseWake(wakeFd_);
    return kAudioNoErr;
}

// Holds playback on the server by corking the stream, while a capture stream is left as it is and
// only paused_ changes. running_ stays set, so listeners hear nothing of a pause, and data already
// queued is kept for the next start.
OSStatus QVAudioQueue::pause()
{
    if (!connection_)
        return kAudioQueueErr_InvalidRunState;
    paused_.store(true);
    connection_->lock();
    if (stream_ && direction_ == Direction::Output) {
        playClock_.reset();
        pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    }
    connection_->unlock();
    return connection_->hasFailed() ? kQVAudioErr_ServerGone : kAudioNoErr;
}

// Takes one of three ways. A gentle stop of playback only leaves a request and returns at once; a
// call on the queue's own thread stops in place, since waiting for itself would never end; any
// other caller hands the stop over and blocks until it is done. For capture, immediate makes no
// difference.
OSStatus QVAudioQueue::stop(bool immediate)
{
    if (!connection_)
        return kAudioQueueErr_InvalidRunState;
    if (!immediate && direction_ == Direction::Output) {
        drainRequest_.store(true);
        qvPulseWake(wakeFd_);
        return kAudioNoErr;
    }
    if (onQueueThread()) {
        stopNow();
        return kAudioNoErr;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable())
        return kAudioNoErr;
    // Each waiting caller gets its own number. With callers 4 and 5 waiting, stopDone_ goes to 5
    // and releases both, while a spurious wakeup finds the number too low and waits on.
    const uint64_t generation = ++stopGeneration_;
    stopRequest_ = true;
    qvPulseWake(wakeFd_);
    // The running listener is called before this wait ends, so a caller must not hold a lock that
    // the listener needs.
    stopped_.wait(lock, [&] { return stopDone_ >= generation; });
    return kAudioNoErr;
}

// Does the actual stop, on the queue's thread. The stream is closed first and the output ring
// emptied under the same connection lock, so no stream is left to draw on the ring meanwhile.
void QVAudioQueue::stopNow()
{
    connection_->lock();
    closeStream();
    if (direction_ == Direction::Output)
        ring_->read(nullptr, ring_->readable());
    connection_->unlock();
    if (direction_ == Direction::Input)
        resetInput();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Playback buffers are forgotten here without a callback for each. They stay allocated in
        // buffers_ and can be enqueued again.
        if (direction_ == Direction::Output) {
            enqueued_.clear();
            inRing_.clear();
        }
    }
    // The flags are cleared before the listeners are told and with mutex_ released, so a listener
    // can enqueue buffers without being refused for an old drain request.
    drainRequest_.store(false);
    draining_.store(false);
    drained_.store(false);
    running_.store(false);
    serviceListeners();
}

void QVAudioQueue::dispose()
{
    // Without a connection there can be no thread, as connect obtains the connection first. This
    // is also where a second dispose ends, since the first one resets connection_ and wakeFd_.
    if (!connection_) {
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        wakeFd_ = -1;
        return;
    }
    if (onQueueThread())
        return;  // never from the queue's own callbacks: the thread cannot join itself
    // When connect failed before its thread started, stop returns early and the join below is
    // skipped; both check joinable.
    stop(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    qvPulseWake(wakeFd_);
    if (thread_.joinable())
        thread_.join();
    connection_->lock();
    closeStream();
    // The descriptor is withdrawn from the connection before it is closed. Otherwise a later
    // server failure could signal a number that the system has since given to another file.
    connection_->removeFailureWakeup(wakeFd_);
    connection_->unlock();
    connection_.reset();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

// On entry ioSize holds the room at data, on success the bytes written. A refused call changes
// neither.
OSStatus QVAudioQueue::getProperty(AudioQueuePropertyID property, void* data, uint32_t* ioSize)
{
    if (!data || !ioSize)
        return kAudioQueueErr_InvalidParameter;
    switch (property) {
    case kAudioQueueProperty_IsRunning:
    case kAudioQueueProperty_EnableLevelMetering: {
        if (*ioSize < sizeof(uint32_t))
            return kAudioQueueErr_InvalidPropertySize;
        const uint32_t v = property == kAudioQueueProperty_IsRunning ? running_.load() : metering_.load();
        std::memcpy(data, &v, sizeof v);
        *ioSize = sizeof v;
        return kAudioNoErr;
    }
    case kAudioQueueProperty_StreamDescription:
        if (*ioSize < sizeof(AudioStreamBasicDescription))
            return kAudioQueueErr_InvalidPropertySize;
        std::memcpy(data, &format_, sizeof format_);
        *ioSize = sizeof format_;
        return kAudioNoErr;
    case kAudioQueueProperty_CurrentLevelMeter: {
        const uint32_t channels = std::min<uint32_t>(format_.mChannelsPerFrame, kMaxMeteredChannels);
        // Fills as many channels as fit: room for one state on a stereo queue gives the first
        // channel alone, and ioSize then says one state. Less than one state is an error.
        const uint32_t n = std::min<uint32_t>(*ioSize / sizeof(AudioQueueLevelMeterState), channels);
        if (n == 0)
            return kAudioQueueErr_InvalidPropertySize;
        if (!metering_.load())
            return kAudioQueueErr_InvalidProperty;
        QVLevelRecord<kMaxMeteredChannels>::Level record[kMaxMeteredChannels];
        levels_.read(record, static_cast<int>(n));
        auto* out = static_cast<AudioQueueLevelMeterState*>(data);
        for (uint32_t c = 0; c < n; ++c)
            out[c] = AudioQueueLevelMeterState{record[c].average, record[c].peak};
        *ioSize = n * sizeof(AudioQueueLevelMeterState);
        return kAudioNoErr;
    }
    case kQVAudioQueueProperty_BuffersDelivered: {
        if (*ioSize < sizeof(uint64_t))
            return kAudioQueueErr_InvalidPropertySize;
        const uint64_t v = buffersDelivered();
        std::memcpy(data, &v, sizeof v);
        *ioSize = sizeof v;
        return kAudioNoErr;
    }
    case kQVAudioQueueProperty_Latency: {
        if (*ioSize < sizeof(double))
            return kAudioQueueErr_InvalidPropertySize;
        double seconds = 0.0;
        const OSStatus status = latency(&seconds);
        if (status != kAudioNoErr)
            return status;
        std::memcpy(data, &seconds, sizeof seconds);
        *ioSize = sizeof seconds;
        return kAudioNoErr;
    }
    default:
        return kAudioQueueErr_InvalidProperty;
    }
}

// Only remembers the name, with null stored as an empty one. start passes it on when it opens a
// stream, so a stream that is already open keeps its source.
OSStatus QVAudioQueue::setDevice(const char* sourceName)
{
    if (direction_ != Direction::Input)
        return kAudioQueueErr_InvalidParameter;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = sourceName ? sourceName : "";
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    }
    return kAudioNoErr;
}

// Adds up three stretches: enqueued playback buffers, bytes waiting in the ring, and what lies at
// the server. With 8192 bytes queued at 8 bytes per frame and 48000 Hz, the local part is 1024
// frames, about 21 ms.
OSStatus QVAudioQueue::latency(double* seconds)
{
    if (!connection_)
        return kAudioQueueErr_InvalidRunState;
    uint64_t queuedBytes = ring_->readable();
    if (direction_ == Direction::Output) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (AudioQueueBufferRef b : enqueued_)
            queuedBytes += b->mAudioDataByteSize;
    }
    connection_->lock();
    pa_usec_t usec = 0;
    int negative = 0;
    const bool known = stream_ && pa_stream_get_latency(stream_, &usec, &negative) == 0;
    double server = negative ? 0.0 : static_cast<double>(usec) / 1e6;
    // Playing: what the server holds is what has been written less the frame heard, as the
    // playback clock finds it from the recent reports (the client library's own estimate runs
    // on from the newest report alone).
    if (known && direction_ == Direction::Output) {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        // A write index that is corrupt or negative cannot be turned into frames. The client
        // library's estimate then stands, as it does when the clock has no answer.
        if (info && !info->write_index_corrupt && info->write_index >= 0) {
            const uint64_t written = static_cast<uint64_t>(info->write_index) / bytesPerFrame_;
            timeval now;
            pa_gettimeofday(&now);  // the clock of the reports' timestamps
            // With 48000 frames written and frame 45600 heard at 48000 Hz, 2400 frames are still
            // to come, which is 0.05 seconds.
            if (const auto heard = playClock_.heardFrame(static_cast<int64_t>(pa_timeval_load(&now)), written))
                server = (static_cast<double>(written) - *heard) / format_.mSampleRate;
        }
    }
    connection_->unlock();
    // There is no stream, or the server has not yet sent timing data; seconds is left untouched.
    if (!known)
        return kAudioQueueErr_InvalidRunState;
    *seconds = server + static_cast<double>(queuedBytes / bytesPerFrame_) / format_.mSampleRate;
    return kAudioNoErr;
}

// The size must match exactly here, unlike in getProperty, where more room than needed is
// accepted. Any value other than 0 turns metering on.
OSStatus QVAudioQueue::setProperty(AudioQueuePropertyID property, const void* data, uint32_t size)
{
    if (property != kAudioQueueProperty_EnableLevelMetering)
        return kAudioQueueErr_InvalidProperty;
    if (!data || size != sizeof(uint32_t))
        return kAudioQueueErr_InvalidPropertySize;
    uint32_t v;
    std::memcpy(&v, data, sizeof v);
    metering_.store(v != 0);
    return kAudioNoErr;
}

OSStatus QVAudioQueue::addListener(AudioQueuePropertyID property, AudioQueuePropertyListenerProc proc, void* userData)
{
    if (property != kAudioQueueProperty_IsRunning)
        return kAudioQueueErr_InvalidProperty;
    if (!proc)
        return kAudioQueueErr_InvalidParameter;
    // There is a single slot: a second listener replaces the first. Both fields change under the
    // lock, so a reader never pairs one listener with the other's data.
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = proc;
    listenerData_ = userData;
    return kAudioNoErr;
}

void QVAudioQueue::setErrorListener(QVAudioQueueErrorProc proc, void* userData)
{
    std::lock_guard<std::mutex> lock(mutex_);
    errorListener_ = proc;
    errorListenerData_ = userData;
}

// Works out the average (root mean square) and the peak of each channel over one block of
// interleaved float samples and publishes them for getProperty. With metering off, integer samples
// or an empty block, nothing is published and the previous levels stay.
void QVAudioQueue::meter(const void* data, uint32_t bytes)
{
    if (!metering_.load(std::memory_order_relaxed) || sampleFormat_.format != PA_SAMPLE_FLOAT32LE)
        return;
    const uint32_t channels = format_.mChannelsPerFrame;
    const uint32_t frames = bytes / bytesPerFrame_;
    if (frames == 0)
        return;
    const auto* s = static_cast<const float*>(data);
    double sum[kMaxMeteredChannels] = {};
    float peak[kMaxMeteredChannels] = {};
    const uint32_t metered = std::min<uint32_t>(channels, kMaxMeteredChannels);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < metered; ++c) {
            const float v = s[f * channels + c];
            sum[c] += static_cast<double>(v) * v;
            peak[c] = std::max(peak[c], std::fabs(v));
        }
    }
    QVLevelRecord<kMaxMeteredChannels>::Level record[kMaxMeteredChannels];
    // The samples 0, 1, 0, -1 give a square sum of 2 over 4 frames, so an average of 0.707 and a
    // peak of 1. Louder samples are shown as 1.
    for (uint32_t c = 0; c < metered; ++c)
        record[c] = {std::min(1.0f, static_cast<float>(std::sqrt(sum[c] / frames))), std::min(1.0f, peak[c])};
    levels_.publish(record, static_cast<int>(metered));
}

// Tells the listener about changes of running_ since the last call. The listener is copied under
// the lock and called without it, because it may call queue methods that take mutex_ themselves.
void QVAudioQueue::serviceListeners()
{
    AudioQueuePropertyListenerProc proc;
    void* data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        proc = listener_;
        data = listenerData_;
    }
    // A start followed at once by a stop would leave running_ false again before anyone looked.
    // startPending_ keeps the start from being lost: the listener hears of it here and of the stop
    // just below.
    if (startPending_.exchange(false) && !reportedRunning_) {
        reportedRunning_ = true;
        if (proc)
            proc(data, this, kAudioQueueProperty_IsRunning);
    }
    const bool running = running_.load();
    if (running != reportedRunning_) {
        reportedRunning_ = running;
        if (proc)
            proc(data, this, kAudioQueueProperty_IsRunning);
    }
}

// Sleeps until a wake or the timeout. The read sets the eventfd's counter back to 0, so several
// wakes may arrive as one, and the caller has to look at all shared state afterwards, not count
// wakes.
void QVAudioQueue::waitForWakeup(int timeoutMs)
{
    pollfd p{wakeFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
}

// Carries out a waiting stop; false means that the thread should end.
bool QVAudioQueue::handleCommands()
{
    bool stopRequested;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_)
            return false;
        stopRequested = stopRequest_;
    }
    if (stopRequested) {
        // Runs without mutex_, which stopNow takes itself. Stops requested while it runs are
        // answered together with this one, since stopDone_ takes the newest number.
        stopNow();
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequest_ = false;
        stopDone_ = stopGeneration_;
        stopped_.notify_all();
    }
    return true;
}

// Lets the thread notice a waiting stop or quit without carrying it out; the request stays set for
// handleCommands.
bool QVAudioQueue::stopPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequest_ || quit_;
}

// The exchange lets only the first failure after a start through, until start clears the flag
// again. running_ goes false before the error listener is called; the running listener hears of it
// from serviceListeners.
void QVAudioQueue::reportFailure(OSStatus status)
{
    if (failureReported_.exchange(true))
        return;
    running_.store(false);
    reportNotice(status);
}

void QVAudioQueue::reportNotice(OSStatus status)
{
    QVAudioQueueErrorProc proc;
    void* data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        proc = errorListener_;
        data = errorListenerData_;
    }
    // Called without mutex_, so the listener may use the queue's own methods.
    if (proc)
        proc(data, this, status);
}

void QVAudioQueue::run()
{
    { std::lock_guard<std::mutex> lock(mutex_); }  // threadId_ is set
    // Linux allows 15 characters in a thread name and refuses longer ones, so a new name has to
    // stay that short.
    pthread_setname_np(pthread_self(), direction_ == Direction::Input ? "quon-audio-in" : "quon-audio-out");
    if (direction_ == Direction::Input)
        runInput();
    else
        runOutput();
}

// ---------------------------------------------------------------------------------------------
// The C-style calls.

static OSStatus newQueue(QVAudioQueue::Direction direction, const AudioStreamBasicDescription* format,
                         AudioQueueInputCallback callback, void* userData, AudioQueueRef* outQueue)
{
    if (!outQueue)
        return kAudioQueueErr_InvalidParameter;
    *outQueue = nullptr;
    if (!format || !callback)
        return kAudioQueueErr_InvalidParameter;
    pa_sample_spec sampleFormat;
    // Everything later relies on this check, for example that bytesPerFrame_ is not 0 where sizes
    // are divided by it.
    if (!toPulseSampleFormat(*format, &sampleFormat))
        return kAudioFormatUnsupportedDataFormatError;
    // Owns the queue until connect has succeeded. On every failure its destructor undoes what
    // connect had set up, and the caller's pointer stays null.
    std::unique_ptr<QVAudioQueue> queue;
    OSStatus status;
    try {
        queue = std::make_unique<QVAudioQueue>(direction, *format, sampleFormat, callback, userData);
        status = queue->connect();
    } catch (const std::bad_alloc&) {
        status = kAudio_MemFullError;
    }
    if (status != kAudioNoErr)
        return status;
    *outQueue = queue.release();
    return kAudioNoErr;
}

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format, AudioQueueInputCallback callback,
                            void* userData, AudioQueueRef* outQueue)
{
    return newQueue(QVAudioQueue::Direction::Input, format, callback, userData, outQueue);
}

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* format, AudioQueueOutputCallback callback,
                             void* userData, AudioQueueRef* outQueue)
{
    // The output callback passes through a parameter of the input callback's type, so the two
    // types must remain interchangeable.
    return newQueue(QVAudioQueue::Direction::Output, format, callback, userData, outQueue);
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, uint32_t byteSize, AudioQueueBufferRef* outBuffer)
{
    // As in the calls below that return a status, a null queue is answered here, before any method
    // runs on it.
    return queue ? queue->allocateBuffer(byteSize, outBuffer) : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    return queue && buffer ? queue->enqueueBuffer(buffer) : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueueStart(AudioQueueRef queue)
{
    return queue ? queue->start() : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueuePause(AudioQueueRef queue)
{
    return queue ? queue->pause() : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueueStop(AudioQueueRef queue, bool immediate)
{
    return queue ? queue->stop(immediate) : kAudioQueueErr_InvalidParameter;
}

// The second argument is ignored: playback ends at once and what is still queued is not heard.
// Afterwards the handle and the buffers allocated from it are gone.
OSStatus AudioQueueDispose(AudioQueueRef queue, bool)
{
    if (!queue)
        return kAudioQueueErr_InvalidParameter;
    // Deleting the queue from its own callbacks would require the thread to join itself, so the
    // call is refused and the queue lives on.
    if (queue->isQueueThread())
        return kAudioQueueErr_InvalidRunState;
    delete queue;
    return kAudioNoErr;
}

OSStatus AudioQueueGetProperty(AudioQueueRef queue, AudioQueuePropertyID property, void* data, uint32_t* ioSize)
{
    return queue ? queue->getProperty(property, data, ioSize) : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID property, const void* data, uint32_t size)
{
    return queue ? queue->setProperty(property, data, size) : kAudioQueueErr_InvalidParameter;
}

OSStatus AudioQueueAddPropertyListener(AudioQueueRef queue, AudioQueuePropertyID property,
                                       AudioQueuePropertyListenerProc proc, void* userData)
{
    return queue ? queue->addListener(property, proc, userData) : kAudioQueueErr_InvalidParameter;
}

OSStatus QVAudioQueueSetDevice(AudioQueueRef queue, const char* sourceName)
{
    return queue ? queue->setDevice(sourceName) : kAudioQueueErr_InvalidParameter;
}

OSStatus QVAudioQueueSetErrorListener(AudioQueueRef queue, QVAudioQueueErrorProc proc, void* userData)
{
    if (!queue)
        return kAudioQueueErr_InvalidParameter;
    queue->setErrorListener(proc, userData);
    return kAudioNoErr;
}

bool QVAudioQueueIsConnected(AudioQueueRef queue)
{
    // A null queue counts as not connected.
    return queue && queue->isConnected();
}

bool QVAudioQueueIsCurrentThread(AudioQueueRef queue)
{
    // Lets a client find out beforehand whether AudioQueueDispose would refuse the call on this
    // thread.
    return queue && queue->isQueueThread();
}
