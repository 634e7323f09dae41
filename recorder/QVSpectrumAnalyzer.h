#pragma once
// The magnitude spectrum of the recorder window: a 4096-point real-to-complex transform
// (FFTW, single precision) planned once, with magnitudes scaled by 1/64.
//
//   playback: the first-channel samples of 4096 frames read from the buffer at a byte offset
//             (zeros past its end), no window function; 2048 magnitudes (bin k = k × 44100 / 4096 Hz).
//   recording: 1024 consecutive samples of a recorded chunk (interleaved channels as they come)
//             on the even positions 0 … 2046 of the transform input, zeros elsewhere; 512 magnitudes.
//
// Main thread (one analyzer per window; not shared between threads).

#include "storage/QVAudioBufferInterface.h"

#include <cstdint>
#include <vector>

struct fftwf_plan_s;

class QVSpectrumAnalyzer {
public:
    static constexpr int kLog2N = 12;
    static constexpr uint32_t kN = 1u << kLog2N;   // transform length
    static constexpr float kScale = 0.015625f;     // 1/64

    QVSpectrumAnalyzer();
    ~QVSpectrumAnalyzer();
    QVSpectrumAnalyzer(const QVSpectrumAnalyzer&) = delete;
    QVSpectrumAnalyzer& operator=(const QVSpectrumAnalyzer&) = delete;

    // kN / 2 magnitudes of the buffer's first channel from byteOffset on.
    const std::vector<float>& playbackSpectrum(QVAudioBufferInterface& buffer, uint64_t byteOffset);
    // kN / 8 magnitudes of the window that starts at `window` inside a chunk: `available` samples
    // can be read from `window` on, `chunkSamples` is the whole chunk's sample count. Never reads
    // past `available`. An empty window (available 0) gives all zeros.
    const std::vector<float>& recordingSpectrum(const float* window, uint32_t available, uint32_t chunkSamples);

private:
    // Transforms input_ and writes the scaled magnitudes of bins 0 … magnitudes.size() - 1.
    void transformInto(std::vector<float>& magnitudes);

    fftwf_plan_s* plan_ = nullptr;
    float* input_ = nullptr;             // kN real samples (fftwf_malloc)
    float (*output_)[2] = nullptr;       // kN / 2 + 1 complex bins (fftwf_malloc)
    std::vector<float> frames_;          // kN interleaved stereo frames read from the buffer
    std::vector<float> playback_;        // kN / 2 magnitudes
    std::vector<float> recording_;       // kN / 8 magnitudes
};
