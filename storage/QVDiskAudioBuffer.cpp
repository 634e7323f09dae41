#include "storage/QVDiskAudioBuffer.h"

#include "platform/QVDispatchQueue.h"
#include "platform/QVTempFileList.h"
#include "storage/QVFileIO.h"
#include "storage/QVTemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::shared_ptr<QVDiskAudioBuffer> QVDiskAudioBuffer::create()
{
    try {
        std::shared_ptr<QVDiskAudioBuffer> buffer(new QVDiskAudioBuffer());
        QVDiskAudioBuffer& b = *buffer;
        b.q = QVDispatchQueue::createSerial("disk buffer");
        if (!b.q)
            return nullptr;  // no thread for the refills
        b.bufferCapacity = static_cast<uint64_t>(b.format_.mBytesPerFrame * b.format_.mSampleRate * 10.0);
        b.cache_capacity = b.bufferCapacity;
        b.cacheBuffer.reset(new (std::nothrow) uint8_t[b.cache_capacity]);
        if (!b.cacheBuffer || !b.openTempFile(b.f_file_name, b.f_file))
            return nullptr;
        b.fd_ = ::fileno(b.f_file);
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;  // the buffer or the file's name
    }
}

// Makes "quon_<random>.flt" in the temporary directory. The name is created exclusively
// (mkostemps), so no other process can slip a file or link in under it. On failure the
// alert names the path that was tried; when memory runs out, the file is deleted again
// without an alert.
//
// The file is locked as soon as it exists. A scan of another process (removeUnownedTempFiles)
// may find it in the moment before that and delete it; the file then has no link left once
// the lock is ours, and a new one is made.
bool QVDiskAudioBuffer::openTempFile(std::string& path, FILE*& file)
{
    const std::string nameTemplate = QVTemporaryDirectory() + "quon_XXXXXX.flt";
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        name = nameTemplate;
        fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd < 0)
            break;
        struct stat st;
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        QVShowTempFileOpenFailure(nameTemplate);
        return false;
    }
    FILE* opened = ::fdopen(fd, "w+");
    if (!opened) {
        ::close(fd);
        ::unlink(name.c_str());
        QVShowTempFileOpenFailure(name);
        return false;
    }
    try {
        registerTempFile(name);
    } catch (const std::bad_alloc&) {
        std::fclose(opened);
        ::unlink(name.c_str());
        return false;
    }
    file = opened;
    path = std::move(name);
    return true;
}

QVDiskAudioBuffer::~QVDiskAudioBuffer()
{
    if (f_file)
        std::fclose(f_file);
    removeTempFile(f_file_name);
}

void QVDiskAudioBuffer::writeData(const void* data, uint64_t offset, uint32_t size)
{
    if (offset + size < offset)
        return;  // the end lies past what any address can name: nothing is stored
    {
        std::lock_guard guard(bufferLock);
        QVWriteFully(fd_, static_cast<const char*>(data), size, offset);
        if (offset + size > bufferFillSize.load(std::memory_order_relaxed))
            bufferFillSize.store(offset + size, std::memory_order_relaxed);
    }
    discardCache();
    tellDelegateDidWrite(data, offset, size);
}

// Whole frames from the file at offset, at most size bytes; the bytes read.
uint64_t QVDiskAudioBuffer::readFrames(void* dest, uint64_t size, uint64_t offset)
{
    const uint64_t bpf = format_.mBytesPerFrame;
    std::lock_guard guard(bufferLock);
    const uint64_t got = QVReadFully(fd_, static_cast<char*>(dest), size / bpf * bpf, offset);
    return got / bpf * bpf;
}

QVBufferReadResult QVDiskAudioBuffer::readDataInto(void* dest, uint64_t size, uint64_t offset)
{
    const uint64_t cached = getDataFromCache(dest, offset, size);
    if (cached > 0)
        return QVBufferReadResult{static_cast<float*>(dest), cached / format_.mBytesPerFrame, cached};

    const uint64_t got = readFrames(dest, size, offset);
    if (!cacheFilling.exchange(true)) {
        // The task holds the buffer until it has run.
        q->async([self = shared_from_this(), offset] { self->fillCacheFromPosition(offset); });
    }
    return QVBufferReadResult{static_cast<float*>(dest), got / format_.mBytesPerFrame, got};
}

QVBufferReadResult QVDiskAudioBuffer::readDataIntoNoCache(void* dest, uint64_t size, uint64_t offset)
{
    const uint64_t got = readFrames(dest, size, offset);
    return QVBufferReadResult{static_cast<float*>(dest), got / format_.mBytesPerFrame, got};
}

uint64_t QVDiskAudioBuffer::getDataFromCache(void* dest, uint64_t position, uint64_t size)
{
    uint64_t left;
    {
        std::lock_guard guard(cacheLock);
        if (cached_position > position)
            return 0;
        const uint64_t end = position + size;
        if (end < position || end > cached_position + cache_fillsize)
            return 0;
        if (size > 0)
            std::memcpy(dest, cacheBuffer.get() + (position - cached_position), size);
        left = cached_position + cache_fillsize - end;
    }
    if (cacheFilling.load())
        return size;
    if (left < 4 * size)
        fillCacheFromPosition(position);
    return size;
}

