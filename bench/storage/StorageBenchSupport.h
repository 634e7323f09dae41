#pragma once
// What the block buffer's benchmarks share (bench/storage, bench/takes): the chunk of audio a
// recording writes, the long take's length, timing, and the verdict line.

#include "storage/QVBlockBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kChunkFrames = 4096;
constexpr uint64_t kChunkBytes = kChunkFrames * 8;
constexpr uint64_t kRate = 44100;

// QUON_BENCH_SECONDS, 3600 when unset.
uint64_t longSeconds()
{
    const char* s = std::getenv("QUON_BENCH_SECONDS");
    return s && *s ? std::strtoull(s, nullptr, 10) : 3600;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::vector<float> chunkOf(uint64_t seed)
{
    std::vector<float> v(kChunkFrames * 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>((seed * 7919 + i) % 2000) / 1000.0f - 1.0f;
    return v;
}

// Appends frames of audio in 4096-frame chunks, then the merge pass the window runs at a pause.
void record(QVBlockBuffer& b, uint64_t frames)
{
    const auto chunk = chunkOf(1);
    for (uint64_t done = 0; done < frames; done += kChunkFrames) {
        const uint64_t n = std::min(kChunkFrames, frames - done);
        b.writeData(chunk.data(), done * 8, static_cast<uint32_t>(n * 8));
    }
    b.optimize();
}

// One line: the figure beside its reference, their ratio and whether it meets the target (at
// most, or with atMost false at least).
void verdict(const char* what, double figure, double reference, const char* unit, double target, bool atMost = true)
{
    const double ratio = figure / reference;
    const bool ok = atMost ? ratio <= target : ratio >= target;
    std::printf("%-34s %12.3f %-6s vs %12.3f %-6s ratio %6.3f  (target %s %.2f)  %s\n", what, figure, unit, reference,
                unit, ratio, atMost ? "<=" : ">=", target, ok ? "ok" : "MISSED");
}

}  // namespace
