#pragma once
// Shared bits of the recorder and player tests.

#include "SoundTestSupport.h"

#include "platform/QVAudioQueue.h"
#include "storage/QVAudioBufferInterface.h"

#include <chrono>
#include <mutex>
#include <vector>

// How many buffers the queue has handed to its callback so far.
inline uint64_t buffersDelivered(AudioQueueRef queue)
{
    uint64_t n = 0;
    uint32_t size = sizeof n;
    if (!queue || AudioQueueGetProperty(queue, kQVAudioQueueProperty_BuffersDelivered, &n, &size) != kAudioNoErr)
        return 0;
    return n;
}

// A fence: waits until `more` further buffers have passed the queue's callback. An input queue
// delivers a buffer per 4096 frames captured, so after a signal has gone to the server, a few
// buffers more mean it has been through the callback.
inline bool waitForBuffers(AudioQueueRef queue, uint64_t more, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const uint64_t target = buffersDelivered(queue) + more;
    return snd::waitFor([&] { return buffersDelivered(queue) >= target; }, timeout);
}

// Notes every write the buffer reports.
class WriteLog : public QVAudioBufferDelegate {
public:
    struct Write {
        uint64_t offset;
        uint32_t size;
    };
    void audioBufferDidWriteData(const void*, uint64_t offset, uint32_t size) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({offset, size});
    }
    std::vector<Write> writes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_.size();
    }
    uint64_t bytes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t n = 0;
        for (const Write& w : writes_)
            n += w.size;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};
