// The recorder against the private sound server: what is fed into "mic" (whose monitor is
// the default source) must come back in the buffer whole, in order and in channel order.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kChunkBytes = QVAQRecorder::kRecordBufferFrames * 8;

// Independent uniform noise per channel, left at ampL, right at ampR.
std::vector<float> stereoNoise(size_t frames, uint32_t seed, float ampL, float ampR)
{
    std::vector<float> s = snd::noise(frames, seed, 1.0f);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] *= ampL;
        s[2 * i + 1] *= ampR;
    }
    return s;
}

TEST(Recorder, CapturesFedStereoSignalIntactInWholeBuffersOnlyWhileRecording)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    WriteLog log;
    buffer->setDelegate(&log);
    // Audio that was there before: the recording continues after it.
    const std::vector<float> head = snd::noise(1000, 7);
    buffer->writeData(head.data(), 0, static_cast<uint32_t>(head.size() * 4));
    log.clear();

    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(recorder->isRunning());
    EXPECT_FALSE(recorder->isRecording());
    const auto first = recorder->powerLevels();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 2u);

    const uint64_t start = 1000 * 8;
    recorder->setWritingPosition(start);
    recorder->pause();  // not recording: changes nothing
    // Captured buffers before record are discarded (the keep-alive and any noise run).
    snd::feedMic(snd::noise(8000, 3));
    snd::sleepMs(200);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(recorder->writingPosition(), start);

    // Left and right at different levels: the levels come second channel first.
    const float ampL = 0.3f, ampR = 0.6f;
    const std::vector<float> signal = stereoNoise(static_cast<size_t>(2.0 * snd::kRate), 42, ampL, ampR);
    snd::TempFile feed;
    feed.write(signal);
    recorder->record();
    recorder->record();  // twice: still recording
    EXPECT_TRUE(recorder->isRecording());
    snd::Child player = snd::feedMicAsync(feed);
    snd::sleepMs(1200);
    const auto levels = recorder->powerLevels();
    player.wait();
    snd::sleepMs(400);
    recorder->pause();
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->size(), 2u);
    EXPECT_NEAR((*levels)[0], ampR / std::sqrt(3.0f), 0.03f);
    EXPECT_NEAR((*levels)[1], ampL / std::sqrt(3.0f), 0.03f);

    const auto writes = log.writes();
    const uint64_t positionAtPause = recorder->writingPosition();
    ASSERT_FALSE(writes.empty());
    uint64_t expected = start;
    for (const auto& w : writes) {
        EXPECT_EQ(w.size, kChunkBytes);
        EXPECT_EQ(w.offset, expected);
        expected += w.size;
    }
    EXPECT_EQ(positionAtPause, start + writes.size() * uint64_t{kChunkBytes});

    // Buffers after pause are discarded.
    snd::feedMic(snd::noise(8000, 4));
    snd::sleepMs(200);
    EXPECT_EQ(log.count(), writes.size());
    EXPECT_EQ(recorder->writingPosition(), positionAtPause);

    const std::vector<float> all = snd::readAll(*buffer);
    ASSERT_EQ(all.size() / 2, 1000 + writes.size() * QVAQRecorder::kRecordBufferFrames);
    EXPECT_EQ(snd::matchingFrames(all, 0, head), head.size() / 2);
    const long at = snd::findSignal(all, signal, 256, 1e-4f, 1000);
    ASSERT_GE(at, 1000) << "the fed signal is not in the recording";
    EXPECT_EQ(snd::matchingFrames(all, static_cast<size_t>(at), signal), signal.size() / 2);

    // After prepareForDestruction nothing more reaches the buffer, even while "recording".
    recorder->record();
    recorder->prepareForDestruction();
    const size_t writesAtStop = log.count();
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(recorder->isRecording());
    snd::feedMic(snd::noise(8000, 5));
    snd::sleepMs(200);
    EXPECT_EQ(log.count(), writesAtStop);
    recorder.reset();
    buffer->setDelegate(nullptr);
    EXPECT_EQ(alerts.count(), 0u);
}

// A continuous sine recorded without interruption: every frame follows from the two before it
// (x[n+1] = 2 cos(w) x[n] - x[n-1]), so a lost, repeated or reordered frame shows.
TEST(Recorder, TwentySecondSineHasNoLostRepeatedOrReorderedFrame)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    const double fL = 997.0, fR = 1499.0;
    const float aL = 0.5f, aR = 0.25f;
    const size_t frames = static_cast<size_t>(20 * snd::kRate);
    const std::vector<float> signal = snd::sine(frames, fL, aL, fR, aR);
    recorder->record();
    snd::feedMic(signal);
    snd::sleepMs(400);
    recorder->pause();
    recorder->prepareForDestruction();

    const std::vector<float> all = snd::readAll(*buffer);
    const size_t n = all.size() / 2;
    // The sine starts at the first frame clearly above silence and ends at the last one.
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(all[2 * i]) > 0.02f * aL) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first + 1), static_cast<double>(frames), 4.0);
    const double cL = 2.0 * std::cos(2.0 * M_PI * fL / snd::kRate);
    const double cR = 2.0 * std::cos(2.0 * M_PI * fR / snd::kRate);
    size_t broken = 0, firstBroken = 0;
    for (size_t i = first + 1; i + 1 <= last; ++i) {
        const double eL = all[2 * (i + 1)] - (cL * all[2 * i] - all[2 * (i - 1)]);
        const double eR = all[2 * (i + 1) + 1] - (cR * all[2 * i + 1] - all[2 * (i - 1) + 1]);
        if (std::fabs(eL) > 2e-4 || std::fabs(eR) > 2e-4) {
            if (broken++ == 0)
                firstBroken = i;
            if (broken < 10)
                std::fprintf(stderr, "break at %zu: eL %g eR %g  x=%g %g %g\n", i - first, eL, eR, all[2*(i-1)], all[2*i], all[2*(i+1)]);
        }
    }
    EXPECT_EQ(broken, 0u) << "first break at frame " << firstBroken - first << " of the sine";
    EXPECT_EQ(alerts.count(), 0u);
}

}  // namespace
