#pragma once
// What the three buffers share: the stream format, the buffer's lock, the delegate and the
// fill size, with the interface operations that need nothing else.
//
// Threads: any. format, the sizes and the delegate take no lock.

#include "storage/QVAudioBufferInterface.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class QVAudioBufferBase : public QVAudioBufferInterface {
public:
    QVAudioBufferBase(const QVAudioBufferBase&) = delete;
    QVAudioBufferBase& operator=(const QVAudioBufferBase&) = delete;

    AudioStreamBasicDescription format() const final;
    // Both are the fill size in whole frames.
    uint64_t bufferSizeInFrames() const final;
    uint64_t bufferFillSizeInFrames() const final;
    // bufferLock, held across calls; the buffer's own operations take it themselves.
    void lock() final;
    void unlock() final;
    QVAudioBufferDelegate* delegate() const final;
    void setDelegate(QVAudioBufferDelegate* delegate) final;

protected:
    QVAudioBufferBase() = default;
    ~QVAudioBufferBase() override = default;

    // The byte offset of a frame position, saturating at the last whole frame an offset can name.
    uint64_t bytesOfFrames(uint64_t frames) const;
    // Sends audioBufferDidWriteData to the delegate, if there is one. Called with the lock released.
    void tellDelegateDidWrite(const void* data, uint64_t offset, uint32_t size) const;

    const AudioStreamBasicDescription format_ = QVBufferFormat();
    mutable std::mutex bufferLock;
    // Bytes from the start to the end of the last stored byte. Written under bufferLock.
    std::atomic<uint64_t> bufferFillSize{0};

private:
    std::atomic<QVAudioBufferDelegate*> delegate_{nullptr};
};