void QVDiskAudioBuffer::fillCacheFromPosition(uint64_t position)
{
    cacheFilling.store(true);
    {
        std::lock_guard refill(refillLock);
        if (!spareCacheBuffer)
            spareCacheBuffer.reset(new (std::nothrow) uint8_t[cache_capacity]);
        if (spareCacheBuffer) {
            uint64_t generation;
            {
                std::lock_guard guard(cacheLock);
                generation = cacheGeneration;
            }
            uint64_t got;
            {
                std::lock_guard guard(bufferLock);
                got = QVReadFully(fd_, reinterpret_cast<char*>(spareCacheBuffer.get()), cache_capacity, position);
            }
            // Swapped in whole, and only if no write or cut emptied the cache meanwhile:
            // what was read may predate it.
            std::lock_guard guard(cacheLock);
            if (generation == cacheGeneration) {
                std::swap(cacheBuffer, spareCacheBuffer);
                cached_position = position;
                cache_fillsize = got;
            }
        }
    }
    cacheFilling.store(false);
}

void QVDiskAudioBuffer::discardCache()
{
    std::lock_guard guard(cacheLock);
    cache_fillsize = 0;
    cached_position = 0;
    cacheGeneration += 1;
}

uint64_t QVDiskAudioBuffer::bufferCapacityInFrames() const
{
    return bufferFillSize.load(std::memory_order_relaxed) / format_.mBytesPerFrame;
}

void QVDiskAudioBuffer::cutoffBufferAfterPosition(uint64_t frame)
{
    const uint64_t size = bytesOfFrames(frame);
    {
        std::lock_guard guard(bufferLock);
        if (::ftruncate(fd_, static_cast<off_t>(size)) == 0)
            bufferFillSize.store(size, std::memory_order_relaxed);
    }
    discardCache();
}

void QVDiskAudioBuffer::cutoffBufferBeforePosition(uint64_t frame)
{
    // The new file is made before the lock is taken, so a failure's alert never holds up
    // the threads that read and write.
    std::string newName;
    FILE* newFile = nullptr;
    if (!openTempFile(newName, newFile))
        return;
    const int newFd = ::fileno(newFile);
    bool replaced = false;
    {
        std::lock_guard guard(bufferLock);
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            const uint64_t end = static_cast<uint64_t>(st.st_size);
            const uint64_t off = std::min(bytesOfFrames(frame), end);
            // In chunks of a 512th of the remainder, but never less than 64 KiB: a remainder
            // of fewer than 512 bytes is copied whole as well.
            const uint64_t remainder = end - off;
            const uint64_t chunk = std::clamp<uint64_t>(remainder / 512, 64 * 1024, 8 * 1024 * 1024);
            std::vector<char> bytes(std::min(chunk, std::max<uint64_t>(remainder, 1)));
            bool ok = true;
            for (uint64_t done = 0; ok && done < remainder;) {
                const uint64_t want = std::min<uint64_t>(bytes.size(), remainder - done);
                const uint64_t got = QVReadFully(fd_, bytes.data(), want, off + done);
                ok = got == want && QVWriteFully(newFd, bytes.data(), got, done);
                done += got;
            }
            if (ok) {
                std::fclose(f_file);
                prev_file_name = f_file_name;
                f_file = newFile;
                fd_ = newFd;
                f_file_name = newName;
                bufferFillSize.store(remainder, std::memory_order_relaxed);
                removeTempFile(prev_file_name);
                replaced = true;
            }
        }
    }
    if (!replaced) {
        // The old file stays: a partial copy would lose audio.
        std::fclose(newFile);
        removeTempFile(newName);
        return;
    }
    discardCache();
}

double QVDiskAudioBuffer::powerAtPosition(uint64_t frame)
{
    float samples[2];
    uint64_t got;
    {
        std::lock_guard guard(bufferLock);
        got = QVReadFully(fd_, reinterpret_cast<char*>(samples), sizeof samples, bytesOfFrames(frame));
    }
    if (got != sizeof samples)
        return 1.0;
    const float sum = samples[0] + samples[1];
    return static_cast<double>(sum) * 0.5;
}

void QVDiskAudioBuffer::removeUnownedTempFiles()
{
    try {
        const std::string dir = QVTemporaryDirectory();
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const size_t len = std::strlen(e->d_name);
            // "quon_" + six characters + ".flt", as openTempFile makes them.
            if (len == 15 && std::strncmp(e->d_name, "quon_", 5) == 0 && std::strcmp(e->d_name + 11, ".flt") == 0)
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
        for (const std::string& name : names) {
            const std::string path = dir + name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat held, named;
            // Deleted only while its lock is ours, and only if the name still is that file.
            if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::getuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (const std::bad_alloc&) {
    }
}

void QVDiskAudioBuffer::removeTempFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

uint64_t QVDiskAudioBuffer::framesToPlay() const
{
    return framesToPlay_.load(std::memory_order_relaxed);
}

void QVDiskAudioBuffer::setFramesToPlay(uint64_t frames)
{
    framesToPlay_.store(frames, std::memory_order_relaxed);
}

std::string QVDiskAudioBuffer::fileName() const
{
    std::lock_guard guard(bufferLock);
    return f_file_name;
}

uint64_t QVDiskAudioBuffer::cachedPosition() const
{
    std::lock_guard guard(cacheLock);
    return cached_position;
}

uint64_t QVDiskAudioBuffer::cacheFillSize() const
{
    std::lock_guard guard(cacheLock);
    return cache_fillsize;
}

bool QVDiskAudioBuffer::isCacheFilling() const
{
    return cacheFilling.load();
}

void QVDiskAudioBuffer::waitForCacheRefills()
{
    q->sync([] {});
}
