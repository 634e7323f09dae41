#include "waveform/QVBufferSpanReader.h"

#include <algorithm>
#include <cmath>

QVBufferSpanReader::QVBufferSpanReader(QVAudioBufferInterface* buffer, uint64_t scratchBytes)
    : buffer_(buffer)
{
    uint64_t bytes = std::min(std::max<uint64_t>(scratchBytes, 8), kSpanBytes);
    bytes = (bytes + 7) & ~uint64_t(7);
    capacity_ = bytes;
    scratch_.reset(new float[bytes / sizeof(float)]);  // not cleared: only fetched bytes are read
}

uint64_t QVBufferSpanReader::bytesAt(uint64_t offset, const float** samples)
{
    if (spanValid_ && offset >= spanStart_ && offset - spanStart_ <= spanBytes_) {
        const uint64_t inSpan = offset - spanStart_;
        if (inSpan < spanBytes_ && inSpan % sizeof(float) == 0) {
            *samples = scratch_.get() + inSpan / sizeof(float);
            return spanBytes_ - inSpan;
        }
        if (inSpan == spanBytes_ && spanShort_)
            return 0;  // the stored audio ended (or met a gap) here when the span was fetched
    }
    if (!buffer_)
        return 0;
    const QVBufferReadResult r = buffer_->readDataInto(scratch_.get(), capacity_, offset);
    spanStart_ = offset;
    spanBytes_ = std::min(r.bytes, capacity_);
    spanShort_ = spanBytes_ < capacity_;
    spanValid_ = true;
    *samples = scratch_.get();
    return spanBytes_;
}

uint64_t QVBufferSpanReader::readPiece(uint64_t offset, uint64_t size, uint32_t bytesPerFrame, float& lo,
                                       float& hi)
{
    uint64_t got = 0;
    while (got < size) {
        const float* s = nullptr;
        const uint64_t avail = bytesAt(offset + got, &s);
        if (avail == 0)
            break;
        const uint64_t take = std::min(avail, size - got);
        magnitudeRange(s, take / bytesPerFrame, lo, hi);
        got += take;
        if (take % bytesPerFrame != 0)
            break;  // a partial frame only ever ends the stored audio
    }
    return got;
}

void QVBufferSpanReader::magnitudeRange(const float* s, uint64_t frames, float& lo, float& hi)
{
    // Eight independent lanes so that the compiler can keep them in vector registers; the
    // minimum and maximum do not depend on the order in which the samples are visited.
    constexpr int kLanes = 8;
    float l[kLanes], h[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        l[k] = lo;
        h[k] = hi;
    }
    uint64_t i = 0;
    for (; i + kLanes <= frames; i += kLanes) {
        const float* p = s + 2 * i;
        for (int k = 0; k < kLanes; ++k) {
            const float v = std::fabs(p[2 * k]);
            l[k] = v < l[k] ? v : l[k];
            h[k] = v > h[k] ? v : h[k];
        }
    }
    float rl = lo, rh = hi;
    for (int k = 0; k < kLanes; ++k) {
        rl = l[k] < rl ? l[k] : rl;
        rh = h[k] > rh ? h[k] : rh;
    }
    for (; i < frames; ++i) {
        const float v = std::fabs(s[2 * i]);
        rl = v < rl ? v : rl;
        rh = v > rh ? v : rh;
    }
    lo = rl;
    hi = rh;
}
