/*
 * Plays a shared buffer through an audio queue, one queue buffer at a time. Set-up primes the
 * queue by calling outputCallback directly; after play the queue's thread makes the calls. The
 * callback reads at readingPosition_, moves it on and tells the delegate, until a read brings
 * nothing. The queue then plays out, and runningListener passes the end to the delegate on the
 * main thread. Stopping disposes of the queue and lets go of the buffer.
 */
#include "audio/QVAQPlayer.h"

#include "audio/QVAQLevels.h"
#include "platform/QVThreadCheck.h"
#include "audio/checkAudioStatus.h"
#include "platform/QVDispatchQueue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

std::shared_ptr<QVAQPlayer> QVAQPlayer::create(std::shared_ptr<QVAudioBufferInterface> buffer, uint64_t byteOffset,
                                               QVAQPlayerDelegate* primingDelegate)
{
    QV_ASSERT_MAIN_THREAD();
    std::shared_ptr<QVAQPlayer> player(new QVAQPlayer);
    // Position, buffer and delegate must be in place before initializePlayer, because priming
    // already reads from the buffer and reports to the delegate.
    player->readingPosition_.store(byteOffset);
    player->setBuffer(std::move(buffer));
    player->setDelegate(primingDelegate);
    if (!player->initializePlayer()) {
        player->stop();
        return nullptr;
    }
    return player;
}

QVAQPlayer::~QVAQPlayer()
{
    chan_lvls.clear();
    // Cleared before the queue stops, so that a callback looking up the delegate from here on
    // finds none.
    setDelegate(nullptr);
    stopQueue();
    setBuffer(nullptr);
}

std::shared_ptr<QVAudioBufferInterface> QVAQPlayer::buffer() const
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    return buffer_;
}

void QVAQPlayer::setBuffer(std::shared_ptr<QVAudioBufferInterface> buffer)
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffer_ = std::move(buffer);
}

bool QVAQPlayer::initializePlayer()
{
    const auto buf = buffer();
    AudioStreamBasicDescription format{};
    if (buf)
        format = buf->format();
    // The fallback of 8 keeps the divisions by bytesPerFrame_ from dividing by zero when there is
    // no buffer or its format gives no frame size.
    bytesPerFrame_ = format.mBytesPerFrame ? format.mBytesPerFrame : 8;

    AudioQueueRef q = nullptr;
    if (!checkAudioStatus(AudioQueueNewOutput(&format, outputCallback, this, &q), "AudioQueueNewOutput failed",
                          QVAudioActivity::Playback))
        return false;
    setQueue(q);
    QVAudioQueueSetErrorListener(q, queueFailed, this);

    // channelNumbers starts empty, so the first set-up with at least one channel sizes the meters
    // here. With more than two channels each has a meter, but only the first two are reported.
    if (format.mChannelsPerFrame != channelNumbers.size()) {
        channelNumbers = format.mChannelsPerFrame >= 2 ? std::vector<int>{1, 0} : std::vector<int>{0};
        chan_lvls.assign(format.mChannelsPerFrame, AudioQueueLevelMeterState{0.0f, 0.0f});
    }
    const uint32_t on = 1;
    if (!checkAudioStatus(AudioQueueSetProperty(q, kAudioQueueProperty_EnableLevelMetering, &on, sizeof on),
                          "couldn't enable metering"))
        return false;
    if (!checkAudioStatus(AudioQueueAddPropertyListener(q, kAudioQueueProperty_IsRunning, runningListener, this),
                          "couldn't install listener"))
        return false;

    isDone_.store(false);
    priming_.store(true);
    // outputCallback sets isDone_ when the data runs out, which ends the loop early. If the first
    // read brings the last 1000 frames, the second brings nothing: two buffers are allocated and
    // one is queued.
    for (int i = 0; i < kNumberPlaybackBuffers && !isDone_.load(); ++i) {
        AudioQueueBufferRef b = nullptr;
        if (!checkAudioStatus(AudioQueueAllocateBuffer(q, bytesPerFrame_ * kPlaybackBufferFrames, &b),
                              "AudioQueueAllocateBuffer failed")) {
            priming_.store(false);
            return false;
        }
        ++allocatedBuffers_;
        outputCallback(this, q, b);
    }
    priming_.store(false);
    return true;
}

void QVAQPlayer::outputCallback(void* opaque, AudioQueueRef queue, AudioQueueBufferRef qbuffer)
{
    auto* self = static_cast<QVAQPlayer*>(opaque);
    assert(QVAudioQueueIsCurrentThread(queue) || self->priming_.load());
    // After the end a returned buffer is not filled again, even if the reading position has been
    // moved back.
    if (self->isDone_.load())
        return;
    const auto buf = self->buffer();
    QVBufferReadResult result{nullptr, 0, 0};
    const uint64_t at = self->readingPosition_.load();
    if (buf)
        result = buf->readDataInto(qbuffer->mAudioData, qbuffer->mAudioDataBytesCapacity, at);
    if (result.bytes != 0) {
        // A position the main thread set meanwhile wins over the advance.
        uint64_t expected = at;
        // The exchange succeeds only if the position is still the one read from. Say the read
        // began at 8192 and the main thread set 0 meanwhile: 0 stays, and the next callback reads
        // from there.
        self->readingPosition_.compare_exchange_strong(expected, at + result.bytes);
        qbuffer->mAudioDataByteSize = static_cast<uint32_t>(result.bytes);
        qbuffer->mPacketDescriptionCount = 0;
        AudioQueueEnqueueBuffer(queue, qbuffer);
        if (QVAQPlayerDelegate* d = self->delegate())
            d->playerAdvancedToFrame(self->readingPosition_.load() / self->bytesPerFrame_);
        return;
    }
    // Out of data: what is queued plays out, then the queue stops.
    AudioQueueStop(queue, false);
    self->isDone_.store(true);
}

