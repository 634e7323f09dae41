/*
 * Stores audio in one heap block, described by a capacity (the bytes that may be used) and a fill
 * size (where the audio ends). Writes grow the block and raise the fill size, cuts lower the
 * capacity, and the saved copy carries its own pair of sizes so that undo can exchange everything
 * at once. The methods here replace the block or its contents only under bufferLock; the sizes are
 * atomic, so they can also be read without it.
 */
#include "storage/QVAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Ten seconds of audio.
uint64_t initialCapacity(const AudioStreamBasicDescription& f)
{
    return static_cast<uint64_t>(f.mBytesPerFrame * f.mSampleRate * 10.0);
}

}  // namespace

std::shared_ptr<QVAudioBuffer> QVAudioBuffer::create()
{
    try {
        // make_shared could not reach the private constructor. If the allocation below fails, the
        // destructor runs with null pointers, which free accepts.
        std::shared_ptr<QVAudioBuffer> buffer(new QVAudioBuffer());
        const uint64_t capacity = initialCapacity(buffer->format_);
        buffer->sampleBuffer = static_cast<uint8_t*>(std::calloc(capacity, 1));
        if (!buffer->sampleBuffer)
            return nullptr;
        buffer->bufferCapacity = capacity;
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

QVAudioBuffer::~QVAudioBuffer()
{
    std::free(sampleBuffer);
    std::free(tmpBuffer);
}

void QVAudioBuffer::writeData(const void* data, uint64_t offset, uint32_t size)
{
    {
        std::lock_guard guard(bufferLock);
        const uint64_t end = offset + size;
        if (end < offset)
            return;  // the end lies past what any address can name: nothing is stored
        uint64_t capacity = bufferCapacity.load(std::memory_order_relaxed);
        if (end >= capacity) {
            // The capacity has to end up above the end, not equal to it: a write that ends at
            // exactly 3,528,000 bytes grows the area from that size to 5,292,000.
            while (capacity <= end) {
                // From a capacity of 0 or 1 (left by a cut after frame 0) half of it adds
                // nothing, so growth starts again from ten seconds.
                const uint64_t next = capacity < 2 ? initialCapacity(format_) : capacity + capacity / 2;
                // A sum too large for 64 bits wraps round to a smaller number, which this test
                // catches.
                if (next <= capacity)
                    return;  // cannot grow that far
                capacity = next;
            }
            void* grown = std::realloc(sampleBuffer, capacity);
            if (!grown)
                return;  // out of memory: the write is dropped, the old contents stay
            sampleBuffer = static_cast<uint8_t*>(grown);
            bufferCapacity.store(capacity, std::memory_order_relaxed);
        }
        if (size > 0)
            std::memcpy(sampleBuffer + offset, data, size);
        if (end > bufferFillSize.load(std::memory_order_relaxed))
            bufferFillSize.store(end, std::memory_order_relaxed);
    }
    // The returns above leave the whole method, so a dropped write is not announced, while a
    // stored one of size 0 is. With the lock released, a slow delegate does not hold up other
    // threads.
    tellDelegateDidWrite(data, offset, size);
}

QVBufferReadResult QVAudioBuffer::readDataInto(void* dest, uint64_t size, uint64_t offset)
{
    const uint64_t fill = bufferFillSize.load(std::memory_order_relaxed);
    // Tested before locking, so a read with nothing to fetch does not wait for a writer.
    if (fill == 0 || fill <= offset)
        return QVBufferReadResult{nullptr, 0, 0};
    std::lock_guard guard(bufferLock);
    const uint64_t now = bufferFillSize.load(std::memory_order_relaxed);  // a cut may have run meanwhile
    uint64_t n = 0;
    // size is compared with what is left because offset + size could overflow. With a fill size of
    // 100, offset 80 and size 50, n is 20, reported as 2 whole frames of 8 bytes.
    if (offset < now)
        n = size < now - offset ? size : now - offset;
    if (n > 0)
        std::memcpy(dest, sampleBuffer + offset, n);
    // If a cut has just removed the range, dest comes back with 0 frames and 0 bytes, so callers
    // must go by the counts and not by the pointer.
    return QVBufferReadResult{static_cast<float*>(dest), n / format_.mBytesPerFrame, n};
}

QVBufferReadResult QVAudioBuffer::readDataIntoNoCache(void* dest, uint64_t size, uint64_t offset)
{
    return readDataInto(dest, size, offset);
}

uint64_t QVAudioBuffer::bufferCapacityInFrames() const
{
    return bufferCapacity.load(std::memory_order_relaxed) / format_.mBytesPerFrame;
}

void QVAudioBuffer::cutoffBufferAfterPosition(uint64_t frame)
{
    const uint64_t size = bytesOfFrames(frame);
    std::lock_guard guard(bufferLock);
    if (size > bufferCapacity.load(std::memory_order_relaxed))
        return;
    // Never shrinks below one byte, so the area stays allocated.
    if (void* shrunk = std::realloc(sampleBuffer, std::max<uint64_t>(size, 1)))
        sampleBuffer = static_cast<uint8_t*>(shrunk);
    // Holds even when realloc could not shrink: the old, larger block then stays in use and the
    // smaller capacity fits inside it.
    bufferCapacity.store(size, std::memory_order_relaxed);
    bufferFillSize.store(size, std::memory_order_relaxed);
}

void QVAudioBuffer::cutoffBufferBeforePosition(uint64_t frame)
{
    const uint64_t b = bytesOfFrames(frame);
    std::lock_guard guard(bufferLock);
    const uint64_t capacity = bufferCapacity.load(std::memory_order_relaxed);
    if (b >= capacity)
        return;
    bufferCapacity.store(capacity - b, std::memory_order_relaxed);
    // memmove, because the two ranges can overlap. With capacity 100, fill size 60 and b 40, 60
    // bytes move and the fill size becomes 20. The block is not reallocated, so it stays larger
    // than the capacity says.
    std::memmove(sampleBuffer, sampleBuffer + b, capacity - b);
    // A position past the fill size leaves nothing, rather than a fill size wrapped below 0.
    const uint64_t fill = bufferFillSize.load(std::memory_order_relaxed);
    bufferFillSize.store(fill > b ? fill - b : 0, std::memory_order_relaxed);
}

void QVAudioBuffer::reverseBuffer()
{
    if (bufferFillSize.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard guard(bufferLock);
    // Whole 32-bit samples only; a trailing partial sample stays where it is.
    const uint64_t n = bufferFillSize.load(std::memory_order_relaxed) / 4;
    // j is one past the upper sample, so nothing goes below 0 when n is 0. With n = 5, samples 0
    // and 4 change places, then 1 and 3, and 2 stays.
    for (uint64_t i = 0, j = n; i + 1 < j; ++i, --j) {
        uint32_t a, b;
        std::memcpy(&a, sampleBuffer + 4 * i, 4);
        std::memcpy(&b, sampleBuffer + 4 * (j - 1), 4);
        std::memcpy(sampleBuffer + 4 * i, &b, 4);
        std::memcpy(sampleBuffer + 4 * (j - 1), &a, 4);
    }
}

void QVAudioBuffer::setWaypoint()
{
    std::lock_guard guard(bufferLock);
    // Freed first, so the old and the new copy never take memory together. If the allocation then
    // fails, the old copy is gone too and undo does nothing.
    std::free(tmpBuffer);
    tmpBuffer = nullptr;
    const uint64_t capacity = bufferCapacity.load(std::memory_order_relaxed);
    tmpBuffer = static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(capacity, 1)));
    if (!tmpBuffer)
        return;  // out of memory: no saved copy
    // Copies the whole capacity and not just the filled part, since undo makes this block the
    // area, together with that capacity.
    std::memcpy(tmpBuffer, sampleBuffer, capacity);
    tmpBufferFillSize = bufferFillSize.load(std::memory_order_relaxed);
    tmpBufferCapacity = capacity;
}

void QVAudioBuffer::undo()
{
    std::lock_guard guard(bufferLock);
    if (!tmpBuffer)
        return;
    // Block, fill size and capacity must change hands together, as the sizes describe only their
    // own block. A second call swaps them back, which is why redo can simply call undo.
    std::swap(sampleBuffer, tmpBuffer);
    const uint64_t fill = bufferFillSize.load(std::memory_order_relaxed);
    bufferFillSize.store(tmpBufferFillSize, std::memory_order_relaxed);
    tmpBufferFillSize = fill;
    const uint64_t capacity = bufferCapacity.load(std::memory_order_relaxed);
    bufferCapacity.store(tmpBufferCapacity, std::memory_order_relaxed);
    tmpBufferCapacity = capacity;
}

void QVAudioBuffer::redo()
{
    undo();
}

double QVAudioBuffer::powerAtPosition(uint64_t sampleIndex)
{
    std::lock_guard guard(bufferLock);
    const uint64_t samples = bufferFillSize.load(std::memory_order_relaxed) / 4;
    // The first test is needed for the largest possible index, where sampleIndex + 1 wraps to 0
    // and would pass the second.
    if (sampleIndex >= samples || sampleIndex + 1 >= samples)
        return 1.0;
    float s[2];
    std::memcpy(s, sampleBuffer + 4 * sampleIndex, sizeof s);
    return (std::fabs(static_cast<double>(s[0])) + std::fabs(static_cast<double>(s[1]))) * 0.5;
}

float* QVAudioBuffer::exposeBuffer()
{
    return reinterpret_cast<float*>(sampleBuffer);
}

uint64_t QVAudioBuffer::framesToPlay() const
{
    return framesToPlay_.load(std::memory_order_relaxed);
}

void QVAudioBuffer::setFramesToPlay(uint64_t frames)
{
    // The number is kept as given; it is not checked against the stored audio.
    framesToPlay_.store(frames, std::memory_order_relaxed);
}
