#pragma once
// The audio-file codecs (over FFmpeg) live in a module of their own, libquon_codecs.so, that is
// loaded on the first open or save: a start of the program does not load FFmpeg and the hundred
// libraries behind it, which would add a third to its start-up time and half to its memory.
// These are the interfaces the module's decoder and encoder implement, the module's entry, and
// the calls that load it and make decoders and encoders through it.
//
// Threads: any. The module is loaded once, by whichever thread asks first, and stays loaded.

#include "platform/QVAudioFileTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Decodes an audio file to interleaved 32-bit float frames (QVAudioFileDecoder.h tells the
// details). Used by one thread at a time.
class QVAudioFileDecoding {
public:
    virtual ~QVAudioFileDecoding() = default;
    virtual OSStatus fileDataFormat(AudioStreamBasicDescription& format) const = 0;
    virtual OSStatus setClientDataFormat(const AudioStreamBasicDescription& format) = 0;
    virtual OSStatus fileLengthFrames(int64_t& frames) const = 0;
    virtual int64_t statedLengthFrames() const = 0;
    virtual int64_t decodedFrames() const = 0;
    virtual OSStatus read(float* dest, uint32_t& frames) = 0;
    virtual OSStatus seekToStart() = 0;

    // Decoding in parallel spans. Positions are client frames of a decode from the first frame.
    // Where up to `count` spans of at least minFrames each start (the first at 0), or nothing
    // when the file cannot be decoded in spans that give exactly what one decode from the start
    // gives. Only on a decoder that has delivered nothing but its first reads.
    virtual std::vector<int64_t> spanStarts(int count, int64_t minFrames) const = 0;
    // A new decoder on the same file that delivers the frames [first, end) (end: INT64_MAX for
    // all to the end), having decoded from far enough before first for every carried state to
    // be the one a decode from the start has there.
    virtual OSStatus openSpan(int64_t first, int64_t end, std::unique_ptr<QVAudioFileDecoding>& span) const = 0;
    // This decoder stops delivering at the frame `end`.
    virtual void endSpanAt(int64_t end) = 0;
    // Once its reads have ended: every frame it delivered sat where a decode from the start
    // puts it (the decoder's time stamps followed each other without a gap), from its span's
    // first frame up to its end (or the file's). False where a packet did not decode, the file
    // ended before the span did, or time stamps were missing.
    virtual bool spanExact() const = 0;
    // Once its reads have ended: whether its decode drew values from a generator whose state
    // runs on from the stream's first frame (AAC's noise substitution). The frames of a span
    // whose decode drew any sit where a decode from the start puts them only if nothing decoded
    // before its first frame drew any either (the generator is then at its start state in
    // both). Finding out decodes probes on this decoder: it delivers nothing after. True when
    // it cannot tell; false for codecs without such state.
    virtual bool spanDrewNoise() = 0;
};

// Encodes interleaved 32-bit float frames into a new audio file (QVAudioFileEncoder.h tells the
// details). Used by one thread at a time; destroying it finishes the file if dispose was not
// called.
class QVAudioFileEncoding {
public:
    virtual ~QVAudioFileEncoding() = default;
    virtual OSStatus setClientDataFormat(const AudioStreamBasicDescription& format) = 0;
    virtual OSStatus write(const float* frames, uint32_t frameCount) = 0;
    virtual OSStatus dispose() = 0;
};

// What the module's entry point returns. A module whose version differs is not used.
struct QVAudioFileCodecTable {
    uint32_t version;
    OSStatus (*openDecoder)(const std::string& path, std::unique_ptr<QVAudioFileDecoding>& decoder);
    OSStatus (*createEncoder)(const std::string& path, uint32_t fileType, const AudioStreamBasicDescription& dataFormat,
                              uint32_t flags, std::unique_ptr<QVAudioFileEncoding>& encoder);
};
inline constexpr uint32_t kQVAudioFileCodecTableVersion = 4;
inline constexpr char kQVAudioFileCodecModule[] = "libquon_codecs.so";
inline constexpr char kQVAudioFileCodecEntry[] = "quonAudioFileCodecs";

// The module is found in the folders the dynamic loader searches for the program (its run path:
// the build tree's lib/, or the installed lib/quon/). When it cannot be loaded, one line on
// standard error says why, every open and save fails with kQVAudioFileCodecsMissing, and
// QVAudioFileCodecsFailure tells why in the dynamic loader's words.

// Starts loading the module on a thread of its own, once, and returns at once. The program calls
// it when its first window is up: loading a hundred libraries takes the dynamic loader's locks
// for tens of milliseconds, which a main thread busy showing a load's progress would feel.
void QVPreloadAudioFileCodecs();

// Why the module could not be loaded (the dynamic loader's message, or what was wrong with
// the module); empty when it is loaded. Loads it if that has not been tried yet.
std::string QVAudioFileCodecsFailure();

// QVAudioFileDecoder::open and QVAudioFileEncoder::create through the module, with their
// statuses; kQVAudioFileCodecsMissing when the module cannot be loaded.
OSStatus QVOpenAudioFileDecoder(const std::string& path, std::unique_ptr<QVAudioFileDecoding>& decoder);
OSStatus QVCreateAudioFileEncoder(const std::string& path, uint32_t fileType,
                                  const AudioStreamBasicDescription& dataFormat, uint32_t flags,
                                  std::unique_ptr<QVAudioFileEncoding>& encoder);
