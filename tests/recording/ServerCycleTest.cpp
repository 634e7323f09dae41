// The first fragment of a capture stream from what the device's other streams ask for: one
// cycle of the device (never below it, so the stream does not pull it down), the idle fragment
// on an idle device, never above the steady fragment; a playback stream's request, never below
// a busy device's cycle; and the latency property as servers write it.
#include "platform/QVServerCycle.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(ServerCycle, NodeLatencyIsReadAsAFraction)
{
    struct Case {
        const char* value;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"1024/48000", 1024.0 / 48000.0},
        {"882/44100", 0.02},
        {"2048/44100", 2048.0 / 44100.0},
        {"1024", std::nullopt},
        {"1024/", std::nullopt},
        {"/48000", std::nullopt},
        {"0/48000", std::nullopt},
        {"1024/0", std::nullopt},
        {"1024/48000 ", std::nullopt},
        {"-1/48000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = qvNodeLatencySeconds(c.value);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.value;
        }
    }
}

TEST(ServerCycle, FirstFragmentNeverPullsTheDeviceBelowItsCycle)
{
    constexpr uint32_t kIdle = 1024;
    constexpr uint32_t kShortest = 256;
    constexpr uint32_t kSteady = 2048;
    struct Case {
        const char* name;
        std::vector<double> asks;  // seconds
        double deviceRate;
        double streamRate;
        uint64_t cycle;     // frames at the device's rate
        uint32_t fragment;  // frames at the stream's rate
    };
    const Case cases[] = {
        {"idle device", {}, 44100, 44100, 0, kIdle},
        {"a player asking a second: the longest cycle below it", {1.0}, 44100, 44100, 32768, kSteady},
        {"the smallest ask sets the cycle", {1.0, 2048.0 / 44100, 0.5}, 44100, 44100, 2048, kSteady},
        {"rounded down to a power of two", {1764.0 / 44100}, 44100, 44100, 1024, 1024},
        {"a cycle of 256 frames: fragments of one cycle", {441.0 / 44100, 0.5}, 44100, 44100, 256, 256},
        {"a cycle shorter than the shortest fragment", {64.0 / 48000}, 48000, 44100, 64, kShortest},
        {"a cycle between the two", {1536.0 / 32000, 0.5}, 32000, 44100, 1024, 1411},
        {"the device at 48 kHz, the stream at 44.1 kHz", {2048.0 / 48000}, 48000, 44100, 2048, 1882},
        {"the device at 48 kHz, a 4096-frame cycle", {4096.0 / 48000}, 48000, 44100, 4096, kSteady},
        {"an ask of less than a frame counts for nothing", {1e-7}, 44100, 44100, 0, kIdle},
    };
    for (const Case& c : cases) {
        const uint64_t cycle = qvDeviceCycleFrames(c.asks, c.deviceRate);
        EXPECT_EQ(cycle, c.cycle) << c.name;
        EXPECT_EQ(qvFirstCaptureFragment(cycle, c.deviceRate, c.streamRate, kIdle, kShortest, kSteady), c.fragment) << c.name;
    }
}

TEST(ServerCycle, PlaybackRequestNeverPullsTheDeviceBelowItsCycle)
{
    constexpr uint32_t kUsual = 1024;
    constexpr uint32_t kLongest = 2048;
    struct Case {
        const char* name;
        uint64_t cycle;  // frames at the device's rate
        double deviceRate;
        double streamRate;
        uint32_t request;  // frames at the stream's rate
    };
    const Case cases[] = {
        {"idle device", 0, 44100, 44100, kUsual},
        {"a device running faster than the usual request", 256, 48000, 44100, kUsual},
        {"a device at the usual request", 1024, 44100, 44100, kUsual},
        {"a device at 2048 frames", 2048, 44100, 44100, 2048},
        // 1881.6 frames rounded down would ask the device for less than 2048 of its frames.
        {"the device at 48 kHz, the stream at 44.1 kHz: rounded up", 2048, 48000, 44100, 1882},
        {"a device at a cycle longer than the longest request", 8192, 44100, 44100, kLongest},
    };
    for (const Case& c : cases) {
        const uint32_t request = qvPlaybackRequestFrames(c.cycle, c.deviceRate, c.streamRate, kUsual, kLongest);
        EXPECT_EQ(request, c.request) << c.name;
        if (c.cycle > kUsual && c.cycle * c.streamRate / c.deviceRate < kLongest) {
            EXPECT_GE(request * c.deviceRate / c.streamRate, double(c.cycle)) << c.name;
        }
    }
}

}  // namespace
