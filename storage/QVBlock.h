#pragma once
// One run of a block buffer's audio: the buffer bytes [linear_addr_start,
// linear_addr_start + size) are stored at the temporary-file bytes
// [file_offset_start, file_offset_start + size). A plain value: any thread that holds it.

#include <cstdint>
#include <cstdio>
#include <string>

struct QVBlock {
    uint64_t linear_addr_start = 0;
    uint64_t file_offset_start = 0;
    uint64_t size = 0;

    uint64_t linearAddrStart() const { return linear_addr_start; }
    uint64_t fileOffsetStart() const { return file_offset_start; }
    uint64_t blockSize() const { return size; }
    uint64_t linearEnd() const { return linear_addr_start + size; }
    uint64_t fileEnd() const { return file_offset_start + size; }

    bool operator==(const QVBlock&) const = default;

    // "linear_addr: %lu, file_offset: %lu, size: %lu", for diagnostics.
    std::string description() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "linear_addr: %llu, file_offset: %llu, size: %llu",
                      static_cast<unsigned long long>(linear_addr_start),
                      static_cast<unsigned long long>(file_offset_start), static_cast<unsigned long long>(size));
        return text;
    }
};
