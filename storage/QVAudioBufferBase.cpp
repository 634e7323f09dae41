/*
 * Keeps a buffer's fill size and delegate in atomics, so size and delegate queries never wait for
 * the mutex that lock and unlock expose.
 */
#include "storage/QVAudioBufferBase.h"

#include <limits>

AudioStreamBasicDescription QVAudioBufferBase::format() const
{
    return format_;
}

uint64_t QVAudioBufferBase::bufferSizeInFrames() const
{
    return bufferFillSize.load(std::memory_order_relaxed) / format_.mBytesPerFrame;
}

uint64_t QVAudioBufferBase::bufferFillSizeInFrames() const
{
    return bufferFillSize.load(std::memory_order_relaxed) / format_.mBytesPerFrame;
}

void QVAudioBufferBase::lock()
{
    bufferLock.lock();
}

void QVAudioBufferBase::unlock()
{
    bufferLock.unlock();
}

QVAudioBufferDelegate* QVAudioBufferBase::delegate() const
{
    return delegate_.load(std::memory_order_acquire);
}

void QVAudioBufferBase::setDelegate(QVAudioBufferDelegate* delegate)
{
    delegate_.store(delegate, std::memory_order_release);
}

uint64_t QVAudioBufferBase::bytesOfFrames(uint64_t frames) const
{
    const uint64_t bpf = format_.mBytesPerFrame;
    // Dividing first avoids the wrap: at 8 bytes a frame, frame 2^61 would multiply to 0, and a
    // cut after it would drop everything; it yields 2^64 - 8 instead.
    if (frames > std::numeric_limits<uint64_t>::max() / bpf)
        return std::numeric_limits<uint64_t>::max() / bpf * bpf;
    return frames * bpf;
}

void QVAudioBufferBase::tellDelegateDidWrite(const void* data, uint64_t offset, uint32_t size) const
{
    // Loaded once, so the null test and the call use the same pointer even if setDelegate runs
    // between them.
    if (QVAudioBufferDelegate* d = delegate_.load(std::memory_order_acquire))
        d->audioBufferDidWriteData(data, offset, size);
}
