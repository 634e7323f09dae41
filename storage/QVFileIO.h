#pragma once
// Positioned file I/O that finishes what it was asked unless the file itself fails. Any
// thread: positioned reads and writes leave the descriptor's own offset alone.

#include <cstdint>

// Writes all n bytes at off; false on a failure that retrying cannot fix.
bool QVWriteFully(int fd, const char* p, uint64_t n, uint64_t off);

// Reads up to n bytes at off; the count read (short only at the end of the file or on error).
uint64_t QVReadFully(int fd, char* p, uint64_t n, uint64_t off);
