#pragma once
// Plays an audio buffer from a byte position onward through an output audio queue.
//
// Threads: create, play, pause, stop, powerLevels and setReadingPosition on the main thread
// (asserted in debug builds where a Qt application runs); the output callback and the
// running-state listener on the queue's thread (the callback also on the creating thread while
// priming); the delegate's playerStoppedPlayback always on the main thread. The destructor
// may run on any thread.

#include "audio/QVAQPlayerDelegate.h"
#include "platform/QVAudioQueue.h"
#include "storage/QVAudioBufferInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QVAQPlayer : public std::enable_shared_from_this<QVAQPlayer> {
public:
    static constexpr int kNumberPlaybackBuffers = 3;
    static constexpr uint32_t kPlaybackBufferFrames = 1024;
    static constexpr uint32_t kMeteringRequestBytes = 16;

    // A primed player (up to three buffers queued from byteOffset), or empty when the queue
    // cannot be set up. primingDelegate, when given, is the delegate from the start and
    // hears the priming positions too.
    static std::shared_ptr<QVAQPlayer> create(std::shared_ptr<QVAudioBufferInterface> buffer, uint64_t byteOffset,
                                              QVAQPlayerDelegate* primingDelegate = nullptr);
    ~QVAQPlayer();
    QVAQPlayer(const QVAQPlayer&) = delete;
    QVAQPlayer& operator=(const QVAQPlayer&) = delete;

    bool initializePlayer();
    void play();
    void pause();
    // Stops at once and disposes of the queue; a second call does nothing.
    void stop();
    std::optional<std::vector<float>> powerLevels();

    uint64_t readingPosition() const { return readingPosition_.load(); }
    // The frame being heard now: the reading position less what is queued ahead of the
    // speaker (the queue's buffers, its ring and the latency the server reports). Any thread.
    uint64_t heardFrame() const;
    void setReadingPosition(uint64_t position);
    bool isDone() const { return isDone_.load(); }
    void setIsDone(bool v) { isDone_.store(v); }
    bool isPlaying() const { return isPlaying_.load(); }
    void setIsPlaying(bool v) { isPlaying_.store(v); }
    QVAQPlayerDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(QVAQPlayerDelegate* delegate) { delegate_.store(delegate); }
    std::shared_ptr<QVAudioBufferInterface> buffer() const;
    void setBuffer(std::shared_ptr<QVAudioBufferInterface> buffer);
    AudioQueueRef queue() const { return queue_.load(); }
    void setQueue(AudioQueueRef q) { queue_.store(q); }
    const std::string& fileName() const { return fileName_; }
    void setFileName(const std::string& name) { fileName_ = name; }

    // How many queue buffers set-up allocated (priming stops early when the data runs out).
    int allocatedBufferCount() const { return allocatedBuffers_; }

private:
    QVAQPlayer() = default;
    static void outputCallback(void* self, AudioQueueRef queue, AudioQueueBufferRef buffer);
    static void runningListener(void* self, AudioQueueRef queue, AudioQueuePropertyID property);
    static void queueFailed(void* self, AudioQueueRef queue, OSStatus status);
    void stopQueue();

    std::atomic<AudioQueueRef> queue_{nullptr};
    std::atomic<bool> isDone_{false};
    std::vector<AudioQueueLevelMeterState> chan_lvls;
    std::vector<int> channelNumbers;
    std::string fileName_;
    std::atomic<bool> isPlaying_{false};
    mutable std::mutex bufferMutex_;
    std::shared_ptr<QVAudioBufferInterface> buffer_;
    std::atomic<QVAQPlayerDelegate*> delegate_{nullptr};
    std::atomic<uint64_t> readingPosition_{0};
    uint32_t bytesPerFrame_ = 8;
    int allocatedBuffers_ = 0;
    std::atomic<bool> priming_{false};
    // Two stops (an explicit one and the destructor's) never dispose of the queue twice.
    std::mutex stopMutex_;
};
