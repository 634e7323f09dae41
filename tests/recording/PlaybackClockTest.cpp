// The frame heard from made-up timing reports, without a server: a server that runs in cycles
// (its read index moving by whole cycles at each cycle's start, each report late by where in
// its cycle it was asked, the monitor two cycles behind the reports' line), one whose read index
// moves smoothly and that reports the sink's latency, a sound card clock that drifts, and the
// reports that tell nothing.
#include "platform/QVPlaybackClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr double kRate = 44100.0;
constexpr int64_t kT0 = 1'700'000'000'000'000;  // the system's clock, microseconds

struct Server {
    const char* name;
    uint64_t cycle;      // frames a cycle; 0: the read index moves smoothly
    double sinkMicros;   // latency reported for the sink
    double driftPpm;     // the sound card's clock against the system's
};

// What such a server reports at t seconds after the start, and the frame heard then.
uint64_t readIndex(const Server& s, double t)
{
    const double frames = t * kRate * (1.0 + s.driftPpm * 1e-6);
    if (s.cycle == 0)
        return static_cast<uint64_t>(frames + s.sinkMicros * kRate / 1e6);
    // At each cycle's start it takes the cycle's frames.
    return (static_cast<uint64_t>(frames) / s.cycle + 1) * s.cycle;
}

double heardTruth(const Server& s, double t)
{
    const double frames = t * kRate * (1.0 + s.driftPpm * 1e-6);
    // Cycled: taken at a cycle's start, at the monitor one cycle after it ends.
    return s.cycle == 0 ? frames : frames - static_cast<double>(s.cycle);
}

TEST(PlaybackClock, HeardFrameFollowsTheSoundNotTheNewestReport)
{
    const Server servers[] = {
        {"cycles of 1024 frames", 1024, 0.0, 0.0},
        {"cycles of 256 frames", 256, 0.0, 0.0},
        {"cycles of 2048 frames, a card 300 ppm fast", 2048, 0.0, 300.0},
        {"a smooth read index with 40 ms of sink latency", 0, 40000.0, 0.0},
        {"a smooth read index, a card 300 ppm slow", 0, 20000.0, -300.0},
    };
    for (const Server& s : servers) {
        QVPlaybackClock clock(kRate);
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> jitter(0.0, 0.03);
        double worst = 0.0;
        // Reports every ~100 ms for 30 s (the clock settles in the first two seconds);
        // the heard frame read at moments in between.
        for (double t = 0.0; t < 30.0; t += 0.1) {
            const double at = t + jitter(gen);
            clock.observe(kT0 + static_cast<int64_t>(at * 1e6), readIndex(s, at), static_cast<uint64_t>(s.sinkMicros),
                          true);
            if (t < 2.0)
                continue;
            for (double between : {0.011, 0.047, 0.083}) {
                const double now = at + between;
                const auto heard = clock.heardFrame(kT0 + static_cast<int64_t>(now * 1e6), ~uint64_t{0});
                ASSERT_TRUE(heard.has_value()) << s.name;
                worst = std::max(worst, std::abs(*heard - heardTruth(s, now)) / kRate * 1000.0);
            }
        }
        // A position run on from the newest report alone is off by up to a whole cycle, and two
        // more behind the monitor; the clock stays within a quarter of a cycle (and what 300 ppm
        // drift over the window of reports adds).
        const double allowed = 1.5 + static_cast<double>(s.cycle) / 4.0 / kRate * 1000.0;
        EXPECT_LT(worst, allowed) << s.name << ": off by up to " << worst << " ms";
    }
}

TEST(PlaybackClock, TellsNothingWithoutRecentPlayingReportsOrBeforeTheyAgreeOnTheCycle)
{
    // At 40960 Hz, 100 ms are four 1024-frame cycles.
    QVPlaybackClock clock(40960.0);
    EXPECT_FALSE(clock.heardFrame(kT0, 1'000'000).has_value());
    // Reports every 100 ms of a server in 1024-frame cycles, each right at a cycle's start.
    auto report = [&](int n, bool playing = true) {
        clock.observe(kT0 + n * 100'000, static_cast<uint64_t>(n) * 4096 + 1024, 0, playing);
    };
    for (int n = 0; n < QVPlaybackClock::kStepsForCycle; ++n)
        report(n);
    // Every move so far is a multiple of 4096: not yet told apart from a 1024-frame cycle.
    EXPECT_FALSE(clock.heardFrame(kT0 + 800'000, 1'000'000).has_value());
    clock.observe(kT0 + 825'000, 33 * 1024 + 1024, 0, true);  // a move of five cycles
    report(9);
    const auto heard = clock.heardFrame(kT0 + 900'000, 1'000'000);
    ASSERT_TRUE(heard.has_value());
    EXPECT_NEAR(*heard, 9 * 4096 + 1024 - 2 * 1024, 1.0);
    // Never past what the stream was given.
    EXPECT_DOUBLE_EQ(*clock.heardFrame(kT0 + 900'000, 100), 100.0);
    // Reports older than the window tell nothing.
    EXPECT_FALSE(clock.heardFrame(kT0 + 900'000 + QVPlaybackClock::kWindowMicros + 1, 1'000'000).has_value());
    // A report of a stream that stopped playing ends the line; so does a reset.
    report(10, false);
    EXPECT_FALSE(clock.heardFrame(kT0 + 1'000'000, 1'000'000).has_value());
    // The cycle found stays: the first report after a resume tells at once.
    report(11);
    EXPECT_TRUE(clock.heardFrame(kT0 + 1'100'000, 1'000'000).has_value());
    for (int n = 12; n < 30; ++n)
        clock.observe(kT0 + n * 100'000, static_cast<uint64_t>(n) * 4410 - (n % 3) * 1024, 0, true);
    EXPECT_TRUE(clock.heardFrame(kT0 + 2'900'000, 1'000'000).has_value());
    clock.reset();
    EXPECT_FALSE(clock.heardFrame(kT0 + 2'900'000, 1'000'000).has_value());
}

TEST(PlaybackClock, FollowsTheSoundWhenItFallsBehindTheLine)
{
    // At 40960 Hz, 100 ms are four 1024-frame cycles; after 2 s the stream runs short and the
    // server plays 30 ms of silence: from then on the sound is 30 ms behind the old line.
    QVPlaybackClock clock(40960.0);
    const double gap = 0.030 * 40960.0;
    for (int n = 0; n < 40; ++n) {
        const double behind = n >= 20 ? gap : 0.0;
        // Reports at varying points of their cycle; the read index of the cycle's start.
        const double at = n * 0.1 + (n % 4) * 0.0055;
        const auto cycleStart = static_cast<uint64_t>((at * 40960.0 - behind) / 1024.0);
        clock.observe(kT0 + static_cast<int64_t>(at * 1e6), (cycleStart + 1) * 1024, 0, true);
        if (n < 25)
            continue;
        const double now = at + 0.05;
        const auto heard = clock.heardFrame(kT0 + static_cast<int64_t>(now * 1e6), ~uint64_t{0});
        ASSERT_TRUE(heard.has_value());
        EXPECT_NEAR(*heard, now * 40960.0 - gap - 1024.0, 0.25 * 1024.0) << "report " << n;
    }
}

}  // namespace
