// The spectrum analyzer: playback spectra read from a block buffer and recording spectra of
// chunks, each against a direct DFT of the transform input they stand for.

#include "recorder/QVSpectrumAnalyzer.h"
#include "storage/QVBlockBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr uint32_t N = QVSpectrumAnalyzer::kN;
constexpr double kTolerance = 2e-3;  // single-precision transform of values up to 1, over 64

// |X(k)| / 64 of the kN-point complex input (re, 0) for bins 0 … bins - 1, summed in double.
std::vector<double> referenceSpectrum(const std::vector<double>& re, uint32_t bins) {
    static const std::vector<double> cosines = [] {
        std::vector<double> c(N);
        for (uint32_t i = 0; i < N; ++i)
            c[i] = std::cos(2 * std::numbers::pi * i / N);
        return c;
    }();
    std::vector<double> magnitudes(bins);
    for (uint32_t k = 0; k < bins; ++k) {
        double sumRe = 0, sumIm = 0;
        for (uint32_t n = 0; n < N; ++n) {
            if (re[n] == 0)
                continue;
            const uint32_t phase = (k * n) & (N - 1);
            sumRe += re[n] * cosines[phase];
            sumIm -= re[n] * cosines[(phase + 3 * N / 4) & (N - 1)];  // sin = cos shifted by 3/4 turn
        }
        magnitudes[k] = std::hypot(sumRe, sumIm) / 64;
    }
    return magnitudes;
}

void expectSpectrum(const std::vector<float>& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    double worst = 0;
    uint32_t worstBin = 0;
    for (size_t k = 0; k < actual.size(); ++k) {
        const double err = std::abs(actual[k] - expected[k]);
        if (err > worst)
            worst = err, worstBin = uint32_t(k);
    }
    EXPECT_LE(worst, kTolerance) << what << ": bin " << worstBin << " is " << actual[worstBin] << ", expected "
                                 << expected[worstBin];
}

// Seeded noise in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return float(state_ >> 8) / float(1u << 23) - 1.0f;
    }

private:
    uint32_t state_;
};

// A block buffer holding `frames` interleaved stereo frames, written in recorder-sized chunks
// so that reads cross blocks.
std::shared_ptr<QVBlockBuffer> bufferWith(const std::vector<float>& interleaved) {
    auto buffer = QVBlockBuffer::create();
    if (!buffer)
        return buffer;
    const size_t chunk = 4096 * 2;
    for (size_t at = 0; at < interleaved.size(); at += chunk) {
        const size_t n = std::min(chunk, interleaved.size() - at);
        buffer->writeData(interleaved.data() + at, at * sizeof(float), uint32_t(n * sizeof(float)));
    }
    return buffer;
}

TEST(SpectrumAnalyzerTest, PlaybackSineOnFirstChannelPeaksAtItsBinWithHalfTheLengthOver64) {
    // Left: full scale at 44100 × 100 / 4096 Hz; right: full scale at bin 300, which the
    // spectrum must not see.
    const uint32_t frames = 3 * N;
    std::vector<float> samples(2 * frames);
    for (uint32_t n = 0; n < frames; ++n) {
        samples[2 * n] = float(std::sin(2 * std::numbers::pi * 100 * n / N));
        samples[2 * n + 1] = float(std::sin(2 * std::numbers::pi * 300 * n / N));
    }
    auto buffer = bufferWith(samples);
    ASSERT_TRUE(buffer);
    QVSpectrumAnalyzer analyzer;
    // Any window of 4096 frames holds exactly 100 periods.
    for (uint64_t frame : {uint64_t(0), uint64_t(1), uint64_t(5000), uint64_t(2 * N)}) {
        const std::vector<float>& spectrum = analyzer.playbackSpectrum(*buffer, frame * 8);
        ASSERT_EQ(spectrum.size(), N / 2);
        const auto peak = std::max_element(spectrum.begin(), spectrum.end());
        EXPECT_EQ(peak - spectrum.begin(), 100) << "frame " << frame;
        EXPECT_NEAR(*peak, 32.0f, 1e-3) << "frame " << frame;
        EXPECT_NEAR(spectrum[300], 0.0f, 1e-3) << "frame " << frame;
    }
}

