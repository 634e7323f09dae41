/*
 * Walks the chunks of a WAV or CAF file through the caller's read function and works out the frame
 * count that the header claims, without touching the audio. Format fields found on the way are
 * held in locals until the data chunk of a WAV, or the packet table or data chunk of a CAF,
 * settles the answer. A malformed or cut header gives 0 just as a missing statement does, so
 * callers cannot tell these apart.
 */
#include "platform/QVAudioFileStatedLength.h"

#include <cstring>

namespace {

// Chunks looked at before the data chunk; real files have a handful.
constexpr int kMaxChunks = 1000;

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters: 44 AC 00
// 00 gives 0xAC44, or 44100.
uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint64_t le64(const uint8_t* p)
{
    return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32;
}
uint32_t be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t be64(const uint8_t* p)
{
    return uint64_t{be32(p)} << 32 | be32(p + 4);
}

bool readExactly(const QVReadAt& readAt, uint64_t offset, void* buf, size_t n)
{
    return readAt(offset, buf, n) == n;
}

// Counts whole units only: 1003 bytes in units of 4 with 1 frame each give 250. A unit size of 0
// means that no usable format chunk was seen, and the limit on units keeps the product within
// int64_t.
int64_t framesOf(uint64_t bytes, uint64_t bytesPerUnit, uint64_t framesPerUnit)
{
    if (bytesPerUnit == 0 || framesPerUnit == 0)
        return 0;
    const uint64_t units = bytes / bytesPerUnit;
    if (units > static_cast<uint64_t>(INT64_MAX) / framesPerUnit)
        return 0;
    return static_cast<int64_t>(units * framesPerUnit);
}

}  // namespace

int64_t QVStatedWavFrames(const QVReadAt& readAt)
{
    uint8_t head[12];
    if (!readExactly(readAt, 0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0)
        return 0;
    uint64_t ds64Data = 0;
    uint64_t ds64Samples = 0;
    uint16_t formatTag = 0;
    uint16_t blockAlign = 0;
    uint64_t factSamples = 0;
    uint64_t at = 12;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t chunk[8];
        if (!readExactly(readAt, at, chunk, sizeof chunk))
            return 0;
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = at + 8;
        // The 64-bit data size and sample count follow the 8-byte RIFF size, hence offsets 8 and
        // 16.
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 24) {
            uint8_t d[24];
            if (!readExactly(readAt, body, d, sizeof d))
                return 0;
            ds64Data = le64(d + 8);
            ds64Samples = le64(d + 16);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            uint8_t f[16];
            if (!readExactly(readAt, body, f, sizeof f))
                return 0;
            formatTag = le16(f);
            blockAlign = le16(f + 12);
            if (formatTag == 0xFFFE && size >= 26) {
                // Extensible: the real format is the first two bytes of the sub-format GUID.
                uint8_t sub[2];
                if (!readExactly(readAt, body + 24, sub, sizeof sub))
                    return 0;
                formatTag = le16(sub);
            }
        } else if (std::memcmp(chunk, "fact", 4) == 0 && size >= 4) {
            uint8_t n[4];
            if (!readExactly(readAt, body, n, sizeof n))
                return 0;
            factSamples = le32(n);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            uint64_t bytes = size;
            if (rf64 && size == 0xFFFFFFFFu)
                bytes = ds64Data;
            // 0 and all ones are what a writer that cannot go back leaves in the header.
            if (bytes == 0 || bytes == 0xFFFFFFFFu)
                return 0;
            // Tags 1 and 3 are integer and float PCM, where a block is one frame: 176400 bytes in
            // blocks of 4 make 44100 frames. If no fmt chunk came first, the tag is still 0 and
            // the fact count answers.
            const bool pcm = formatTag == 1 || formatTag == 3;
            if (pcm)
                return framesOf(bytes, blockAlign, 1);
            const uint64_t samples = rf64 && factSamples == 0xFFFFFFFFu ? ds64Samples : factSamples;
            return samples <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(samples) : 0;
        }
        // Chunks start at even offsets and the size leaves out the pad byte: a body at 20 of size
        // 5 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return 0;
}

int64_t QVStatedCafFrames(const QVReadAt& readAt)
{
    uint8_t head[8];
    if (!readExactly(readAt, 0, head, sizeof head) || std::memcmp(head, "caff", 4) != 0)
        return 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint64_t at = 8;
    uint64_t dataBytes = 0;
    bool haveData = false;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t chunk[12];
        // Running out of file is no error here: a data chunk already passed can still give the
        // answer below.
        if (!readExactly(readAt, at, chunk, sizeof chunk))
            break;
        const auto size = static_cast<int64_t>(be64(chunk + 4));
        const uint64_t body = at + 12;
        if (std::memcmp(chunk, "desc", 4) == 0 && size >= 32) {
            uint8_t d[32];
            if (!readExactly(readAt, body, d, sizeof d))
                return 0;
            // A sample rate of 8 bytes, then the format identifier and flags of 4 each, come
            // before these two fields.
            bytesPerPacket = be32(d + 16);
            framesPerPacket = be32(d + 20);
        } else if (std::memcmp(chunk, "pakt", 4) == 0 && size >= 24) {
            uint8_t p[24];
            if (!readExactly(readAt, body, p, sizeof p))
                return 0;
            // The packet table overrides a data chunk seen earlier, which is why the walk goes on
            // after the data.
            const auto valid = static_cast<int64_t>(be64(p + 8));
            return valid > 0 ? valid : 0;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // An open size runs to the end of the file: nothing is stated.
            if (size < 4)
                return 0;
            haveData = true;
            dataBytes = static_cast<uint64_t>(size) - 4;  // less the edit count
        }
        // A negative size would move the walk backwards.
        if (size < 0)
            break;
        at = body + static_cast<uint64_t>(size);
    }
    // Packets of a constant size (linear PCM); compressed audio states its length only in
    // the packet table, which may follow the data and so be missing from a cut file.
    return haveData ? framesOf(dataBytes, bytesPerPacket, framesPerPacket) : 0;
}
