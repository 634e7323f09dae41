#pragma once
// Serves a run of consecutive buffer reads out of larger fetches.
//
// The summaries read the buffer front to back in pieces of a fixed size (64 frames after a
// rebuild). Asking the buffer for every piece costs a lock, a block lookup and a file read
// each time, so this reader fetches up to kSpanBytes (256 KB, small enough to stay in the
// core's cache between the copy and the scan) at once and hands out the bytes of that
// span. A piece served from here holds exactly the bytes the buffer would have returned for
// the same read: reads stop only at the fill size or at a gap, and a fetch that comes back
// short marks that end. The scratch area is at most kSpanBytes, whatever the buffer's length.
//
// One reader belongs to one pass on one thread; it is not shared.

#include "storage/QVAudioBufferInterface.h"

#include <cstdint>
#include <memory>
#include <mutex>

class QVBufferSpanReader {
public:
    static constexpr uint64_t kSpanBytes = uint64_t(1) << 18;

    // scratchBytes: how much the pass expects to read; the scratch area is that, rounded up to
    // whole frames, and never more than kSpanBytes. unlockedForFetches, when given, is a lock
    // the caller holds around its use of the reader: every fetch from the buffer lets go of it
    // and takes it again, so that a file read the disk holds up holds up no one waiting for it.
    QVBufferSpanReader(QVAudioBufferInterface* buffer, uint64_t scratchBytes, std::mutex* unlockedForFetches = nullptr);
    QVBufferSpanReader(const QVBufferSpanReader&) = delete;
    QVBufferSpanReader& operator=(const QVBufferSpanReader&) = delete;

    // The stored bytes from offset on that are in hand (fetching when needed), and where they
    // are; 0 when the buffer holds nothing at offset.
    uint64_t bytesAt(uint64_t offset, const float** samples);

    // One read of at most size bytes at offset, as the buffer would answer it, fed part by part
    // into the running magnitude range lo/hi. Returns the bytes read.
    uint64_t readPiece(uint64_t offset, uint64_t size, uint32_t bytesPerFrame, float& lo, float& hi);

    // Folds the magnitudes of the first-channel samples s[0], s[2], s[4], ... (one per frame,
    // `frames` of them) into lo (smallest) and hi (largest). A NaN sample changes neither.
    static void magnitudeRange(const float* s, uint64_t frames, float& lo, float& hi);

private:
    QVAudioBufferInterface* buffer_;
    std::mutex* unlockedForFetches_;
    uint64_t capacity_;
    std::unique_ptr<float[]> scratch_;
    uint64_t spanStart_ = 0;
    uint64_t spanBytes_ = 0;
    bool spanShort_ = false;
    bool spanValid_ = false;
};
