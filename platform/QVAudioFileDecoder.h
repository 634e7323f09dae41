#pragma once
// Decodes any audio file FFmpeg reads and converts it to interleaved 32-bit float frames at
// the rate and channel count the client asks for. Every call answers with a status.
// A decoder is used by one thread at a time.

#include "platform/QVAudioFileCodecs.h"
#include "platform/QVAudioFileTypes.h"

#include <cstdint>
#include <memory>
#include <string>

class QVAudioFileDecoder final : public QVAudioFileDecoding {
public:
    ~QVAudioFileDecoder() override;
    QVAudioFileDecoder(const QVAudioFileDecoder&) = delete;
    QVAudioFileDecoder& operator=(const QVAudioFileDecoder&) = delete;

    // Opens the file at path (a plain path, never a URL). Fails with kAudioFileUnspecifiedError
    // when the file is not audio or nothing in it decodes, kAudioFileFileNotFoundError when there
    // is no such file, kAudioFilePermissionsError when it may not be read.
    static OSStatus open(const std::string& path, std::unique_ptr<QVAudioFileDecoder>& decoder);

    // The data format of the file's audio stream.
    OSStatus fileDataFormat(AudioStreamBasicDescription& format) const override;

    // The frames delivered from now on: linear PCM, 32-bit float, packed, interleaved, one or
    // two channels, any rate. Mono goes to both channels; more channels are mixed down with
    // gains that never take a sum beyond the loudest input. Resampling uses soxr.
    OSStatus setClientDataFormat(const AudioStreamBasicDescription& format) override;

    // The length of the file in frames of its own rate (what the container tells for
    // compressed files, with declared encoder delay and padding left out).
    OSStatus fileLengthFrames(int64_t& frames) const override;

    // The length the file's header states, in frames of its own rate; 0 when it states none
    // (a length estimated from the file's size is no statement). A file cut off in its data
    // states more than it holds.
    int64_t statedLengthFrames() const override;
    // Frames of the file's own rate decoded so far: once read has delivered its last frame,
    // all the file holds.
    int64_t decodedFrames() const override;

    // Reads up to frames client frames into dest; frames becomes the number delivered (0 at
    // the end). A failing system read is reported once, after the frames read before it.
    OSStatus read(float* dest, uint32_t& frames) override;

    // Starts again from the first frame.
    OSStatus seekToStart() override;

    // Spans (QVAudioFileCodecs.h): MP3, AAC-LC (mono or stereo, in M4A or ADTS) and linear PCM
    // only, and only while the client rate is the file's, so that the converter carries no
    // state (no resampler) across a span's first frame. A frame's place is its time stamp
    // counted from the first frame's; a compressed span decoder decodes from
    // kSpanPrerollPackets packets before its first frame (in an MP4 file reading its packets
    // from there on through the sample index this decoder's demuxer built, QVAudioFileSampleIndex.h;
    // elsewhere skipping what lies before without decoding it) and drops what it decoded
    // before its first frame; a linear PCM one seeks to its first frame (PCM carries nothing
    // over from frame to frame). AAC's noise generator is told of by spanDrewNoise
    // (QVAudioFileAacProbe.h); an AAC file whose decode draws noise at the second span's start
    // is not split at all.
    std::vector<int64_t> spanStarts(int count, int64_t minFrames) const override;
    OSStatus openSpan(int64_t first, int64_t end, std::unique_ptr<QVAudioFileDecoding>& span) const override;
    void endSpanAt(int64_t end) override;
    bool spanExact() const override;
    bool spanDrewNoise() override;

private:
    struct State;
    // Whether a decode of the frames [first, first + frames) draws AAC noise.
    bool drawsNoiseAt(int64_t first, int64_t frames) const;
    explicit QVAudioFileDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
