#pragma once
// The operations every audio buffer offers, and the types they share.
//
// A buffer holds one recording: frames of 44100 Hz, 2 interleaved 32-bit float channels
// (8 bytes a frame), addressed by byte offset. Writes and reads take byte offsets; cuts and
// level queries take frame positions; sizes answer in frames. Which thread may call what is
// each buffer's rule (its header); the block buffer keeps its edits to the main thread.

#include "platform/QVAudioFormat.h"

#include <cstdint>

// The stream format of every buffer.
constexpr AudioStreamBasicDescription QVBufferFormat()
{
    return AudioStreamBasicDescription{44100.0, kAudioFormatLinearPCM,
                                       kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
}

// What a read copied. `data` is the caller's destination, or null when a block or memory
// buffer refused the read at once; callers test `bytes`, never `data`.
struct QVBufferReadResult {
    float* data;
    uint64_t frames;  // bytes / 8
    uint64_t bytes;
};

// The first write a buffer could not store whole, if any: it stays until the buffer's owner
// clears it, and while it stands the buffer takes no more writes, so that nothing lands after
// a hole. What was stored before the failure (and `stored` bytes of the failing write, whole
// frames from its start) stays readable.
struct QVWriteFailure {
    int error = 0;        // errno of the failure; 0: every write so far was stored
    uint64_t offset = 0;  // byte offset the failing write was to start at
    uint64_t stored = 0;  // bytes of it that are stored
    bool failed() const { return error != 0; }
};

class QVAudioBufferDelegate {
public:
    virtual ~QVAudioBufferDelegate() = default;
    // Sent once per write, after the bytes are stored and with the buffer's lock released,
    // on the writing thread. `data` is valid only during the call.
    virtual void audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size) = 0;
    virtual void audioBufferDidReadData(void* object) { (void)object; }
};

class QVAudioBufferInterface {
public:
    virtual ~QVAudioBufferInterface() = default;
    virtual AudioStreamBasicDescription format() const = 0;
    virtual void writeData(const void* data, uint64_t offset, uint32_t size) = 0;
    virtual QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) = 0;
    virtual uint64_t bufferSizeInFrames() const = 0;
    virtual uint64_t bufferFillSizeInFrames() const = 0;
    virtual void cutoffBufferAfterPosition(uint64_t frame) = 0;
    virtual void cutoffBufferBeforePosition(uint64_t frame) = 0;
    virtual void reverseBuffer() = 0;
    virtual void setWaypoint() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual double powerAtPosition(uint64_t frame) = 0;
    // How many times the content has been changed other than by a write (a cut, an undo, a
    // redo): a summary checks it around its reads so that no pass mixes two states of the
    // buffer. Changed under the buffer's lock, read from any thread. Buffers that do not
    // count answer 0.
    virtual uint64_t contentEdits() const { return 0; }
    virtual QVAudioBufferDelegate* delegate() const = 0;
    virtual void setDelegate(QVAudioBufferDelegate* delegate) = 0;
    // See QVWriteFailure. Buffers in memory never fail a write. Any thread.
    virtual QVWriteFailure writeFailure() const { return {}; }
};
