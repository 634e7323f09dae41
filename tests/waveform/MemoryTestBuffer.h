/*
 * Keeps interleaved stereo floats in one vector and tracks positions in bytes, 8 to a frame; calls
 * that take or return frames convert on the way. One mutex guards the samples, the fill size and
 * the read count. lock() takes that same mutex, which is not recursive, so a thread holding it
 * must not call the read, write, cutoff or size methods.
 */
#pragma once
// A small in-memory audio buffer for the waveform tests: frames held in a vector, reads that
// stop at the fill size, an optional hook that sees every read, and a count of content edits
// that a test raises by hand (an edit and its undo, as a summary sees them).

#include "storage/QVAudioBufferInterface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MemoryTestBuffer final : public QVAudioBufferInterface {
public:
    // Interleaved stereo samples, two per frame.
    explicit MemoryTestBuffer(std::vector<float> samples = {}) : samples_(std::move(samples))
    {
        fill_ = samples_.size() * sizeof(float);
    }

    static std::shared_ptr<MemoryTestBuffer> withLeft(const std::vector<float>& left, float right = 0.0f)
    {
        std::vector<float> s;
        s.reserve(left.size() * 2);
        for (float l : left) {
            s.push_back(l);
            s.push_back(right);
        }
        return std::make_shared<MemoryTestBuffer>(std::move(s));
    }

    void appendLeft(const std::vector<float>& left, float right = 0.0f)
    {
        std::vector<float> s;
        for (float l : left) {
            s.push_back(l);
            s.push_back(right);
        }
        // Starts at the fill size rather than the vector's end, so frames dropped by a cutoff are
        // overwritten.
        writeData(s.data(), fill_, uint32_t(s.size() * sizeof(float)));
    }

    // Called with the offset and size of every read, before it is served.
    void setReadHook(std::function<void(uint64_t, uint64_t)> hook) { hook_ = std::move(hook); }

    AudioStreamBasicDescription format() const override { return QVBufferFormat(); }
    void writeData(const void* data, uint64_t offset, uint32_t size) override
    {
        {
            std::lock_guard<std::mutex> g(m_);
            const uint64_t end = offset + size;
            // Rounds up to whole floats: an end of 10 bytes needs 3. Any gap between the old end
            // and offset becomes zeros.
            if (end > samples_.size() * sizeof(float))
                samples_.resize((end + 3) / 4);
            std::memcpy(reinterpret_cast<char*>(samples_.data()) + offset, data, size);
            fill_ = std::max(fill_, end);
        }
        // Called after the mutex is released, so a delegate can read the buffer back without
        // deadlock.
        if (delegate_)
            delegate_->audioBufferDidWriteData(data, offset, size);
    }
    QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) override
    {
        // Runs before the mutex is taken, so a hook that sleeps or waits for another thread
        // doesn't block that thread's use of the buffer.
        if (hook_)
            hook_(offset, size);
        std::lock_guard<std::mutex> g(m_);
        // Zero frames tells a reading loop to stop; such a read reaches the hook but is not
        // counted in reads_.
        if (offset >= fill_)
            return {nullptr, 0, 0};
        // With 80 bytes filled, a read of 64 at offset 48 gets 32 bytes, or 4 frames.
        const uint64_t n = std::min(size, fill_ - offset);
        std::memcpy(dest, reinterpret_cast<const char*>(samples_.data()) + offset, n);
        ++reads_;
        return {static_cast<float*>(dest), n / 8, n};
    }
    uint64_t bufferSizeInFrames() const override
    {
        std::lock_guard<std::mutex> g(m_);
        return fill_ / 8;
    }
    uint64_t bufferFillSizeInFrames() const override { return bufferSizeInFrames(); }
    void cutoffBufferAfterPosition(uint64_t frame) override
    {
        std::lock_guard<std::mutex> g(m_);
        // Lowers only the fill size; the vector keeps its length, and a frame beyond the fill
        // changes nothing.
        fill_ = std::min(fill_, frame * 8);
    }
    void cutoffBufferBeforePosition(uint64_t) override {}
    void reverseBuffer() override {}
    void setWaypoint() override {}
    void undo() override {}
    void redo() override {}
    // Writes and cutoffs leave this count alone.
    uint64_t contentEdits() const override { return edits_.load(); }
    void countEdit() { edits_.fetch_add(1); }
    void lock() override { m_.lock(); }
    void unlock() override { m_.unlock(); }
    double powerAtPosition(uint64_t) override { return 0.0; }
    QVAudioBufferDelegate* delegate() const override { return delegate_; }
    void setDelegate(QVAudioBufferDelegate* d) override { delegate_ = d; }

    uint64_t readCount() const
    {
        std::lock_guard<std::mutex> g(m_);
        return reads_;
    }

private:
    mutable std::mutex m_;
    std::vector<float> samples_;
    // In bytes; after a cutoff it can be smaller than the vector's contents.
    uint64_t fill_ = 0;
    uint64_t reads_ = 0;
    std::atomic<uint64_t> edits_{0};
    std::function<void(uint64_t, uint64_t)> hook_;
    QVAudioBufferDelegate* delegate_ = nullptr;
};
