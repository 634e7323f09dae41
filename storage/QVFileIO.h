#pragma once
// Positioned file I/O that finishes what it was asked unless the file itself fails. Any
// thread: positioned reads and writes leave the descriptor's own offset alone.

#include <cstdint>

// Writes all n bytes at off; false on a failure that retrying cannot fix.
bool QVWriteFully(int fd, const char* p, uint64_t n, uint64_t off);

// The same, telling what happened: 0 when all n bytes were written, else the errno of the
// failure (EIO for a write that wrote nothing without one). `written` is the count of bytes
// from p that the file took before it failed.
int QVWriteFullyCounted(int fd, const char* p, uint64_t n, uint64_t off, uint64_t& written);

// Reads up to n bytes at off; the count read (short only at the end of the file or on error).
uint64_t QVReadFully(int fd, char* p, uint64_t n, uint64_t off);

// The same; `error` is the errno of a failed read, 0 when it was short at the end of the file.
uint64_t QVReadFullyCounted(int fd, char* p, uint64_t n, uint64_t off, int& error);
