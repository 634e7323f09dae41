#pragma once
// A lock-free single-producer / single-consumer byte ring.
//
// One thread writes, one thread reads; neither locks nor allocates after construction.
// The counts of bytes written and read only ever grow, so a reader can tell how far the
// stream has been consumed (readCount) and a writer how far it has been filled (writeCount).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

class QVSpscRing {
public:
    // capacity is rounded up to a power of two.
    explicit QVSpscRing(size_t capacity)
    {
        size_t c = 1;
        while (c < capacity)
            c <<= 1;
        capacity_ = c;
        data_ = std::make_unique<unsigned char[]>(c);
    }

    size_t capacity() const { return capacity_; }
    // Bytes the reader may take now. Either side may ask.
    size_t readable() const { return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire)); }
    // Bytes the writer may put now. Either side may ask.
    size_t writable() const { return capacity_ - readable(); }
    uint64_t writeCount() const { return head_.load(std::memory_order_acquire); }
    uint64_t readCount() const { return tail_.load(std::memory_order_acquire); }

    // Producer only: copies at most size bytes in; returns how many.
    size_t write(const void* src, size_t size)
    {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        size = std::min(size, capacity_ - static_cast<size_t>(head - tail));
        const size_t at = static_cast<size_t>(head & (capacity_ - 1));
        const size_t first = std::min(size, capacity_ - at);
        if (src) {
            std::memcpy(data_.get() + at, src, first);
            std::memcpy(data_.get(), static_cast<const unsigned char*>(src) + first, size - first);
        } else {
            std::memset(data_.get() + at, 0, first);
            std::memset(data_.get(), 0, size - first);
        }
        head_.store(head + size, std::memory_order_release);
        return size;
    }

    // Consumer only: copies at most size bytes out (dest may be null to skip them); returns how many.
    size_t read(void* dest, size_t size)
    {
        size = peek(dest, size);
        tail_.store(tail_.load(std::memory_order_relaxed) + size, std::memory_order_release);
        return size;
    }

    // Consumer only: copies at most size bytes out without taking them; returns how many.
    size_t peek(void* dest, size_t size) const
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        size = std::min(size, static_cast<size_t>(head - tail));
        if (dest) {
            const size_t at = static_cast<size_t>(tail & (capacity_ - 1));
            const size_t first = std::min(size, capacity_ - at);
            std::memcpy(dest, data_.get() + at, first);
            std::memcpy(static_cast<unsigned char*>(dest) + first, data_.get(), size - first);
        }
        return size;
    }

private:
    size_t capacity_ = 0;
    std::unique_ptr<unsigned char[]> data_;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};
