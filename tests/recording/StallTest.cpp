// The whole process stopped (SIGSTOP, as a swap storm or a frozen session does) for longer
// than the sound server holds captured audio for a client: the take must stay in time, with
// silence of the dropped length where the server dropped audio, noted as a gap.
#include "RecordingTestUtil.h"
#include "SoundTestSupport.h"

#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr double kLeadSeconds = 3.0;
// Both servers hold 4 MiB for a record stream (11.9 s of stereo float at 44.1 kHz); the
// stall is well past that so that some seconds are surely dropped. (A slow test: ~20 s.)
constexpr double kStallSeconds = 14.0;
constexpr double kTailSeconds = 3.0;

TEST(RecorderStall, ProcessStoppedPastTheServerBufferKeepsTheTakeInTimeWithAMarkedGap)
{
    AlertCapture alerts;
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    auto recorder = QVAQRecorder::create(buffer);
    ASSERT_TRUE(recorder);
    // A second window's recorder: a second stream on the same connection, not recording.
    auto other = QVAQRecorder::create(QVBlockBuffer::create());
    ASSERT_TRUE(other);

    const double feedSeconds = kLeadSeconds + kStallSeconds + kTailSeconds + 1.0;
    const std::vector<float> signal = snd::noise(static_cast<size_t>(feedSeconds * snd::kRate), 77, 0.5f);
    snd::TempFile feed;
    feed.write(signal);

    recorder->record();
    const auto recordStarted = std::chrono::steady_clock::now();
    snd::Child pacat = snd::feedMicAsync(feed);
    char script[160];
    std::snprintf(script, sizeof script, "sleep %.1f; kill -STOP %d; sleep %.1f; kill -CONT %d", kLeadSeconds,
                  static_cast<int>(::getpid()), kStallSeconds, static_cast<int>(::getpid()));
    snd::Child stopper = snd::spawn({"sh", "-c", script});
    EXPECT_EQ(stopper.wait(), 0);
    EXPECT_EQ(pacat.wait(), 0);
    ASSERT_TRUE(waitForBuffers(recorder->queue(), 4));
    recorder->pause();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStarted).count();
    recorder->prepareForDestruction();
    other->prepareForDestruction();

    const std::vector<float> all = snd::readAll(*buffer);
    const double takeSeconds = static_cast<double>(all.size() / 2) / snd::kRate;
    std::fprintf(stderr, "take %.3f s for %.3f s of wall time, %llu frames lost\n", takeSeconds, wall,
                 static_cast<unsigned long long>(recorder->lostFrames()));
    const std::vector<QVCaptureGap> gaps = recorder->takeCaptureGaps();
    for (const QVCaptureGap& g : gaps)
        std::fprintf(stderr, "gap at %.3f s, %.3f s long\n", static_cast<double>(g.byteOffset / 8) / snd::kRate,
                     static_cast<double>(g.frames) / snd::kRate);

    // The stall outlasts what the server holds: one gap, seconds long, of silence.
    ASSERT_EQ(gaps.size(), 1u) << "the dropped audio is one marked gap";
    const QVCaptureGap gap = gaps[0];
    EXPECT_EQ(recorder->lostFrames(), gap.frames);
    EXPECT_GT(gap.frames, static_cast<uint64_t>(1.0 * snd::kRate));
    EXPECT_LT(gap.frames, static_cast<uint64_t>(kStallSeconds * snd::kRate));
    const size_t gapStart = gap.byteOffset / 8, gapEnd = gapStart + gap.frames;
    ASSERT_LE(gapEnd, all.size() / 2);
    size_t loud = 0;
    for (size_t i = gapStart; i < gapEnd; ++i)
        loud += all[2 * i] != 0.0f || all[2 * i + 1] != 0.0f ? 1 : 0;
    EXPECT_EQ(loud, 0u) << "the gap is silence";

    // Probes of the fed noise every quarter second: each one is either where it stood in
    // time (as far from the start of the take as it was from the start of the feed) or was
    // dropped, and then it stood in the gap.
    const long first = snd::findSignal(all, signal, 1024);
    ASSERT_GE(first, 0) << "the fed noise is not in the take";
    const size_t step = static_cast<size_t>(0.25 * snd::kRate);
    const long slack = static_cast<long>(0.03 * snd::kRate);  // the server's reports come in whole cycles
    size_t found = 0, dropped = 0, afterGap = 0;
    for (size_t at = step; at + 1024 < signal.size() / 2; at += step) {
        const std::vector<float> needle(signal.begin() + 2 * static_cast<long>(at),
                                        signal.begin() + 2 * static_cast<long>(at + 1024));
        const long inTake = snd::findSignal(all, needle, 1024);
        const long expected = first + static_cast<long>(at);
        if (inTake >= 0) {
            ++found;
            EXPECT_NEAR(inTake, expected, slack) << "fed at " << static_cast<double>(at) / snd::kRate << " s: out of time";
            if (static_cast<size_t>(inTake) > gapEnd) {
                ++afterGap;
                EXPECT_GT(snd::matchingFrames(all, static_cast<size_t>(inTake), needle), 1000u);
            }
        } else if (expected + 1024 < static_cast<long>(all.size() / 2)) {
            ++dropped;
            EXPECT_GE(expected + 1024 + slack, static_cast<long>(gapStart)) << "lost before the gap";
            EXPECT_LE(expected, static_cast<long>(gapEnd) + slack) << "lost after the gap";
        }
    }
    EXPECT_GT(dropped, 3u);
    EXPECT_GE(afterGap, 4u) << "recording went on after the stall";
    EXPECT_GE(found, 12u);
    EXPECT_NEAR(takeSeconds, wall, 0.4) << "the take fell out of time";
    EXPECT_EQ(alerts.count(), 0u);
}

}  // namespace
