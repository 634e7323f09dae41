#pragma once
// Creates an audio file (WAVE, AIFF or CAF with 16-bit PCM, or M4A with AAC) and encodes
// interleaved 32-bit float frames into it. Every call answers with a status. An encoder is
// used by one thread at a time.

#include "platform/QVAudioFileCodecs.h"
#include "platform/QVAudioFileTypes.h"

#include <cstdint>
#include <memory>
#include <string>

class QVAudioFileEncoder final : public QVAudioFileEncoding {
public:
    // The AAC bit rate of M4A files.
    static constexpr int64_t kAACBitRate = 192000;

    // Finishes the file if dispose was not called.
    ~QVAudioFileEncoder() override;
    QVAudioFileEncoder(const QVAudioFileEncoder&) = delete;
    QVAudioFileEncoder& operator=(const QVAudioFileEncoder&) = delete;

    // Creates the file at path (a plain path, never a URL) of fileType with dataFormat:
    // linear PCM, 16-bit signed integer, packed (big-endian for AIFF, little-endian for WAVE,
    // either for CAF), or MPEG-4 AAC for M4A. flags kQVAudioFileFlagsEraseFile replaces an
    // existing file; without it an existing file is an error.
    static OSStatus create(const std::string& path, uint32_t fileType, const AudioStreamBasicDescription& dataFormat,
                           uint32_t flags, std::unique_ptr<QVAudioFileEncoder>& encoder);

    // The frames handed to write: linear PCM, 32-bit float, packed, interleaved, at the file's
    // rate and channel count.
    OSStatus setClientDataFormat(const AudioStreamBasicDescription& format) override;

    // Encodes frames client frames. Samples beyond +-1.0 are clipped. A failing system write
    // is reported by this call or, when the encoder still held the data, by a later one.
    OSStatus write(const float* frames, uint32_t frameCount) override;

    // Encodes what is still buffered, finishes the container and closes the file. Later
    // calls answer kAudioFileNotOpenError.
    OSStatus dispose() override;

private:
    struct State;
    explicit QVAudioFileEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
