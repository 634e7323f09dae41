// Output type x signal: written through QVAudioFileWriter, read back through QVAudioFileReader.

#include "AudioFileTestSupport.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace audiofiletest;

namespace {

struct RoundTripCase {
    int32_t outputFormat;
    const char* extension;
    const char* signal;
    size_t frames;
    double minSnrDb;  // AAC only; PCM must be within one 16-bit step
};

std::string caseName(const testing::TestParamInfo<RoundTripCase>& info)
{
    return std::string(info.param.extension) + "_" + info.param.signal + "_" + std::to_string(info.param.frames);
}

Frames clipped(Frames f)
{
    for (float& x : f)
        x = std::clamp(x, -1.0f, 1.0f);
    return f;
}

} // namespace

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten)
{
    const RoundTripCase& c = GetParam();
    AlertCapture alerts;
    ScratchDir dir;
    const std::string path = dir.path(std::string("out.") + c.extension);
    const Frames original = makeSignal(c.signal, c.frames);
    ASSERT_TRUE(writeFile(path, c.outputFormat, original, 30000));
    const ReadResult back = readFile(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(alerts.count(), 0u);

    // No silence added or lost at either end, AAC included (encoder delay and padding removed).
    ASSERT_EQ(back.frames.size(), original.size());
    const Frames expected = clipped(original);
    const float peak = *std::max_element(back.frames.begin(), back.frames.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    if (c.outputFormat != 3) {
        EXPECT_EQ(back.fileSizeInFrames, static_cast<int64_t>(c.frames));
        EXPECT_LE(maxAbsDiff(expected.data(), back.frames.data(), expected.size()), 1.0 / 32768 + 1e-9);
        EXPECT_LE(std::fabs(peak), 1.0f);
    } else {
        EXPECT_NEAR(static_cast<double>(back.fileSizeInFrames), static_cast<double>(c.frames), 1024.0);
        EXPECT_EQ(bestLag(expected, back.frames, 20, c.frames / 4, std::min<size_t>(c.frames / 2, 8192)), 0);
        const double snr = snrDb(expected.data(), back.frames.data(), expected.size());
        RecordProperty("snr_db", std::to_string(snr));
        EXPECT_GE(snr, c.minSnrDb);
    }
}

// Frame counts: a whole number of AAC packets, and ones that are not. White noise is no AAC
// case: the encoder codes noise-like bands as noise (PNS), so its waveform SNR says nothing.
INSTANTIATE_TEST_SUITE_P(
    OutputTypesAndSignals, RoundTrip,
    testing::Values(RoundTripCase{0, "wav", "sine", 44100, 0}, RoundTripCase{0, "wav", "steps", 30001, 0},
                    RoundTripCase{0, "wav", "noise", 44101, 0}, RoundTripCase{0, "wav", "hot", 22050, 0},
                    RoundTripCase{1, "aif", "sine", 44100, 0}, RoundTripCase{1, "aiff", "steps", 30001, 0},
                    RoundTripCase{1, "aif", "noise", 44101, 0}, RoundTripCase{1, "aif", "hot", 22050, 0},
                    RoundTripCase{2, "caf", "sine", 44100, 0}, RoundTripCase{2, "caf", "steps", 30001, 0},
                    RoundTripCase{2, "caf", "noise", 44101, 0}, RoundTripCase{2, "caf", "hot", 22050, 0},
                    RoundTripCase{3, "m4a", "sine", 44100, 30}, RoundTripCase{3, "m4a", "chord", 65536, 22},
                    RoundTripCase{3, "m4a", "chord", 44101, 22}, RoundTripCase{3, "m4a", "hot", 22050, 17},
                    RoundTripCase{3, "m4a", "chord", 1000, 12}),
    caseName);
