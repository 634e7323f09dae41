/*
 * Folding places a run of frames on a chunk grid that grows on demand, scans the run into private
 * copies of the chunks it touches, then merges those ranges back. One mutex guards the grid and
 * the totals, and a fold takes it twice. A read between the two misses that fold's samples.
 */
#include "waveform/QVWaveformPartials.h"

#include "waveform/QVBufferSpanReader.h"

#include <algorithm>

void QVWaveformPartials::coverLocked(uint64_t frame)
{
    // The 1,025th chunk starts at frame 65,536 and is still 64 long; the next starts at 65,600
    // with 128.
    while (nextStart_ <= frame) {
        chunks_.push_back(Chunk{nextStart_, nextLength_, 1.0f, 0.0f});
        nextStart_ += nextLength_;
        // The element this chunk closes finds the array full: the pairs merge, and the chunks
        // after it are twice as long.
        if (elements_ >= kCapacity) {
            elements_ = kCapacity / 2;
            nextLength_ *= 2;
        }
        elements_ += 1;
    }
}

void QVWaveformPartials::fold(uint64_t first, const float* samples, uint64_t frames)
{
    if (frames == 0 || !samples)
        return;
    const uint64_t end = first + frames;
    size_t from = 0;
    size_t to = 0;
    std::vector<Chunk> local;
    {
        std::lock_guard lock(mutex_);
        coverLocked(end - 1);
        // The list starts at frame 0, so a predecessor exists. Frames 100 to 199 give from = 1, to
        // = 4.
        auto after = std::upper_bound(chunks_.begin(), chunks_.end(), first,
                                      [](uint64_t f, const Chunk& c) { return f < c.start; });
        from = static_cast<size_t>(after - chunks_.begin()) - 1;
        to = from;
        while (to < chunks_.size() && chunks_[to].start < end)
            ++to;
        local.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(from), chunks_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // The scan runs outside the lock, so that the threads of a load fold at the same time.
    for (Chunk& c : local) {
        const uint64_t a = std::max(first, c.start);
        const uint64_t b = std::min(end, c.start + c.frames);
        c.lo = 1.0f;
        c.hi = 0.0f;
        QVBufferSpanReader::magnitudeRange(samples + 2 * (a - first), b - a, c.lo, c.hi);
    }
    std::lock_guard lock(mutex_);
    // Indices survive another fold growing the vector meanwhile, where iterators might not. Min
    // and max keep what other runs put into a shared chunk.
    for (size_t i = from; i < to; ++i) {
        Chunk& c = chunks_[i];
        const Chunk& l = local[i - from];
        c.lo = std::min(c.lo, l.lo);
        c.hi = std::max(c.hi, l.hi);
    }
    folded_ += frames;
    end_ = std::max(end_, end);
}

void QVWaveformPartials::clear()
{
    std::lock_guard lock(mutex_);
    // The chunks stay because nextStart_ and nextLength_ continue from the list's end.
    for (Chunk& c : chunks_) {
        c.lo = 1.0f;
        c.hi = 0.0f;
    }
    folded_ = 0;
    end_ = 0;
}

uint64_t QVWaveformPartials::framesFolded() const
{
    std::lock_guard lock(mutex_);
    return folded_;
}

uint64_t QVWaveformPartials::endFrame() const
{
    std::lock_guard lock(mutex_);
    return end_;
}

std::vector<QVWaveformPartials::Chunk> QVWaveformPartials::chunksUpTo(uint64_t frames) const
{
    std::lock_guard lock(mutex_);
    std::vector<Chunk> out;
    for (const Chunk& c : chunks_) {
        // 128 frames give two chunks, 129 give three.
        if (c.start >= frames)
            break;
        out.push_back(c);
    }
    return out;
}
