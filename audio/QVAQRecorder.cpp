#include "audio/QVAQRecorder.h"

#include "audio/QVAQLevels.h"
#include "platform/QVThreadCheck.h"
#include "audio/checkAudioStatus.h"
#include "platform/QVDispatchQueue.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QtGlobal>

#include <algorithm>
#include <cassert>
#include <cstring>

std::shared_ptr<QVAQRecorder> QVAQRecorder::create(std::shared_ptr<QVAudioBufferInterface> buffer)
{
    QV_ASSERT_MAIN_THREAD();
    std::shared_ptr<QVAQRecorder> recorder(new QVAQRecorder);
    recorder->self_retain = recorder;
    recorder->setBuffer(std::move(buffer));
    recorder->writingPosition_.store(0);
    if (!recorder->initAudioQueue()) {
        recorder->isRunning_.store(false);
        recorder->destroyAudioQueue();
        recorder->selfrelease();
        return nullptr;
    }
    return recorder;
}

QVAQRecorder::~QVAQRecorder()
{
    isRunning_.store(false);
    isRecording_.store(false);
    destroyAudioQueue();
    chan_lvls.clear();
}

std::shared_ptr<QVAudioBufferInterface> QVAQRecorder::buffer() const
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    return buffer_;
}

void QVAQRecorder::setBuffer(std::shared_ptr<QVAudioBufferInterface> buffer)
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffer_ = std::move(buffer);
}

bool QVAQRecorder::initAudioQueue()
{
    const auto buf = buffer();
    AudioStreamBasicDescription format{};
    if (buf)
        format = buf->format();
    if (!checkAudioStatus(AudioFormatGetFormatInfo(&format), "AudioFormatGetProperty failed"))
        return false;
    bytesPerFrame_ = format.mBytesPerFrame;

    AudioQueueRef q = nullptr;
    if (!checkAudioStatus(AudioQueueNewInput(&format, inputCallback, this, &q), "lul AudioQueueNewInput failed",
                          QVAudioActivity::Recording))
        return false;
    setQueue(q);
    QVAudioQueueSetErrorListener(q, queueFailed, this);

    for (int i = 0; i < kNumberRecordBuffers; ++i) {
        AudioQueueBufferRef b = nullptr;
        if (!checkAudioStatus(AudioQueueAllocateBuffer(q, format.mBytesPerFrame * kRecordBufferFrames, &b),
                              "AudioQueueAllocateBuffer failed"))
            return false;
        if (!checkAudioStatus(AudioQueueEnqueueBuffer(q, b), "AudioQueueEnqueueBuffer failed"))
            return false;
    }

    AudioStreamBasicDescription stream{};
    uint32_t size = sizeof stream;
    if (!checkAudioStatus(AudioQueueGetProperty(q, kAudioQueueProperty_StreamDescription, &stream, &size),
                          "couldn't get stream description"))
        return false;
    if (stream.mChannelsPerFrame != channelNumbers.size()) {
        channelNumbers = stream.mChannelsPerFrame == 1 ? std::vector<int>{0} : std::vector<int>{1, 0};
        chan_lvls.assign(stream.mChannelsPerFrame, AudioQueueLevelMeterState{0.0f, 0.0f});
    }

    const uint32_t on = 1;
    if (!checkAudioStatus(AudioQueueSetProperty(q, kAudioQueueProperty_EnableLevelMetering, &on, sizeof on),
                          "couldn't enable metering"))
        return false;

    // The stream opens on record, not here: no capture while the recorder does not record.
    isRecording_.store(false);
    isRunning_.store(true);
    return true;
}

void QVAQRecorder::inputCallback(void* opaque, AudioQueueRef queue, AudioQueueBufferRef buffer)
{
    auto* self = static_cast<QVAQRecorder*>(opaque);
    assert(QVAudioQueueIsCurrentThread(queue));
    if (!self->isRunning_.load())
        return;
    {
        // Held after record(true): the owner is still setting up the take.
        std::unique_lock<std::mutex> lock(self->holdMutex_);
        self->holdChanged_.wait(lock, [self] { return !self->writesHeld_; });
    }
    if (self->isRecording_.load()) {
        if (const auto buf = self->buffer()) {
            const uint64_t at = self->writingPosition_.load();
            buf->writeData(buffer->mAudioData, at, buffer->mAudioDataByteSize);
            uint64_t stored = buffer->mAudioDataByteSize;
            if (const QVWriteFailure failure = buf->writeFailure(); failure.failed()) {
                // The buffer could not store it all (a full disk): the position stays at the
                // end of what it stored, and nothing more is stored until the owner, which
                // reads the failure from the buffer, has paused.
                stored = failure.offset == at ? std::min(failure.stored, stored) : 0;
            }
            if (buffer->mQVLostByteSize > 0 && uint64_t{buffer->mQVLostByteOffset} + buffer->mQVLostByteSize <= stored)
                self->noteGap(at + buffer->mQVLostByteOffset, buffer->mQVLostByteSize / self->bytesPerFrame_);
            // Advance from where the write went, so that a position the main thread set in
            // the meantime is not lost.
            uint64_t expected = at;
            self->writingPosition_.compare_exchange_strong(expected, at + stored);
        }
    }
    if (self->isRunning_.load())
        AudioQueueEnqueueBuffer(queue, buffer);
}

