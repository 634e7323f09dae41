#pragma once
// An audio buffer that keeps all samples in one growable memory area, addressed directly by
// byte offset. It is the only buffer that can reverse its audio; it keeps one saved copy that
// undo and redo swap with the current contents.
//
// Threads: any; every operation that touches the area takes bufferLock itself.

#include "storage/QVAudioBufferBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QVAudioBuffer final : public QVAudioBufferBase {
public:
    // An empty buffer with room for 10 seconds (3,528,000 bytes, zero-filled); empty when
    // that memory cannot be had.
    static std::shared_ptr<QVAudioBuffer> create();
    ~QVAudioBuffer() override;
    QVAudioBuffer(const QVAudioBuffer&) = delete;
    QVAudioBuffer& operator=(const QVAudioBuffer&) = delete;

    // Grows the area by half its capacity until the write fits (bytes added that way are not
    // cleared), copies the bytes, then tells the delegate with the lock released.
    void writeData(const void* data, uint64_t offset, uint32_t size) override;
    // Copies up to size bytes from offset, stopping at the fill size; refused (null, 0, 0) on
    // an empty buffer or at or beyond the fill size.
    QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) override;
    QVBufferReadResult readDataIntoNoCache(void* dest, uint64_t size, uint64_t offset);
    uint64_t bufferCapacityInFrames() const;
    // Shrinks the area to the position; a position past the capacity changes nothing.
    void cutoffBufferAfterPosition(uint64_t frame) override;
    // Moves what follows the position to the front; a position at or past the capacity
    // changes nothing.
    void cutoffBufferBeforePosition(uint64_t frame) override;
    // Reverses the order of the stored 32-bit samples: time runs backwards and the two
    // channels of each frame change places. The delegate is not told.
    void reverseBuffer() override;
    // Replaces the saved copy by a copy of the current area.
    void setWaypoint() override;
    // undo and redo both swap the current contents with the saved copy; without one they do
    // nothing.
    void undo() override;
    void redo() override;
    // (|s[p]| + |s[p + 1]|) / 2 of the samples s at sample index p (not a frame); 1.0 when
    // p + 1 is not a stored sample.
    double powerAtPosition(uint64_t sampleIndex) override;

    // The first sample. Valid until the next write that grows the area, cut, undo or redo;
    // use it only while no other thread writes, cuts or swaps.
    float* exposeBuffer();
    uint64_t framesToPlay() const;
    void setFramesToPlay(uint64_t frames);

private:
    QVAudioBuffer() = default;

    uint8_t* sampleBuffer = nullptr;  // malloc'ed, never smaller than 1 byte
    std::atomic<uint64_t> bufferCapacity{0};
    uint8_t* tmpBuffer = nullptr;
    uint64_t tmpBufferFillSize = 0;
    uint64_t tmpBufferCapacity = 0;
    std::atomic<uint64_t> framesToPlay_{0};
};
