/*
 * Opens an audio file through a decoder, has it deliver 44100 Hz stereo float frames and hands
 * these out in an owned chunk buffer or in the caller's memory. Both factories go through
 * openFile, and both read calls end in readInto, which also notes the end of the file for
 * endedEarly. Failures of opening and reading pass through check: a quiet reader keeps the first
 * in status_, and later queries consult it. A span reader skips openFile and copies its parent's
 * format fields instead.
 */
#include "audio/QVAudioFileReader.h"

#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileCodecs.h"

#include <algorithm>
#include <new>

namespace {

// The most frames one read can describe: the byte size of the chunk is a 32-bit count.
constexpr uint64_t kMaxFramesPerRead = UINT32_MAX / 8;

} // namespace

std::shared_ptr<QVAudioFileReader> QVAudioFileReader::create(const std::string& path)
{
    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<QVAudioFileReader> reader(new (std::nothrow) QVAudioFileReader);
    if (!reader || !reader->openFile(path))
        return nullptr;
    return reader;
}

std::shared_ptr<QVAudioFileReader> QVAudioFileReader::createQuiet(const std::string& path, OSStatus& status)
{
    status = kAudioNoErr;
    std::shared_ptr<QVAudioFileReader> reader(new (std::nothrow) QVAudioFileReader);
    if (!reader) {
        status = kAudioFileMemFullError;
        return nullptr;
    }
    // Must come before openFile, or a failure to open would be reported instead of kept in
    // status_.
    reader->quiet_ = true;
    if (!reader->openFile(path)) {
        // The fallback ensures that an empty result never comes with a status of success.
        status = reader->status_ != kAudioNoErr ? reader->status_ : kAudioFileUnspecifiedError;
        return nullptr;
    }
    return reader;
}

bool QVAudioFileReader::check(OSStatus status, const char* operation)
{
    if (!quiet_)
        return checkAudioStatus(status, operation, QVAudioActivity::File);
    if (status != kAudioNoErr && status_ == kAudioNoErr)
        status_ = status;
    return status == kAudioNoErr;
}

QVAudioFileReader::~QVAudioFileReader()
{
    if (xafref)
        close();
}

bool QVAudioFileReader::openFile(const std::string& path)
{
    if (!check(QVOpenAudioFileDecoder(path, xafref), "ExtAudioFileOpen"))
        return false;
    if (!check(xafref->fileDataFormat(format_), "kExtAudioFileProperty_FileDataFormat"))
        return false;
    // Taken before format_ is overwritten with the delivered format: promisedFrames and endedEarly
    // need the file's own rate and kind.
    fileSampleRate_ = format_.mSampleRate;
    compressed_ = format_.mFormatID != kAudioFormatLinearPCM;
    format_.mSampleRate = 44100.0;
    format_.mFormatID = kAudioFormatLinearPCM;
    format_.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format_.mBytesPerPacket = 8;
    format_.mFramesPerPacket = 1;
    format_.mBytesPerFrame = 8;
    format_.mChannelsPerFrame = 2;
    format_.mBitsPerChannel = 32;
    return check(xafref->setClientDataFormat(format_), "kExtAudioFileProperty_ClientDataFormat");
}

uint32_t QVAudioFileReader::readFrameChunkWithSize(uint64_t n)
{
    if (n != bufferSize) {
        buffer.reset();
        // Zeroed before allocating, so that after a failed allocation the next call with the same
        // n tries again instead of matching a size that has no buffer.
        bufferSize = 0;
        if (n > 0) {
            buffer.reset(new (std::nothrow) float[n * 2]);
            if (!buffer) {
                check(kAudioFileMemFullError, "ExtAudioFileRead");
                return 0;
            }
        }
        bufferSize = n;
    }
    return readInto(buffer.get(), n);
}

uint32_t QVAudioFileReader::readFramesInto(float* dest, uint64_t n)
{
    return readInto(dest, n);
}

