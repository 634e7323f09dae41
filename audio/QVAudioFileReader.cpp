#include "audio/QVAudioFileReader.h"

#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileDecoder.h"

#include <algorithm>
#include <new>

namespace {

AudioStreamBasicDescription toStreamDescription(const QVAudioFileDataFormat& f)
{
    return AudioStreamBasicDescription{f.sampleRate,     f.formatID,         f.formatFlags,
                                       f.bytesPerPacket, f.framesPerPacket,  f.bytesPerFrame,
                                       f.channelsPerFrame, f.bitsPerChannel, f.reserved};
}

QVAudioFileDataFormat toDataFormat(const AudioStreamBasicDescription& d)
{
    return QVAudioFileDataFormat{d.mSampleRate,     d.mFormatID,         d.mFormatFlags,
                                 d.mBytesPerPacket, d.mFramesPerPacket,  d.mBytesPerFrame,
                                 d.mChannelsPerFrame, d.mBitsPerChannel, d.mReserved};
}

// The most frames one read can describe: the byte size of the chunk is a 32-bit count.
constexpr uint64_t kMaxFramesPerRead = UINT32_MAX / 8;

} // namespace

std::shared_ptr<QVAudioFileReader> QVAudioFileReader::create(const std::string& path)
{
    std::shared_ptr<QVAudioFileReader> reader(new (std::nothrow) QVAudioFileReader);
    if (!reader || !reader->openFile(path))
        return nullptr;
    return reader;
}

QVAudioFileReader::~QVAudioFileReader()
{
    if (xafref)
        close();
}

bool QVAudioFileReader::openFile(const std::string& path)
{
    if (!checkAudioStatus(QVAudioFileDecoder::open(path, xafref), "ExtAudioFileOpen"))
        return false;
    QVAudioFileDataFormat fileFormat;
    if (!checkAudioStatus(xafref->fileDataFormat(fileFormat), "kExtAudioFileProperty_FileDataFormat"))
        return false;
    format_ = toStreamDescription(fileFormat);
    format_.mSampleRate = 44100.0;
    format_.mFormatID = kQVAudioFormatLinearPCM;
    format_.mFormatFlags = kQVAudioFormatFlagIsFloat | kQVAudioFormatFlagIsPacked;
    format_.mBytesPerPacket = 8;
    format_.mFramesPerPacket = 1;
    format_.mBytesPerFrame = 8;
    format_.mChannelsPerFrame = 2;
    format_.mBitsPerChannel = 32;
    return checkAudioStatus(xafref->setClientDataFormat(toDataFormat(format_)), "kExtAudioFileProperty_ClientDataFormat");
}

uint32_t QVAudioFileReader::readFrameChunkWithSize(uint64_t n)
{
    if (n != bufferSize) {
        buffer.reset();
        bufferSize = 0;
        if (n > 0) {
            buffer.reset(new (std::nothrow) float[n * 2]);
            if (!buffer) {
                checkAudioStatus(kAudioFileMemFullError, "ExtAudioFileRead");
                return 0;
            }
        }
        bufferSize = n;
    }
    if (!xafref || n == 0)
        return 0;
    auto frames = static_cast<uint32_t>(std::min(n, kMaxFramesPerRead));
    if (!checkAudioStatus(xafref->read(buffer.get(), frames), "ExtAudioFileRead"))
        return 0;
    return frames;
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
    if (xafref)
        xafref->seekToStart();
}

void QVAudioFileReader::close()
{
    xafref.reset();
}
