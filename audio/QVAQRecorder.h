#pragma once
// Records from the default input (or the one set by setDevice) through an input audio queue
// into an audio buffer.
//
// The queue is made (and the process's connection to the sound server held) at creation, but
// its stream to the server exists only while recording: record opens it, pause closes it. So
// the input device is free, and shown as unused, whenever the recorder does not record, and
// the first frame of a take is the first one captured after record (nothing from before it).
// Captured audio reaches the buffer at writingPosition, which advances by every write; levels
// can be read while recording. The recorder keeps itself alive until prepareForDestruction.
//
// When the recorder falls behind so far that captured audio is lost (the buffer's writes or
// its delegate held the queue's thread for seconds, or the whole process was held for longer
// than the sound server keeps audio for it), the recording keeps its timeline: the lost span
// is silence of its length, and the recorder notes where (takeCaptureGaps, lostFrames).
//
// When the buffer fails a write (QVAudioBufferInterface::writeFailure), the writing position
// stops at the end of what it stored; the buffer takes nothing more until its owner clears
// the failure, which the owner reads from the buffer to pause and tell the user.
//
// Threads: create, record, releaseWrites, pause, prepareForDestruction, setWritingPosition and powerLevels
// on the main thread (asserted in debug builds where a Qt application runs); the input
// callback (and the buffer writes) on the queue's thread; lostFrames and takeCaptureGaps on
// any thread.

#include "platform/QVAudioQueue.h"
#include "storage/QVAudioBufferInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Where in the buffer silence stands for lost capture, and how long.
struct QVCaptureGap {
    uint64_t byteOffset;
    uint64_t frames;
};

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
    // Opens the stream and records; false (the failure reported through checkAudioStatus, the
    // recorder not recording) when the server or the input device is gone. holdWrites: the
    // queue's thread keeps what it captures (in the queue's ring, seconds of room) and writes
    // nothing into the buffer until releaseWrites, so that the owner can set up the take
    // after the capture has started without racing the first write.
    bool record(bool holdWrites = false);
    void releaseWrites();
    // The input device the next record opens its stream on: the server's name of a source and
    // the description the user knows it by, or an empty name for the server's default. A take
    // on a named device stays on it; when the device goes away during the take, the recorder
    // stops (everything written until then stays in the buffer) and one alert names the device.
    void setDevice(const std::string& name, const std::string& description);
    std::string deviceName() const;
    // Stops recording and closes the stream; when it returns, no write is in flight.
    void pause();
    // Whether record can be tried on this recorder: its queue exists, has not failed and its
    // connection to the server is good. Any thread.
    bool canRecord() const;
    // Stops the queue at once (no callback runs afterwards), clears both flags and drops the
    // recorder's reference to itself.
    void prepareForDestruction();
    void selfrelease();
    void destroyAudioQueue();
    // Linear average level per reported channel (the second channel first), or nothing.
    std::optional<std::vector<float>> powerLevels();

    uint64_t writingPosition() const { return writingPosition_.load(); }
    void setWritingPosition(uint64_t position);
    bool isRunning() const { return isRunning_.load(); }
    void setIsRunning(bool v) { isRunning_.store(v); }
    bool isRecording() const { return isRecording_.load(); }
    void setIsRecording(bool v) { isRecording_.store(v); }
    AudioQueueRef queue() const { return queue_.load(); }
    void setQueue(AudioQueueRef q) { queue_.store(q); }
    std::shared_ptr<QVAudioBufferInterface> buffer() const;
    void setBuffer(std::shared_ptr<QVAudioBufferInterface> buffer);

    // Frames of captured audio lost (and written as silence) while recording, since creation.
    // Any thread.
    uint64_t lostFrames() const { return lostFrames_.load(std::memory_order_acquire); }
    // The gaps written since the last call, oldest first; a gap that runs on past one call
    // comes in two pieces. Any thread.
    std::vector<QVCaptureGap> takeCaptureGaps();

private:
    QVAQRecorder() = default;
    static void inputCallback(void* self, AudioQueueRef queue, AudioQueueBufferRef buffer);
    static void queueFailed(void* self, AudioQueueRef queue, OSStatus status);
    void noteGap(uint64_t byteOffset, uint64_t frames);  // queue's thread

    std::atomic<AudioQueueRef> queue_{nullptr};
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isRecording_{false};
    // The writes held after record(true), until releaseWrites or pause.
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool writesHeld_ = false;
    std::vector<AudioQueueLevelMeterState> chan_lvls;
    std::vector<int> channelNumbers;
    mutable std::mutex bufferMutex_;
    std::shared_ptr<QVAudioBufferInterface> buffer_;
    std::shared_ptr<QVAQRecorder> self_retain;
    std::atomic<uint64_t> writingPosition_{0};
    uint32_t bytesPerFrame_ = 8;  // set before the queue starts
    std::atomic<uint64_t> lostFrames_{0};
    mutable std::mutex deviceMutex_;
    std::string deviceName_;         // empty: the server's default
    std::string deviceDescription_;
    std::mutex gapsMutex_;
    std::vector<QVCaptureGap> gaps_;
};
