#pragma once
// Internal to the audio-file layer: the length a WAV or CAF file's header states, read from
// the header itself. FFmpeg drops that statement when the file is shorter than it says (it
// then estimates the length from the file's size), which is the one case it is wanted for: to
// tell a file cut off in its data from a whole one. Any thread; plain functions.

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to n bytes at offset into buf; the number read (short or 0 at the end of the file).
using QVReadAt = std::function<size_t(uint64_t offset, void* buf, size_t n)>;

// The frames the header of a RIFF/RF64 WAV states its data holds: the data chunk's size over
// the block size for linear PCM, the fact chunk's count otherwise; 0 when it states none (no
// data chunk, or a size left open as a stream writes it).
int64_t QVStatedWavFrames(const QVReadAt& readAt);

// The same for a CAF file: the packet table's valid frames, or the data chunk's size in
// packets of a constant size; 0 when it states none (a data chunk of open size).
int64_t QVStatedCafFrames(const QVReadAt& readAt);
