#pragma once
// The level record of an audio queue: average and peak per channel, written by one thread (the
// queue's) and read by any, always as one record. A sequence lock: the writer makes the count
// odd, stores, makes it even again; a reader retries until it read the same even count before
// and after. The values are atomics themselves, so no reader ever races a store; they are
// stored with release and loaded with acquire, so a reader that sees any new value also sees
// the odd count that came before it (no fences, which ThreadSanitizer cannot follow).

#include <atomic>
#include <cstdint>
#include <thread>

template <int Channels>
class QVLevelRecord {
public:
    struct Level {
        float average;
        float peak;
    };

    QVLevelRecord()
    {
        for (int c = 0; c < Channels; ++c) {
            average_[c].store(0.0f, std::memory_order_relaxed);
            peak_[c].store(0.0f, std::memory_order_relaxed);
        }
    }

    // The single writer: channels [0, count) take the new values.
    void publish(const Level* levels, int count)
    {
        const uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (int c = 0; c < count && c < Channels; ++c) {
            average_[c].store(levels[c].average, std::memory_order_release);
            peak_[c].store(levels[c].peak, std::memory_order_release);
        }
        sequence_.store(s + 2, std::memory_order_release);
    }

    // Any thread: channels [0, count) of one published record.
    void read(Level* out, int count) const
    {
        for (int tries = 0;; ++tries) {
            const uint64_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1) == 0) {
                for (int c = 0; c < count && c < Channels; ++c)
                    out[c] = Level{average_[c].load(std::memory_order_acquire), peak_[c].load(std::memory_order_acquire)};
                if (sequence_.load(std::memory_order_relaxed) == before)
                    return;
            }
            if (tries > 64)
                std::this_thread::yield();
        }
    }

private:
    std::atomic<uint64_t> sequence_{0};
    std::atomic<float> average_[Channels];
    std::atomic<float> peak_[Channels];
};
