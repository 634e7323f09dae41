#include "recorder/QVSpectrumAnalyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace {

// FFTW's planner keeps global state: only fftwf_execute is safe to call from several threads,
// so every window's plan is made and destroyed under this one lock.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

constexpr uint32_t kChannels = 2;  // buffers hold interleaved stereo floats

}  // namespace

QVSpectrumAnalyzer::QVSpectrumAnalyzer()
    : frames_(size_t(kN) * kChannels, 0.0f), playback_(kN / 2, 0.0f), recording_(kN / 8, 0.0f) {
    input_ = static_cast<float*>(fftwf_malloc(sizeof(float) * kN));
    output_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kN / 2 + 1)));
    if (input_ == nullptr || output_ == nullptr) {
        fftwf_free(input_);
        fftwf_free(output_);
        throw std::bad_alloc();
    }
    std::fill(input_, input_ + kN, 0.0f);
    {
        std::lock_guard<std::mutex> guard(plannerLock());
        // FFTW_ESTIMATE leaves the arrays alone while planning.
        plan_ = fftwf_plan_dft_r2c_1d(int(kN), input_, output_, FFTW_ESTIMATE);
    }
    if (plan_ == nullptr) {
        fftwf_free(input_);
        fftwf_free(output_);
        throw std::bad_alloc();
    }
}

QVSpectrumAnalyzer::~QVSpectrumAnalyzer() {
    {
        std::lock_guard<std::mutex> guard(plannerLock());
        fftwf_destroy_plan(plan_);
    }
    fftwf_free(input_);
    fftwf_free(output_);
}

const std::vector<float>& QVSpectrumAnalyzer::playbackSpectrum(QVAudioBufferInterface& buffer, uint64_t byteOffset) {
    const uint64_t wanted = uint64_t(frames_.size()) * sizeof(float);
    const QVBufferReadResult got = buffer.readDataInto(frames_.data(), wanted, byteOffset);
    // Near the end fewer bytes arrive: the rest counts as silence (a partly read float too).
    const size_t whole = size_t(std::min(got.bytes, wanted) / sizeof(float));
    std::fill(frames_.begin() + ptrdiff_t(whole), frames_.end(), 0.0f);
    for (uint32_t n = 0; n < kN; ++n)
        input_[n] = frames_[size_t(n) * kChannels];
    transformInto(playback_);
    return playback_;
}

const std::vector<float>& QVSpectrumAnalyzer::recordingSpectrum(const float* window, uint32_t available,
                                                                uint32_t chunkSamples) {
    std::fill(input_, input_ + kN, 0.0f);
    if (window != nullptr && available != 0) {
        // kN / 4 samples from the window on the even positions below kN / 2, starting over
        // after an eighth of the chunk, or sooner where the window ends; a chunk of fewer than
        // eight samples repeats its first sample.
        const uint32_t wrap = std::max<uint32_t>(1, std::min(chunkSamples / 8, available));
        uint32_t j = 0;
        for (uint32_t i = 0; i < kN / 2; i += 2) {
            input_[i] = window[j];
            if (++j == wrap)
                j = 0;
        }
    }
    transformInto(recording_);
    return recording_;
}

void QVSpectrumAnalyzer::transformInto(std::vector<float>& magnitudes) {
    fftwf_execute(plan_);
    for (size_t k = 0; k < magnitudes.size(); ++k) {
        const float re = output_[k][0];
        const float im = output_[k][1];
        magnitudes[k] = std::sqrt(re * re + im * im) * kScale;
    }
}
