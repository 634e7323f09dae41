/*
 * Encodes 44100 Hz stereo float frames into a WAVE, AIFF, CAF or M4A file, chosen by number. Both
 * factories run openFile, which looks the number up in outputChoice, creates the encoder and tells
 * it the layout of the incoming frames; sinkData then feeds it and close disposes of it. A failed
 * write or disposal sets writeFailed_ for good, so the result of close speaks for all the writes
 * before it.
 */
#include "audio/QVAudioFileWriter.h"

#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileCodecs.h"

#include <algorithm>
#include <new>

namespace {

// The container and the format stored inside it, as opposed to format_, which describes the frames
// handed to sinkData.
struct OutputChoice {
    uint32_t fileType;
    AudioStreamBasicDescription dataFormat;
};

// Fills choice only when it returns true; an unknown number leaves it untouched.
bool outputChoice(int32_t outputFormat, OutputChoice& choice)
{
    constexpr uint32_t pcmFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    switch (outputFormat) {
    case 0:
        // 16-bit stereo: 2 channels of 2 bytes make 4 bytes per frame, with one frame per packet.
        choice = {kQVAudioFileWAVEType, {44100.0, kAudioFormatLinearPCM, pcmFlags, 4, 1, 4, 2, 16, 0}};
        return true;
    case 1:
        // AIFF stores its samples big-endian, hence the extra flag.
        choice = {kQVAudioFileAIFFType,
                  {44100.0, kAudioFormatLinearPCM, pcmFlags | kAudioFormatFlagIsBigEndian, 4, 1, 4, 2, 16, 0}};
        return true;
    case 2:
        choice = {kQVAudioFileCAFType, {44100.0, kAudioFormatLinearPCM, pcmFlags, 4, 1, 4, 2, 16, 0}};
        return true;
    case 3:
        // An AAC packet holds 1024 frames but varies in bytes, so the byte and bit sizes stay 0.
        choice = {kQVAudioFileM4AType, {44100.0, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 2, 0, 0}};
        return true;
    default:
        return false;
    }
}

// Frames per call into the encoder: its count is 32 bits.
constexpr uint64_t kMaxFramesPerWrite = UINT32_MAX / 8;

} // namespace

std::shared_ptr<QVAudioFileWriter> QVAudioFileWriter::create(const std::string& path, int32_t outputFormat)
{
    std::shared_ptr<QVAudioFileWriter> writer(new (std::nothrow) QVAudioFileWriter);
    if (!writer)
        return nullptr;
    writer->setFileName(path);
    // openFile reads outputFormat_, so it has to be set first.
    writer->outputFormat_ = outputFormat;
    if (!writer->openFile(writer->fileName()))
        return nullptr;
    return writer;
}

std::shared_ptr<QVAudioFileWriter> QVAudioFileWriter::createQuiet(const std::string& path, int32_t outputFormat,
                                                                  OSStatus& status)
{
    status = kAudioNoErr;
    std::shared_ptr<QVAudioFileWriter> writer(new (std::nothrow) QVAudioFileWriter);
    if (!writer) {
        status = kAudioFileMemFullError;
        return nullptr;
    }
    writer->quiet_ = true;
    writer->setFileName(path);
    writer->outputFormat_ = outputFormat;
    if (!writer->openFile(writer->fileName())) {
        status = writer->status_ != kAudioNoErr ? writer->status_ : kAudioFileUnspecifiedError;
        return nullptr;
    }
    return writer;
}

bool QVAudioFileWriter::check(OSStatus status, const char* operation)
{
    if (!quiet_)
        return checkAudioStatus(status, operation, QVAudioActivity::File);
    // Later failures do not replace the first, which is the one createQuiet passes on.
    if (status != kAudioNoErr && status_ == kAudioNoErr)
        status_ = status;
    return status == kAudioNoErr;
}

// The result of close is dropped here; a caller who needs to know whether the file is complete
// calls close first.
QVAudioFileWriter::~QVAudioFileWriter()
{
    if (xafref)
        close();
}

bool QVAudioFileWriter::openFile(const std::string& path)
{
    OutputChoice choice{};
    if (!outputChoice(outputFormat_, choice)) {
        // An unknown number fails before the encoder is created with its erase flag, so nothing at
        // the path is touched.
        check(kAudioFileUnsupportedFileTypeError, "ExtAudioFileOpen");
        return false;
    }
    if (!check(QVCreateAudioFileEncoder(path, choice.fileType, choice.dataFormat, kQVAudioFileFlagsEraseFile, xafref),
                          "ExtAudioFileOpen"))
        return false;
    format_ = AudioStreamBasicDescription{};
    format_.mSampleRate = 44100.0;
    format_.mFormatID = kAudioFormatLinearPCM;
    format_.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format_.mBitsPerChannel = 32;
    format_.mChannelsPerFrame = 2;
    format_.mBytesPerFrame = 32 / 8 * 2;
    format_.mBytesPerPacket = 8;
    format_.mFramesPerPacket = 1;
    if (!check(xafref->setClientDataFormat(format_), "kExtAudioFileProperty_ClientDataFormat")) {
        // Without an encoder the destructor skips close, so the abandoned file causes no second
        // failure message.
        xafref.reset();
        return false;
    }
    return true;
}

uint64_t QVAudioFileWriter::sinkData(const void* data, uint64_t size)
{
    if (size == 0 || !xafref)
        return 0;
    // Only whole 8-byte frames are taken: of 20 bytes, 16 are written and 16 returned, leaving the
    // last 4 to the caller.
    size -= size % 8;
    if (size == 0)
        return 0;
    const auto* frames = static_cast<const float*>(data);
    uint64_t left = size / 8;
    while (left > 0) {
        const auto n = static_cast<uint32_t>(std::min(left, kMaxFramesPerWrite));
        if (!check(xafref->write(frames, n), "file write")) {
            writeFailed_ = true;
            // Returns 0 even if earlier pieces of this call were written, so the result is not a
            // count of what reached the file.
            return 0;
        }
        frames += static_cast<size_t>(n) * 2;
        left -= n;
    }
    return size;
}

bool QVAudioFileWriter::close()
{
    // A repeated close does nothing and gives the same answer again.
    if (!xafref)
        return !writeFailed_;
    const OSStatus status = xafref->dispose();
    xafref.reset();
    // A write failure already reported by sinkData is not reported twice.
    if (status != kAudioNoErr && !writeFailed_)
        check(status, "file write");
    if (status != kAudioNoErr)
        writeFailed_ = true;
    return !writeFailed_;
}

std::string QVAudioFileWriter::fileName() const
{
    // Loaded once, so the null test and the copy see the same string even if setFileName stores
    // another in between.
    const auto name = fileName_.load();
    return name ? *name : std::string();
}

void QVAudioFileWriter::setFileName(const std::string& name)
{
    // Stores a new string rather than editing the old one, so a pointer loaded earlier keeps its
    // text. An encoder already open is not affected.
    fileName_.store(std::make_shared<const std::string>(name));
}
