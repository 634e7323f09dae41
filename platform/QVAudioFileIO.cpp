/*
 * Connects FFmpeg's buffered I/O to a plain file descriptor through three static callbacks, which
 * get the owning object back through the opaque pointer. Either open method obtains the descriptor
 * and then lets makeContext build the buffer and the context on top of it. The first failed system
 * read or write is kept in ioStatus_, and flush and close hand it back, so a caller learns the
 * system's reason and not just FFmpeg's code.
 */
#include "platform/QVAudioFileIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kIOBufferSize = 256 * 1024;
}

QVAudioFileIO::~QVAudioFileIO()
{
    // The status is lost here; a writer that must know whether its last bytes arrived calls close
    // itself first.
    close();
}

OSStatus QVAudioFileIO::openForReading(const std::string& path)
{
    if (path.empty())
        return kAudioFileFileNotFoundError;
    // O_NONBLOCK keeps the open of a pipe without a writer from waiting. The file's type is
    // checked afterwards on the descriptor, so it is the opened file that is judged, whatever
    // happens to the path.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return QVAudioFileStatusForErrno(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // close makes system calls that may overwrite errno, so it is saved first.
        const int error = errno;
        close();
        return QVAudioFileStatusForErrno(error);
    }
    // Folders, pipes and devices are not audio files; a pipe or terminal could also block forever.
    if (!S_ISREG(st.st_mode)) {
        close();
        return kAudioFileUnspecifiedError;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return makeContext(false);
}

OSStatus QVAudioFileIO::openForWriting(const std::string& path, bool erase)
{
    if (path.empty())
        return kAudioFileFileNotFoundError;
    // O_EXCL makes an existing path fail with EEXIST, which the errno table turns into
    // kAudioFileIOError.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (erase ? O_TRUNC : O_EXCL);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0)
        return errno == EISDIR ? kAudioFilePermissionsError : QVAudioFileStatusForErrno(errno);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        close();
        return kAudioFilePermissionsError;
    }
    return makeContext(true);
}

OSStatus QVAudioFileIO::makeContext(bool writable)
{
    writable_ = writable;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer) {
        close();
        return kAudioFileMemFullError;
    }
    // The context keeps this as its opaque pointer, so the object must stay at its address while
    // the context lives.
    context_ = avio_alloc_context(buffer, kIOBufferSize, writable ? 1 : 0, this, writable ? nullptr : &readPacket,
                                  writable ? &writePacket : nullptr, &seek);
    if (!context_) {
        av_free(buffer);
        close();
        return kAudioFileMemFullError;
    }
    context_->seekable = AVIO_SEEKABLE_NORMAL;
    return kAudioNoErr;
}

int QVAudioFileIO::readPacket(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<QVAudioFileIO*>(opaque);
    for (;;) {
        const ssize_t n = ::read(self->fd_, buf, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        // FFmpeg wants the end of the file as AVERROR_EOF, not as a count of 0.
        if (n == 0)
            return AVERROR_EOF;
        if (errno == EINTR)
            continue;
        if (self->ioStatus_ == kAudioNoErr)
            self->ioStatus_ = QVAudioFileStatusForErrno(errno);
        return AVERROR(errno);
    }
}

size_t QVAudioFileIO::readAt(uint64_t offset, void* buf, size_t n) const
{
    // pread leaves the descriptor's offset alone, so readPacket goes on where it was. If 60 of 100
    // bytes arrive, the next turn asks for 40 at offset + 60.
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
        const ssize_t got = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    return done;
}

int QVAudioFileIO::writePacket(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<QVAudioFileIO*>(opaque);
    if (self->ioStatus_ != kAudioNoErr)
        return self->holdWriteErrors_ ? size : AVERROR(EIO);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->fd_, buf + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes makes no progress; counting it as a full disk ends the loop.
        const int error = n < 0 ? errno : ENOSPC;
        self->ioStatus_ = QVAudioFileStatusForErrno(error);
        return self->holdWriteErrors_ ? size : AVERROR(error);
    }
    return size;
}

int64_t QVAudioFileIO::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<QVAudioFileIO*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(self->fd_, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is FFmpeg's own bit and means nothing to lseek, so it is masked off.
    const off_t pos = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    if (pos < 0)
        return AVERROR(errno);
    return pos;
}

OSStatus QVAudioFileIO::flush()
{
    if (context_ && writable_)
        avio_flush(context_);
    return ioStatus_;
}

OSStatus QVAudioFileIO::close()
{
    if (context_) {
        if (writable_)
            avio_flush(context_);
        // FFmpeg may have replaced the buffer since makeContext, so the context's current pointer
        // is the one to free; avio_context_free does not free it.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
    if (fd_ >= 0) {
        // Some file systems report a delayed write failure only at close. An earlier failure keeps
        // precedence.
        if (::close(fd_) != 0 && writable_ && ioStatus_ == kAudioNoErr && errno != EINTR)
            ioStatus_ = QVAudioFileStatusForErrno(errno);
        fd_ = -1;
    }
    return ioStatus_;
}

int QVAudioFileRefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

void QVAudioFileSetUpFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* wanted = std::getenv("QUON_FFMPEG_LOG");
        int level = AV_LOG_ERROR;
        if (wanted && std::strcmp(wanted, "verbose") == 0)
            level = AV_LOG_VERBOSE;
        else if (wanted && std::strcmp(wanted, "quiet") == 0)
            level = AV_LOG_QUIET;
        av_log_set_level(level);
        av_max_alloc(kQVMaxFFmpegAllocation);
    });
}
