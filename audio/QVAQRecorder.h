#pragma once
// Records from the default input through an input audio queue into an audio buffer.
//
// The queue runs from creation on, so levels can be read at any time; captured audio reaches
// the buffer only while recording, at writingPosition, which advances by every write.
// The recorder keeps itself alive until prepareForDestruction.
//
// Threads: create, record, pause, prepareForDestruction, setWritingPosition and powerLevels
// on the main thread; the input callback (and the buffer writes) on the queue's thread.

#include "platform/QVAudioQueue.h"
#include "storage/QVAudioBufferInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QVAQRecorder {
public:
    static constexpr int kNumberRecordBuffers = 3;
    static constexpr uint32_t kRecordBufferFrames = 4096;
    static constexpr uint32_t kMeteringRequestBytes = 16;
    // The address the "no queue on record!" alert tells the user to write to.
    static constexpr const char* kSupportAddress = "support@quon-recorder.org";

    // A running recorder on the buffer, or empty when the queue cannot be set up (the
    // failure has been reported through checkAudioStatus).
    static std::shared_ptr<QVAQRecorder> create(std::shared_ptr<QVAudioBufferInterface> buffer);
    ~QVAQRecorder();
    QVAQRecorder(const QVAQRecorder&) = delete;
    QVAQRecorder& operator=(const QVAQRecorder&) = delete;

    bool initAudioQueue();
    void record();
    void pause();
    // Stops the queue at once (no callback runs afterwards), clears both flags and drops the
    // recorder's reference to itself.
    void prepareForDestruction();
    void selfrelease();
    void destroyAudioQueue();
    // Linear average level per reported channel (the second channel first), or nothing.
    std::optional<std::vector<float>> powerLevels();

    uint64_t writingPosition() const { return writingPosition_.load(); }
    void setWritingPosition(uint64_t position) { writingPosition_.store(position); }
    bool isRunning() const { return isRunning_.load(); }
    void setIsRunning(bool v) { isRunning_.store(v); }
    bool isRecording() const { return isRecording_.load(); }
    void setIsRecording(bool v) { isRecording_.store(v); }
    AudioQueueRef queue() const { return queue_.load(); }
    void setQueue(AudioQueueRef q) { queue_.store(q); }
    std::shared_ptr<QVAudioBufferInterface> buffer() const;
    void setBuffer(std::shared_ptr<QVAudioBufferInterface> buffer);

private:
    QVAQRecorder() = default;
    static void inputCallback(void* self, AudioQueueRef queue, AudioQueueBufferRef buffer);
    static void queueFailed(void* self, AudioQueueRef queue, OSStatus status);

    std::atomic<AudioQueueRef> queue_{nullptr};
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isRecording_{false};
    std::vector<AudioQueueLevelMeterState> chan_lvls;
    std::vector<int> channelNumbers;
    mutable std::mutex bufferMutex_;
    std::shared_ptr<QVAudioBufferInterface> buffer_;
    std::shared_ptr<QVAQRecorder> self_retain;
    std::atomic<uint64_t> writingPosition_{0};
};