void QVAQPlayer::runningListener(void* opaque, AudioQueueRef queue, AudioQueuePropertyID)
{
    auto* self = static_cast<QVAQPlayer*>(opaque);
    assert(QVAudioQueueIsCurrentThread(queue));
    uint32_t running = 0;
    uint32_t size = sizeof running;
    // A state that cannot be read counts as stopped, so the delegate still hears of an end.
    if (AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) != kAudioNoErr)
        running = 0;
    self->isPlaying_.store(running != 0);
    if (running == 0) {
        // The task holds the player; the delegate is looked up when it runs.
        std::weak_ptr<QVAQPlayer> weak = self->weak_from_this();
        std::shared_ptr<QVAQPlayer> strong = weak.lock();
        if (!strong)
            return;  // the player is being destroyed: nobody is left to tell
        QVDispatchQueue::main()->async([strong] {
            if (QVAQPlayerDelegate* d = strong->delegate())
                d->playerStoppedPlayback(strong.get());
        });
    }
}

void QVAQPlayer::queueFailed(void*, AudioQueueRef, OSStatus status)
{
    // Reported off the queue's thread, since an alert may wait for the main thread while that
    // waits for this queue to stop. The task carries only the status and so does not need the
    // player to be alive.
    QVDispatchQueue::global()->async(
        [status] { checkAudioStatus(status, "AudioQueueEnqueueBuffer failed", QVAudioActivity::Playback); });
}

void QVAQPlayer::play()
{
    QV_ASSERT_MAIN_THREAD();
    // Set before the start, so that a stop the listener reports right afterwards is not
    // overwritten with true.
    isPlaying_.store(true);
    AudioQueueRef q = queue();
    checkAudioStatus(q ? AudioQueueStart(q) : kAudioQueueErr_InvalidParameter, "AudioQueueStart failed",
                     QVAudioActivity::Playback);
}

void QVAQPlayer::pause()
{
    QV_ASSERT_MAIN_THREAD();
    AudioQueueRef q = queue();
    checkAudioStatus(q ? AudioQueuePause(q) : kAudioQueueErr_InvalidParameter, "AudioQueuePause failed");
    isPlaying_.store(false);
}

void QVAQPlayer::stop()
{
    QV_ASSERT_MAIN_THREAD();
    stopQueue();
}

void QVAQPlayer::stopQueue()
{
    // A second caller waits here until the first has finished, then finds no queue and returns.
    std::lock_guard<std::mutex> lock(stopMutex_);
    AudioQueueRef q = queue();
    if (!q)
        return;
    checkAudioStatus(AudioQueueStop(q, true), "AudioQueueStop failed");
    isDone_.store(true);
    isPlaying_.store(false);
    AudioQueueDispose(q, true);
    setBuffer(nullptr);
    // From here on play and pause find no queue and report kAudioQueueErr_InvalidParameter.
    setQueue(nullptr);
}

uint64_t QVAQPlayer::heardFrame() const
{
    const uint64_t bpf = bytesPerFrame_ ? bytesPerFrame_ : 8;
    AudioQueueRef q = queue();
    const auto buf = buffer();
    const double rate = buf && buf->format().mSampleRate > 0 ? buf->format().mSampleRate : 44100.0;
    // The position and the latency are read apart: a buffer the queue's thread queued in
    // between would count twice, so read again when the position moved.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t read = readingPosition_.load() / bpf;
        double latency = 0.0;
        uint32_t size = sizeof latency;
        if (!q || AudioQueueGetProperty(q, kQVAudioQueueProperty_Latency, &latency, &size) != kAudioNoErr)
            latency = 0.0;
        if (readingPosition_.load() / bpf != read)
            continue;
        // Latency in seconds becomes frames, rounded to the nearest. With 48000 frames read and
        // 0.1 s of latency at 44100 Hz, 4410 frames are still ahead and frame 43590 is heard. A
        // latency longer than what was read gives 0.
        const auto ahead = static_cast<uint64_t>(std::max(0.0, latency) * rate + 0.5);
        return read > ahead ? read - ahead : 0;
    }
    // The position moved during all three attempts: answer the frame read so far, without taking
    // off the latency.
    return readingPosition_.load() / bpf;
}

void QVAQPlayer::setReadingPosition(uint64_t position)
{
    QV_ASSERT_MAIN_THREAD();
    // In bytes, not frames. It applies from the next read on; buffers already queued keep their
    // old data.
    readingPosition_.store(position);
}

std::optional<std::vector<float>> QVAQPlayer::powerLevels()
{
    QV_ASSERT_MAIN_THREAD();
    return QVAQReadPowerLevels(queue(), kMeteringRequestBytes, chan_lvls, channelNumbers);
}
