#pragma once
// The audio queue itself (see QVAudioQueue.h for the calls). Three threads meet here:
// - the server's thread (pa_threaded_mainloop): stream callbacks; they only move audio
//   between the stream and the ring, set atomic flags, write the wake-up eventfd and ask for
//   the server's timing reports;
// - the queue's thread: runs the client's callbacks and listeners with whole buffers (input:
//   shorter ones right after a start);
// - callers (usually the main thread): create, start, pause, stop, dispose, properties.

#include "platform/QVAudioQueue.h"
#include "platform/QVCaptureClock.h"
#include "platform/QVCaptureStep.h"
#include "platform/QVLevelRecord.h"
#include "platform/QVPlaybackClock.h"
#include "platform/QVPulseConnection.h"
#include "platform/QVSpscRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QVAudioQueue {
public:
    enum class Direction { Input, Output };
    static constexpr int kMaxMeteredChannels = 8;

    QVAudioQueue(Direction direction, const AudioStreamBasicDescription& format, pa_sample_spec sampleFormat,
                 AudioQueueInputCallback callback, void* userData);
    ~QVAudioQueue();

    OSStatus connect();
    OSStatus allocateBuffer(uint32_t byteSize, AudioQueueBufferRef* out);
    OSStatus enqueueBuffer(AudioQueueBufferRef buffer);
    OSStatus start();
    OSStatus pause();
    OSStatus stop(bool immediate);
    void dispose();
    OSStatus getProperty(AudioQueuePropertyID property, void* data, uint32_t* ioSize);
    OSStatus setProperty(AudioQueuePropertyID property, const void* data, uint32_t size);
    OSStatus addListener(AudioQueuePropertyID property, AudioQueuePropertyListenerProc proc, void* userData);
    void setErrorListener(QVAudioQueueErrorProc proc, void* userData);
    OSStatus latency(double* seconds);
    OSStatus setDevice(const char* sourceName);
    bool isQueueThread() const { return onQueueThread(); }
    bool isConnected() const { return connection_ && !connection_->hasFailed(); }
    uint64_t buffersDelivered() const { return delivered_.load(std::memory_order_acquire); }