void QVAQRecorder::noteGap(uint64_t byteOffset, uint64_t frames)
{
    {
        std::lock_guard<std::mutex> lock(gapsMutex_);
        // The silence of one loss may run over several queue buffers: one gap.
        if (!gaps_.empty() && gaps_.back().byteOffset + gaps_.back().frames * bytesPerFrame_ == byteOffset)
            gaps_.back().frames += frames;
        else
            gaps_.push_back(QVCaptureGap{byteOffset, frames});
    }
    lostFrames_.fetch_add(frames, std::memory_order_acq_rel);
}

std::vector<QVCaptureGap> QVAQRecorder::takeCaptureGaps()
{
    std::lock_guard<std::mutex> lock(gapsMutex_);
    std::vector<QVCaptureGap> taken;
    taken.swap(gaps_);
    return taken;
}

void QVAQRecorder::queueFailed(void* opaque, AudioQueueRef, OSStatus status)
{
    // A loss of captured audio is a notice, not a failure: the buffers say where the silence
    // stands (noted in the input callback), and the owner reads it from the recorder.
    if (status == kQVAudioErr_Overrun)
        return;
    auto* self = static_cast<QVAQRecorder*>(opaque);
    // The queue has stopped: the recorder no longer runs.
    self->isRunning_.store(false);
    std::string device;
    std::string description;
    {
        std::lock_guard<std::mutex> lock(self->deviceMutex_);
        device = self->deviceName_;
        description = self->deviceDescription_;
    }
    if (!device.empty() && (status == kQVAudioErr_NoDevice || status == kQVAudioErr_Stalled)) {
        // The chosen device went away: the alert names it.
        QVDispatchQueue::global()->async([status, device, description] {
            logDiagnostic("Audio: the input device " + device + " went away while recording (" +
                          audioStatusCodeText(status) + ")");
            const QVAudioFailureText text = inputDeviceGoneText(description);
            showErrorAlert(text.message, text.informative);
        });
        return;
    }
    // Reported off the queue's thread: the alert may wait for the main thread, which may
    // itself be waiting for this queue to stop.
    QVDispatchQueue::global()->async(
        [status] { checkAudioStatus(status, "AudioQueueEnqueueBuffer failed", QVAudioActivity::Recording); });
}

bool QVAQRecorder::record(bool holdWrites)
{
    QV_ASSERT_MAIN_THREAD();
    AudioQueueRef q = queue();
    if (!q) {
        logDiagnostic("Audio: record without a capture stream");
        // Filled by replacement, never as a format.
        std::string informative = QVLocalizedString(QT_TRANSLATE_NOOP(
            "Quon", "The connection to the sound server is not ready. Close this window and open a new one; if "
                    "this happens again, write to %1."));
        if (const size_t at = informative.find("%1"); at != std::string::npos)
            informative.replace(at, 2, kSupportAddress);
        showErrorAlert(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "Quon cannot record now.")), informative);
        return false;
    }
    if (isRecording_.load())
        return true;
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        writesHeld_ = holdWrites;
    }
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        QVAudioQueueSetDevice(q, deviceName_.c_str());
    }
    isRecording_.store(true);
    // The ring is empty (a stop forgets what it held): the first frame delivered is the
    // stream's first.
    if (!checkAudioStatus(AudioQueueStart(q), "AudioQueueStart failed", QVAudioActivity::Recording)) {
        isRecording_.store(false);
        releaseWrites();
        AudioQueueStop(q, true);
        return false;
    }
    return true;
}

void QVAQRecorder::setDevice(const std::string& name, const std::string& description)
{
    QV_ASSERT_MAIN_THREAD();
    std::lock_guard<std::mutex> lock(deviceMutex_);
    deviceName_ = name;
    deviceDescription_ = name.empty() ? std::string() : description;
}

std::string QVAQRecorder::deviceName() const
{
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return deviceName_;
}

void QVAQRecorder::releaseWrites()
{
    {
        std::lock_guard<std::mutex> lock(holdMutex_);
        writesHeld_ = false;
    }
    holdChanged_.notify_all();
}

void QVAQRecorder::pause()
{
    QV_ASSERT_MAIN_THREAD();
    isRecording_.store(false);
    releaseWrites();
    // Closes the stream: the device is free again. Waits for a write in flight.
    if (AudioQueueRef q = queue())
        AudioQueueStop(q, true);
}

bool QVAQRecorder::canRecord() const
{
    AudioQueueRef q = queue();
    return q && isRunning_.load() && QVAudioQueueIsConnected(q);
}

void QVAQRecorder::prepareForDestruction()
{
    QV_ASSERT_MAIN_THREAD();
    isRecording_.store(false);
    releaseWrites();
    if (AudioQueueRef q = queue())
        AudioQueueStop(q, true);
    isRunning_.store(false);
    selfrelease();
}

void QVAQRecorder::selfrelease()
{
    // Keep this object alive until the call returns even when the last reference goes here.
    std::shared_ptr<QVAQRecorder> keep = std::move(self_retain);
    self_retain.reset();
}

void QVAQRecorder::destroyAudioQueue()
{
    AudioQueueRef q = queue_.exchange(nullptr);
    if (!q)
        return;
    releaseWrites();
    AudioQueueStop(q, true);
    AudioQueueDispose(q, true);
}

void QVAQRecorder::setWritingPosition(uint64_t position)
{
    QV_ASSERT_MAIN_THREAD();
    writingPosition_.store(position);
}

std::optional<std::vector<float>> QVAQRecorder::powerLevels()
{
    QV_ASSERT_MAIN_THREAD();
    return QVAQReadPowerLevels(queue(), kMeteringRequestBytes, chan_lvls, channelNumbers);
}
