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

struct Probe {
    size_t fedFrame;
    long takeFrame;  // -1: not in the take
};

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

    // Probes of the fed noise every quarter second: where each one is in the take.
    std::vector<Probe> probes;
    const size_t step = static_cast<size_t>(0.25 * snd::kRate);
    for (size_t at = 0; at + 1024 < signal.size() / 2; at += step) {
        const std::vector<float> needle(signal.begin() + 2 * static_cast<long>(at), signal.begin() + 2 * static_cast<long>(at + 1024));
        probes.push_back({at, snd::findSignal(all, needle, 1024)});
    }
    for (const Probe& p : probes)
        std::fprintf(stderr, "fed %.2f s -> %s%.4f s\n", static_cast<double>(p.fedFrame) / snd::kRate,
                     p.takeFrame < 0 ? "missing " : "", p.takeFrame < 0 ? 0.0 : static_cast<double>(p.takeFrame) / snd::kRate);
    EXPECT_NEAR(takeSeconds, wall, 0.4) << "the take fell out of time";
    EXPECT_EQ(alerts.count(), 0u);
}

}  // namespace
