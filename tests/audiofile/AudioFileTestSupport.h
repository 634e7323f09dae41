#pragma once
// Helpers of the audio-file tests: a scratch folder, signals, whole-file reads and writes,
// running sox and ffmpeg to make fixtures, and comparisons.

#include "audio/QVAudioFileReader.h"
#include "audio/QVAudioFileWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace audiofiletest {

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Interleaved stereo float frames.
using Frames = std::vector<float>;

// Named test signals at 44100 Hz stereo; seeded where random.
Frames makeSignal(const std::string& kind, size_t frames);

// Writes all frames through a QVAudioFileWriter in pieces of `piece` frames; false on failure.
bool writeFile(const std::string& path, int32_t outputFormat, const Frames& frames, size_t piece = 100000);

struct ReadResult {
    bool opened = false;
    Frames frames;
    int64_t fileSizeInFrames = 0;
    int64_t promisedFrames = 0;  // at the end
    bool endedEarly = false;     // at the end
    std::vector<uint32_t> chunks;  // each read's count, the final 0 included
};
// Reads the whole file through a QVAudioFileReader in chunks of chunkFrames; gives up after
// maxFrames (so a runaway decoder cannot hang a test).
ReadResult readFile(const std::string& path, uint64_t chunkFrames = 264600, size_t maxFrames = 50'000'000);

// Runs a shell command line built only from our own fixed arguments; true on exit status 0.
bool run(const std::string& command);
std::string shellQuote(const std::string& s);

// Bytes of a file; writing bytes to a file.
std::vector<uint8_t> fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Largest absolute difference between equal-length sample runs.
double maxAbsDiff(const float* a, const float* b, size_t n);
// Signal-to-noise ratio in dB of `test` against `ref` (n samples each).
double snrDb(const float* ref, const float* test, size_t n);
// Distortion plus noise of one channel against the best-fitting sine of frequency f
// (in dB below the tone), over n frames from `first`, stride `stride`.
double sineResidualDb(const float* samples, size_t first, size_t n, size_t stride, double f, double rate);
// The lag (within +-maxLag frames) at which `test` best matches `ref`, first channel.
int bestLag(const Frames& ref, const Frames& test, int maxLag, size_t from, size_t count);

} // namespace audiofiletest
