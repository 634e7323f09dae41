#include "waveform/QVBufferSpanReader.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

QVBufferSpanReader::QVBufferSpanReader(QVAudioBufferInterface* buffer, uint64_t scratchBytes,
                                       std::mutex* unlockedForFetches)
    : buffer_(buffer), unlockedForFetches_(unlockedForFetches)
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
    if (unlockedForFetches_)
        unlockedForFetches_->unlock();
    const QVBufferReadResult r = buffer_->readDataInto(scratch_.get(), capacity_, offset);
    if (unlockedForFetches_)
        unlockedForFetches_->lock();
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
    float rl = lo, rh = hi;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Four frames at a time: two loads of two frames each, their first-channel samples
    // gathered into one register. min_ps(v, l) is "v < l ? v : l" lane by lane, and max_ps(v, h)
    // is "v > h ? v : h", so a NaN sample leaves both as the scalar loop below would.
    if (frames >= 8) {
        const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 l0 = _mm_set1_ps(rl), l1 = l0, h0 = _mm_set1_ps(rh), h1 = h0;
        for (; i + 8 <= frames; i += 8) {
            const float* p = s + 2 * i;
            const __m128 a = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 b = _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 va = _mm_and_ps(a, mask), vb = _mm_and_ps(b, mask);
            l0 = _mm_min_ps(va, l0);
            h0 = _mm_max_ps(va, h0);
            l1 = _mm_min_ps(vb, l1);
            h1 = _mm_max_ps(vb, h1);
        }
        alignas(16) float ls[8], hs[8];
        _mm_store_ps(ls, l0);
        _mm_store_ps(ls + 4, l1);
        _mm_store_ps(hs, h0);
        _mm_store_ps(hs + 4, h1);
        for (int k = 0; k < 8; ++k) {
            rl = ls[k] < rl ? ls[k] : rl;
            rh = hs[k] > rh ? hs[k] : rh;
        }
    }
#endif
    for (; i < frames; ++i) {
        const float v = std::fabs(s[2 * i]);
        rl = v < rl ? v : rl;
        rh = v > rh ? v : rh;
    }
    lo = rl;
    hi = rh;
}
