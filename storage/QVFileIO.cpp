#include "storage/QVFileIO.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

bool QVWriteFully(int fd, const char* p, uint64_t n, uint64_t off)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<uint64_t>(w);
        off += static_cast<uint64_t>(w);
    }
    return true;
}

uint64_t QVReadFully(int fd, char* p, uint64_t n, uint64_t off)
{
    uint64_t total = 0;
    while (total < n) {
        const ssize_t r = ::pread(fd, p + total, n - total, static_cast<off_t>(off + total));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        total += static_cast<uint64_t>(r);
    }
    return total;
}