uint32_t QVAudioFileReader::readInto(float* dest, uint64_t n)
{
    if (!xafref || n == 0 || dest == nullptr)
        return 0;
    // At most 536870911 frames, 4294967288 bytes. The end is judged against this capped count, not
    // n, so a capped read is not taken for the end of the file.
    const auto wanted = static_cast<uint32_t>(std::min(n, kMaxFramesPerRead));
    uint32_t frames = wanted;
    if (!check(xafref->read(dest, frames), "ExtAudioFileRead"))
        return 0;
    // The decoder fills all the room it is given until the file ends.
    if (frames < wanted)
        atEnd_ = true;
    return frames;
}

int64_t QVAudioFileReader::promisedFrames() const
{
    if (!xafref || fileSampleRate_ <= 0)
        return 0;
    const int64_t stated = xafref->statedLengthFrames();
    // Adding 0.5 rounds to the nearest frame: 1000 stated frames at 48000 Hz give 918.75, so 919.
    return stated > 0 ? static_cast<int64_t>(static_cast<double>(stated) * 44100.0 / fileSampleRate_ + 0.5) : 0;
}

bool QVAudioFileReader::endedEarly() const
{
    // When the length is a multiple of the read size, one more read is needed first: 8192 frames
    // in reads of 4096 set atEnd_ only on the third, which delivers 0.
    if (!xafref || !atEnd_ || status_ != kAudioNoErr)
        return false;
    const int64_t stated = xafref->statedLengthFrames();
    if (stated <= 0)
        return false;
    // One second in the file's own frames. At 48000 Hz, compressed audio 40000 frames short
    // passes, 50000 short counts as cut off.
    const int64_t allowed = compressed_ ? static_cast<int64_t>(fileSampleRate_) : 0;
    return stated - xafref->decodedFrames() > allowed;
}

int64_t QVAudioFileReader::fileSizeInFrames() const
{
    int64_t frames = 0;
    if (!xafref || xafref->fileLengthFrames(frames) != kAudioNoErr)
        return 0;
    return frames;
}

void QVAudioFileReader::rewind()
{
    // Only the end mark is cleared; a failure kept in status_ survives the rewind.
    atEnd_ = false;
    if (xafref)
        xafref->seekToStart();
}

void QVAudioFileReader::close()
{
    xafref.reset();
}

std::vector<int64_t> QVAudioFileReader::spanStarts(int count, int64_t minFrames) const
{
    if (!xafref || status_ != kAudioNoErr)
        return {};
    return xafref->spanStarts(count, minFrames);
}

std::shared_ptr<QVAudioFileReader> QVAudioFileReader::openSpan(int64_t first, int64_t end, OSStatus& status) const
{
    // Stands as the answer when this reader is already closed.
    status = kAudioParamErr;
    if (!xafref)
        return nullptr;
    std::shared_ptr<QVAudioFileReader> reader(new (std::nothrow) QVAudioFileReader);
    if (!reader) {
        status = kAudioFileMemFullError;
        return nullptr;
    }
    status = xafref->openSpan(first, end, reader->xafref);
    if (status != kAudioNoErr)
        return nullptr;
    reader->quiet_ = true;
    reader->format_ = format_;
    reader->fileSampleRate_ = fileSampleRate_;
    reader->compressed_ = compressed_;
    return reader;
}

void QVAudioFileReader::endSpanAt(int64_t end)
{
    if (xafref)
        xafref->endSpanAt(end);
}

bool QVAudioFileReader::spanExact() const
{
    return xafref && status_ == kAudioNoErr && xafref->spanExact();
}

bool QVAudioFileReader::spanDrewNoise()
{
    // With no decoder or after a kept failure the answer is true, where spanExact says false:
    // neither lets such a span pass for a match.
    return !xafref || status_ != kAudioNoErr || xafref->spanDrewNoise();
}
