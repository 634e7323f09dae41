#pragma once
// The two ends of an input queue's ring: the step that moves one fragment of captured audio
// from the server into it (the server's thread: no locks, no allocation), and the take that
// makes the timeline from it again (the queue's thread).
//
// The timeline stays whole. A hole (a fragment without data) goes into the ring as silence of
// its length. When the ring is full, the frames that do not fit are lost: the step counts
// them and, once there is room again, publishes one loss record (where in the stream of ring
// bytes the loss sits and how many bytes it spans) into a second ring, before anything that
// followed the loss. The queue's thread puts silence of that length there. After a loss the
// step takes audio again only once half the ring is free, so that two losses lie at least half
// a ring apart (no queue buffer, at most half a ring, holds silence of two losses).
// A fragment that ends inside a frame keeps those bytes for the next one: the ring only ever
// holds whole frames.

#include "platform/QVSpscRing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Frames of up to 32 channels of 32-bit samples.
constexpr uint32_t kQVMaxCaptureFrameBytes = 32 * 4;

struct QVCaptureLoss {
    uint64_t atByte;  // ring write count at which the lost audio stood
    uint64_t bytes;   // whole frames
};

struct QVCaptureState {
    uint32_t bytesPerFrame = 0;
    uint32_t partialBytes = 0;  // the start of a frame that the last fragment cut off
    unsigned char partial[kQVMaxCaptureFrameBytes] = {};
    bool losing = false;        // the ring filled up: frames are counted, not kept
    uint64_t lossAt = 0;
    uint64_t lossBytes = 0;

    explicit QVCaptureState(uint32_t frameBytes = 0) : bytesPerFrame(frameBytes) {}
};

namespace qvcapture_detail {

// Whole frames (bytes a multiple of the frame size; src null for silence) into the ring.
inline void putFrames(QVCaptureState& s, const unsigned char* src, size_t bytes, QVSpscRing& ring, QVSpscRing& losses)
{
    if (bytes == 0)
        return;
    const uint32_t bpf = s.bytesPerFrame;
    size_t room = ring.writable();
    room -= room % bpf;
    if (s.losing) {
        if (room < ring.capacity() / 2 || losses.writable() < sizeof(QVCaptureLoss)) {
            s.lossBytes += bytes;
            return;
        }
        const QVCaptureLoss loss{s.lossAt, s.lossBytes};
        losses.write(&loss, sizeof loss);
        s.losing = false;
        s.lossBytes = 0;
    }
    const size_t fits = std::min(bytes, room);
    ring.write(src, fits);
    if (fits < bytes) {
        s.losing = true;
        s.lossAt = ring.writeCount();
        s.lossBytes = bytes - fits;
    }
}

}  // namespace qvcapture_detail

// Moves one fragment of size bytes (data null for a hole: silence) into the ring; loss
// records go into losses. Single producer of both rings.
inline void qvCaptureFragment(QVCaptureState& s, const void* data, size_t size, QVSpscRing& ring, QVSpscRing& losses)
{
    const uint32_t bpf = s.bytesPerFrame;
    if (bpf == 0 || bpf > kQVMaxCaptureFrameBytes)
        return;
    const auto* src = static_cast<const unsigned char*>(data);
    if (s.partialBytes > 0) {
        const size_t n = std::min<size_t>(size, bpf - s.partialBytes);
        if (src)
            std::memcpy(s.partial + s.partialBytes, src, n);
        else
            std::memset(s.partial + s.partialBytes, 0, n);
        s.partialBytes += static_cast<uint32_t>(n);
        if (src)
            src += n;
        size -= n;
        if (s.partialBytes < bpf)
            return;
        s.partialBytes = 0;
        qvcapture_detail::putFrames(s, s.partial, bpf, ring, losses);
    }
    const size_t whole = size - size % bpf;
    qvcapture_detail::putFrames(s, src, whole, ring, losses);
    const size_t rest = size - whole;
    if (rest > 0) {
        if (src)
            std::memcpy(s.partial, src + whole, rest);
        else
            std::memset(s.partial, 0, rest);
        s.partialBytes = static_cast<uint32_t>(rest);
    }
}

// Audio that the server dropped before it reached the client: bytes (whole frames) of the
// timeline are missing at the ring's present write position. They become a loss like one the
// full ring caused, published the same way (at once joined to a loss still being counted).
inline void qvCaptureDropped(QVCaptureState& s, uint64_t bytes, const QVSpscRing& ring)
{
    if (s.bytesPerFrame == 0)
        return;
    bytes -= bytes % s.bytesPerFrame;
    if (bytes == 0)
        return;
    if (s.losing) {
        s.lossBytes += bytes;
        return;
    }
    s.losing = true;
    s.lossAt = ring.writeCount();
    s.lossBytes = bytes;
}

// The queue's end: silence of a loss still to hand out.
struct QVCaptureReader {
    uint64_t silenceLeft = 0;
};

struct QVCaptureTake {
    size_t bytes = 0;        // handed out, audio and silence
    size_t lostOffset = 0;   // where silence for lost audio begins in them
    size_t lostBytes = 0;    // and how far it reaches (0 for none)
    bool lossBegan = false;  // a new loss started in them (not the rest of an earlier one)
};

// Up to want bytes of the timeline into dest: the ring's audio, with silence wherever audio was
// lost. Stops early when the ring has no more. Single consumer of both rings. Silence of more
// than one loss never meets in one take of at most half the ring (the losses lie further apart).
inline QVCaptureTake qvCaptureTake(QVCaptureReader& r, QVSpscRing& ring, QVSpscRing& losses, unsigned char* dest, size_t want)
{
    QVCaptureTake t;
    while (t.bytes < want) {
        if (r.silenceLeft > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(r.silenceLeft, want - t.bytes));
            std::memset(dest + t.bytes, 0, n);
            // Silence of a second loss close behind (a dropped span right after a full
            // ring) widens the span to cover both.
            if (t.lostBytes == 0)
                t.lostOffset = t.bytes;
            t.lostBytes = t.bytes + n - t.lostOffset;
            t.bytes += n;
            r.silenceLeft -= n;
            continue;
        }
        // The ring first: a loss record is published before the audio that followed the loss,
        // so once that audio is seen here, so is the record.
        const size_t readable = ring.readable();
        QVCaptureLoss loss{};
        const bool lossAhead = losses.peek(&loss, sizeof loss) == sizeof loss;
        if (lossAhead && loss.atByte == ring.readCount()) {
            losses.read(nullptr, sizeof loss);
            r.silenceLeft = loss.bytes;
            t.lossBegan = true;
            continue;
        }
        size_t n = std::min(readable, want - t.bytes);
        if (lossAhead)
            n = std::min<size_t>(n, static_cast<size_t>(loss.atByte - ring.readCount()));
        if (n == 0)
            break;
        ring.read(dest + t.bytes, n);
        t.bytes += n;
    }
    return t;
}
