/*
 * Loops over pwrite and pread until the whole range is moved, carrying on after short transfers
 * and signals; the plain forms wrap the counted ones and drop the detail.
 */
#include "storage/QVFileIO.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

bool QVWriteFully(int fd, const char* p, uint64_t n, uint64_t off)
{
    uint64_t written = 0;
    return QVWriteFullyCounted(fd, p, n, off, written) == 0;
}

int QVWriteFullyCounted(int fd, const char* p, uint64_t n, uint64_t off, uint64_t& written)
{
    written = 0;
    while (written < n) {
        // With n = 10 and off = 100, a write that takes 4 bytes is followed by one of 6 at 104.
        const ssize_t w = ::pwrite(fd, p + written, n - written, static_cast<off_t>(off + written));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno != 0 ? errno : EIO;
        // Without this exit, a write making no progress would loop forever.
        if (w == 0)
            return EIO;
        written += static_cast<uint64_t>(w);
    }
    return 0;
}

uint64_t QVReadFully(int fd, char* p, uint64_t n, uint64_t off)
{
    int error = 0;
    return QVReadFullyCounted(fd, p, n, off, error);
}

uint64_t QVReadFullyCounted(int fd, char* p, uint64_t n, uint64_t off, int& error)
{
    error = 0;
    uint64_t total = 0;
    while (total < n) {
        const ssize_t r = ::pread(fd, p + total, n - total, static_cast<off_t>(off + total));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            error = errno != 0 ? errno : EIO;
        // Zero is the end of the file and leaves error at 0; bytes read before either exit still
        // count.
        if (r <= 0)
            break;
        total += static_cast<uint64_t>(r);
    }
    return total;
}