private:
    struct Pending {
        AudioQueueBufferRef buffer;
        uint64_t endCount;  // output: ring read count at which its audio has gone to the server
    };

    OSStatus openStream(const std::string& device);   // with the connection's lock held
    OSStatus streamFailureStatus();
    uint32_t firstRecordFragmentFrames(const std::string& device);  // with the connection's lock held
    uint32_t playbackRequestFrames();                              // the same
    void logFirstAudio(const AudioQueueBufferRef buffer) const;      // on the queue's thread
    void closeStream();  // with the connection's lock held
    bool onQueueThread() const { return std::this_thread::get_id() == threadId_; }
    void stopNow();           // on the queue's thread
    bool handleCommands();    // on the queue's thread; false once asked to quit
    bool stopPending();
    void reportFailure(OSStatus status);
    void reportNotice(OSStatus status);
    bool fillInputBuffer(AudioQueueBufferRef buffer, uint32_t want);  // on the queue's thread, with mutex_ held
    void resetInput();  // on the queue's thread: forget what the ring held
    void run();
    void runInput();
    void runOutput();
    void serviceListeners();
    void meter(const void* data, uint32_t bytes);
    void fillStream(size_t wanted);  // with the connection's lock held (the ring's consumer)
    void askForTiming();             // output, on the server's thread: a timing report now and then
    void waitForWakeup(int timeoutMs);

    static void streamStateCallback(pa_stream* stream, void* self);
    static void readCallback(pa_stream* stream, size_t nbytes, void* self);
    static void latencyCallback(pa_stream* stream, void* self);
    void captureFragment(const void* data, size_t size);  // with the connection's lock held
    void noteServerDrop(uint64_t atByte, uint64_t bytes);  // with the connection's lock held
    static void writeCallback(pa_stream* stream, size_t nbytes, void* self);
    static void drainCallback(pa_stream* stream, int success, void* self);

    const Direction direction_;
    const AudioStreamBasicDescription format_;
    const pa_sample_spec sampleFormat_;
    const AudioQueueInputCallback callback_;
    void* const userData_;
    const uint32_t bytesPerFrame_;

    std::shared_ptr<QVPulseConnection> connection_;  // shared with the process's other queues
    pa_stream* stream_ = nullptr;  // touched with the connection's lock held
    std::unique_ptr<QVSpscRing> ring_;
    // Input: what the server's thread lost to a full ring (QVCaptureLoss records), its state
    // between fragments (with the connection's lock held), and on the queue's thread the
    // silence still to put in for a loss and how far the front buffer is filled.
    std::unique_ptr<QVSpscRing> losses_;
    QVCaptureState capture_;
    QVCaptureReader reader_;
    // Input, with the connection's lock held: audio the server dropped (found from its timing
    // reports after a stall of this process), the stream's bytes taken so far, a drop still
    // to come at a later byte, and when the server's thread last took audio (steady clock).
    QVCaptureClock clock_;
    uint64_t streamBytes_ = 0;
    uint64_t dropAt_ = 0;
    uint64_t dropBytes_ = 0;  // 0: none to come
    int64_t lastReadMicros_ = 0;
    pa_operation* timingUpdate_ = nullptr;  // input: asked for after a stall; output: while playing
    // Output, with the connection's lock held: the frame heard, from the server's reports.
    QVPlaybackClock playClock_;
    // When a timing report was last asked for (steady clock), and how many were asked for since
    // the stream opened or last resumed.
    int64_t timingAskedMicros_ = 0;
    int timingReportsAsked_ = 0;
    int64_t catchUpUntilMicros_ = 0;        // steady clock: the backlog after a stall comes
    bool fragmentsGrown_ = false;           // the stream has asked for its steady fragments
    uint32_t firstFragmentFrames_ = 0;      // what it asked for first (playback: its request)
    // Steady clock, microseconds: when the stream was asked for, and when its first audio came
    // (the server's thread sets it; the queue's thread logs it with the first buffer).
    int64_t openedMicros_ = 0;
    std::atomic<int64_t> firstDataMicros_{0};
    // When audio last came (steady clock, microseconds), for the queue's thread to tell a
    // stream that stopped delivering.
    std::atomic<int64_t> lastDataMicros_{0};
    uint32_t frontFill_ = 0;
    uint64_t startedBytes_ = 0;  // handed over since the stream opened (input)
    bool lossBegan_ = false;  // a loss's silence began in the buffer being filled
    int wakeFd_ = -1;
    std::thread thread_;
    std::thread::id threadId_;

    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    std::vector<std::unique_ptr<unsigned char[]>> storage_;

    // Guarded by mutex_: the hand-over between callers and the queue's thread.
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::deque<AudioQueueBufferRef> enqueued_;  // input: free buffers; output: buffers to play
    std::deque<Pending> inRing_;                // output: buffers whose audio sits in the ring
    std::string device_;                        // input: the source to record from; empty: the default
    bool quit_ = false;
    bool stopRequest_ = false;   // immediate stop, done on the queue's thread
    uint64_t stopGeneration_ = 0;
    uint64_t stopDone_ = 0;
    AudioQueuePropertyListenerProc listener_ = nullptr;
    void* listenerData_ = nullptr;
    QVAudioQueueErrorProc errorListener_ = nullptr;
    void* errorListenerData_ = nullptr;

    std::atomic<bool> running_{false};     // the IsRunning property
    bool reportedRunning_ = false;         // queue's thread: what the listener last heard
    std::atomic<bool> paused_{false};
    std::atomic<bool> startPending_{false};
    std::atomic<bool> drainRequest_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> drained_{false};
    std::atomic<bool> starved_{true};  // the server's last request found the ring short
    std::chrono::steady_clock::time_point drainStarted_;  // queue's thread
    std::atomic<bool> streamFailed_{false};
    std::atomic<bool> failureReported_{false};
    std::atomic<bool> metering_{false};
    std::atomic<uint64_t> delivered_{0};  // buffers handed to the callback (after it returned)
    // When the server's thread wakes the queue's thread: input, once this many bytes wait in
    // the ring (what a queue buffer lacks; a frame right after a start); output, once the
    // ring's read count reaches this (the end of the oldest buffer in it). Saves a wake-up
    // per server callback.
    std::atomic<uint64_t> wakeAtBytes_{0};
    QVLevelRecord<kMaxMeteredChannels> levels_;
};
