/*
 * Turns the left channel into elements, each the largest minus the smallest magnitude over a
 * chunk, and halves the resolution when the array is full. Repeated passes continue from
 * reader_pos, carrying an unfinished chunk in cmin, cmax and readFrames.
 */
#pragma once
// The dynamic summary's pass written out step by step, one read of `chunksize` frames at a
// time, for checking that the summary (which fetches larger spans) gives the same elements.

#include "storage/QVAudioBufferInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct ReferenceDynamic {
    explicit ReferenceDynamic(uint64_t capacity = 1024) : e(capacity, 0.0f), cap(capacity) {}

    std::vector<float> e;
    uint64_t cap;
    uint64_t reader_pos = 0, buffer_pos = 0, chunksize = 64, reads = 0, readFrames = 0;
    double cmax = 0.0, cmin = 1.0;
    bool regenerate = true;

    void pass(QVAudioBufferInterface& b)
    {
        // Old values stay in e, so only the first buffer_pos elements are valid.
        if (regenerate) {
            reader_pos = buffer_pos = reads = readFrames = 0;
            chunksize = 64;
            cmax = 0.0;
            cmin = 1.0;
            regenerate = false;
        }
        // Fixed for the whole pass: once append doubles chunksize to 128, two 64-frame reads make
        // one element.
        const uint64_t size = 8 * chunksize;
        std::vector<float> scratch(size / 4);
        for (;;) {
            const QVBufferReadResult r = b.readDataInto(scratch.data(), size, reader_pos);
            if (r.frames == 0)
                break;
            reader_pos += r.bytes;
            readFrames += r.frames;
            reads += 1;
            // Since lo starts at 1.0, a chunk entirely at magnitude 1.5 gives 0.5, not 0.
            double lo = 1.0, hi = 0.0;
            for (uint64_t i = 0; i < r.frames; ++i) {
                const double v = std::fabs(double(scratch[2 * i]));
                if (v < lo)
                    lo = v;
                if (v > hi)
                    hi = v;
            }
            if (lo < cmin)
                cmin = lo;
            if (hi > cmax)
                cmax = hi;
            // A short last read leaves its chunk open: 40 frames now and 64 in the next pass make
            // one element of 104.
            if (readFrames < chunksize)
                continue;
            append(float(cmax - cmin));
            cmin = 1.0;
            cmax = 0.0;
            readFrames = reads = 0;
        }
    }
    void append(float v)
    {
        // At capacity 1024, pairs merge into elements 0 to 511 and v lands at 512. The capacity
        // must be even, because c[i + 1] is read.
        if (buffer_pos >= cap) {
            const std::vector<float> c = e;
            for (uint64_t i = 0; i < cap; i += 2)
                e[i / 2] = std::max(c[i], c[i + 1]);
            buffer_pos = cap / 2;
            chunksize *= 2;
        }
        e[buffer_pos++] = v;
    }
};
