#pragma once
// Internal to the audio-file layer: FFmpeg I/O on a file descriptor we opened ourselves, so
// that a path is only ever a path (never a protocol or URL) and containers cannot make the
// demuxer open further files or addresses. One thread at a time, that of the decoder or
// encoder that owns it.

#include "platform/QVAudioFileTypes.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

// An AVIOContext over a file descriptor. Owns the descriptor.
class QVAudioFileIO {
public:
    QVAudioFileIO() = default;
    ~QVAudioFileIO();
    QVAudioFileIO(const QVAudioFileIO&) = delete;
    QVAudioFileIO& operator=(const QVAudioFileIO&) = delete;

    // Opens a regular file for reading. A folder or anything but a regular file is not audio.
    OSStatus openForReading(const std::string& path);
    // Creates (or, with erase, truncates) a file for writing.
    OSStatus openForWriting(const std::string& path, bool erase);

    AVIOContext* context() const { return context_; }
    // Reads up to n bytes at offset without moving the context's position (a file opened for
    // reading); the number read, short at the end of the file or on a failure.
    size_t readAt(uint64_t offset, void* buf, size_t n) const;
    // The status of the first failed system read or write, 0 if none failed.
    OSStatus ioStatus() const { return ioStatus_; }
    // While held, a failed write still counts in ioStatus but looks successful to FFmpeg, so
    // that a container header that meets a full disk is reported by the first data write.
    void setHoldWriteErrors(bool hold) { holdWriteErrors_ = hold; }
    // Flushes buffered output; returns the write status.
    OSStatus flush();
    // Closes the descriptor (after a flush when writing); returns the first I/O failure.
    OSStatus close();

private:
    OSStatus makeContext(bool writable);
    static int readPacket(void* opaque, uint8_t* buf, int size);
    static int writePacket(void* opaque, uint8_t* buf, int size);  // FFmpeg 5 passes a non-const buffer
    static int64_t seek(void* opaque, int64_t offset, int whence);

    int fd_ = -1;
    bool writable_ = false;
    bool holdWriteErrors_ = false;
    AVIOContext* context_ = nullptr;
    OSStatus ioStatus_ = kAudioNoErr;
};

// Installed as a format context's io_open: refuses every nested open (playlists, external
// references), so a file is read from itself only.
int QVAudioFileRefuseNestedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

// Sets FFmpeg up once for the process: its log level (errors only, or what QUON_FFMPEG_LOG
// says: verbose or quiet), and the largest single allocation it may make,
// kQVMaxFFmpegAllocation.
void QVAudioFileSetUpFFmpeg();

// FFmpeg sizes some tables from counts in a file's header before it reads them: a damaged
// MP4 file of a kilobyte asks for a gigabyte. The largest table a real file of ours needs is
// the sample index of a long M4A file, about 10 MB an hour of AAC when saving and 7 MB when
// opening, so this leaves room for two days of audio.
inline constexpr size_t kQVMaxFFmpegAllocation = size_t{512} << 20;