TEST(SpectrumAnalyzerTest, PlaybackEqualsDirectTransformOfFirstChannelWithSilencePastTheEnd) {
    const uint32_t frames = 2 * N + 777;
    Noise noise(7);
    std::vector<float> samples(2 * frames);
    for (float& s : samples)
        s = noise.next();
    auto buffer = bufferWith(samples);
    ASSERT_TRUE(buffer);
    QVSpectrumAnalyzer analyzer;

    struct Case {
        uint64_t frame;
        const char* what;
    };
    const Case cases[] = {
        {0, "start"},
        {3, "a few frames in"},
        {N + 100, "across two blocks"},
        {frames - N, "the last whole window"},
        {frames - 1000, "1000 frames before the end"},
        {frames - 1, "the last frame"},
        {frames, "at the end"},
        {frames + 12345, "past the end"},
    };
    for (const Case& c : cases) {
        std::vector<double> input(N, 0.0);
        for (uint32_t n = 0; n < N && c.frame + n < frames; ++n)
            input[n] = samples[2 * (c.frame + n)];
        expectSpectrum(analyzer.playbackSpectrum(*buffer, c.frame * 8), referenceSpectrum(input, N / 2), c.what);
    }
    // Nothing to read: exactly zero everywhere.
    const std::vector<float>& silent = analyzer.playbackSpectrum(*buffer, uint64_t(frames) * 8);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
}

TEST(SpectrumAnalyzerTest, RecordingWindowsEqualDirectTransformAndStayInsideExactlySizedChunks) {
    // Each chunk lives in its own allocation of exactly its size, so that a read past its end
    // is caught by AddressSanitizer; odd sizes and offsets put windows off 16-byte alignment.
    struct Case {
        uint32_t chunkSamples;
        uint32_t offset;
    };
    const Case cases[] = {
        {8192, 0}, {8192, 2048}, {8192, 4096}, {8192, 6144},  // the recorder's chunks, four windows
        {4096, 3072},                                         // half a chunk: the window repeats
        {8192, 8000},                                         // fewer samples left than an eighth
        {1001, 0}, {1001, 250}, {1001, 750}, {1001, 1000},    // odd sizes
        {17, 13}, {9, 8},                                     // a few samples
        {1, 0}, {3, 0}, {3, 2}, {7, 0}, {7, 1}, {7, 6},       // shorter than eight samples
    };
    QVSpectrumAnalyzer analyzer;
    for (const Case& c : cases) {
        Noise noise(c.chunkSamples * 31 + c.offset);
        std::vector<float> chunk(c.chunkSamples);
        for (float& s : chunk)
            s = noise.next();
        const uint32_t available = c.chunkSamples - c.offset;
        // 1024 consecutive samples on the even positions, starting over after an eighth of the
        // chunk (or where the chunk ends, whichever comes first; at least one sample).
        const uint32_t period = std::max<uint32_t>(1, std::min(c.chunkSamples / 8, available));
        std::vector<double> input(N, 0.0);
        for (uint32_t m = 0; m < N / 4; ++m)
            input[2 * m] = chunk[c.offset + m % period];
        const std::string what = std::to_string(c.chunkSamples) + " samples from " + std::to_string(c.offset);
        const std::vector<float>& spectrum = analyzer.recordingSpectrum(chunk.data() + c.offset, available, c.chunkSamples);
        expectSpectrum(spectrum, referenceSpectrum(input, N / 8), what);
        if (period == 1) {
            // One sample on all 1024 even positions: bin 0 is 1024 × |s| / 64.
            EXPECT_NEAR(spectrum[0], 16.0 * std::abs(chunk[c.offset]), 1e-3) << what;
        }
    }
}

TEST(SpectrumAnalyzerTest, EmptyWindowGivesZerosAndResultsStayInPlace) {
    QVSpectrumAnalyzer analyzer;
    const std::vector<float> chunk(8192, 0.5f);
    const std::vector<float>& first = analyzer.recordingSpectrum(chunk.data(), 8192, 8192);
    ASSERT_EQ(first.size(), N / 8);
    EXPECT_GT(first[0], 1.0f);
    const float* storage = first.data();
    for (const float* window : {chunk.data(), static_cast<const float*>(nullptr)}) {
        const std::vector<float>& empty = analyzer.recordingSpectrum(window, 0, 8192);
        EXPECT_EQ(&empty, &first);
        EXPECT_EQ(empty.data(), storage);  // no new storage per analysis
        EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));
    }
}

}  // namespace
