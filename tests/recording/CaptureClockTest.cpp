// Finding audio the server dropped from its timing reports, without a server: reports made up
// as a server would send them (a report every 100 ms, the newest frame a few cycles behind,
// a sound card clock that drifts, jitter of a cycle), with and without a stall and a drop.
#include "platform/QVCaptureClock.h"
#include "platform/QVCaptureStep.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

struct Case {
    const char* name;
    double driftPpm;       // the sound card's clock against the system's
    double stallAt;        // seconds; < 0: no stall
    double stallSeconds;
    double droppedSeconds; // what the server dropped while the client was held
    bool expectLoss;
};

// Reports of 60 s of capture: the newest frame stands behind the capture time by up to a
// cycle (1024 frames); while the client is held no report reaches it; after the stall the
// server's frames lack the dropped span.
std::vector<QVCaptureClock::Loss> run(const Case& c)
{
    QVCaptureClock clock(kRate);
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> jitter(0, 1023);
    std::vector<QVCaptureClock::Loss> losses;
    const int64_t t0 = 1'700'000'000'000'000;
    bool stalled = false;
    for (double t = 0.0; t < 60.0; t += 0.1) {
        const bool held = c.stallAt >= 0 && t >= c.stallAt && t < c.stallAt + c.stallSeconds;
        if (held)
            continue;
        const int64_t now = t0 + static_cast<int64_t>(t * 1e6);
        if (c.stallAt >= 0 && t >= c.stallAt + c.stallSeconds && !stalled) {
            stalled = true;
            clock.noteStall(now);
        }
        double frames = 10000.0 + t * kRate * (1.0 + c.driftPpm * 1e-6) - jitter(gen);
        if (stalled)
            frames -= c.droppedSeconds * kRate;
        if (const auto loss = clock.observe(now, static_cast<uint64_t>(frames)))
            losses.push_back(*loss);
    }
    return losses;
}

TEST(CaptureClock, FindsWhatTheServerDroppedAfterAStallAndNothingElse)
{
    const std::vector<Case> cases = {
        {"steady", 0, -1, 0, 0, false},
        {"card clock fast by 200 ppm", 200, -1, 0, 0, false},
        {"card clock slow by 200 ppm", -200, -1, 0, 0, false},
        {"stall the server bridged", 0, 10, 4, 0, false},
        {"stall with 2 s dropped", 0, 10, 14, 2, true},
        {"stall with 2 s dropped, slow clock", -200, 30, 14, 2, true},
        {"stall with 12 s dropped", 100, 10, 14, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QVCaptureClock::Loss> losses = run(c);
        if (!c.expectLoss) {
            EXPECT_TRUE(losses.empty());
            continue;
        }
        ASSERT_EQ(losses.size(), 1u);
        // Its length within a cycle; placed where the audio captured after the stall begins.
        EXPECT_NEAR(static_cast<double>(losses[0].frames), c.droppedSeconds * kRate, 1100.0);
        const double resumedFrame = 10000.0 + (c.stallAt + c.stallSeconds) * kRate - c.droppedSeconds * kRate;
        EXPECT_NEAR(static_cast<double>(losses[0].atFrame), resumedFrame, 0.15 * kRate);
    }
}

// A dropped span becomes a loss like a full ring's: silence of its length at the ring's write
// position, joined to a loss still being counted.
TEST(CaptureClock, ADroppedSpanIsSilenceOfItsLengthInTheTimeline)
{
    QVSpscRing ring(64), losses(16 * sizeof(QVCaptureLoss));
    QVCaptureState state(4);
    const std::vector<unsigned char> audio(16, 7);
    qvCaptureFragment(state, audio.data(), 8, ring, losses);
    qvCaptureDropped(state, 14, ring);  // whole frames only: 12
    qvCaptureFragment(state, audio.data(), 8, ring, losses);
    QVCaptureReader reader;
    std::vector<unsigned char> out(64, 0xff);
    const QVCaptureTake t = qvCaptureTake(reader, ring, losses, out.data(), 28);
    ASSERT_EQ(t.bytes, 28u);
    EXPECT_TRUE(t.lossBegan);
    EXPECT_EQ(t.lostOffset, 8u);
    EXPECT_EQ(t.lostBytes, 12u);
    for (size_t i = 0; i < 28; ++i)
        EXPECT_EQ(out[i], i >= 8 && i < 20 ? 0 : 7) << "byte " << i;
}

}  // namespace
