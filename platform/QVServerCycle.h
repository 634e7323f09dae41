#pragma once
// The cycle a device already runs at, judged from what the streams on it ask for, and the first
// fragment a new capture stream asks for from it.
//
// PipeWire runs each device's graph at the smallest latency any of its streams asks for (the
// stream's "node.latency" property, "frames/rate"), rounded down to a power of two; a stream
// that asks for less pulls every other client on the device down with it. A new capture stream
// wants its first frames soon, so it asks for short fragments at first (the first frames then
// come after one cycle, not once a whole large fragment is in), but never for less than the
// cycle the device already runs at. A PulseAudio server names no such property: there the
// streams set no cycle, and the idle device's fragments stand.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// "1024/48000" as seconds; nothing for anything else (a zero or missing rate, trailing text).
inline std::optional<double> qvNodeLatencySeconds(std::string_view value)
{
    const auto slash = value.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    uint64_t frames = 0;
    uint64_t rate = 0;
    const char* begin = value.data();
    const char* mid = begin + slash;
    const char* end = begin + value.size();
    const auto a = std::from_chars(begin, mid, frames);
    const auto b = std::from_chars(mid + 1, end, rate);
    if (a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() || b.ptr != end || frames == 0 || rate == 0)
        return std::nullopt;
    return static_cast<double>(frames) / static_cast<double>(rate);
}

// The cycle, in frames at the device's rate, that streams asking for these latencies (seconds)
// hold the device at; 0 when none asks (the device is idle, or its server sets no cycle from
// what streams ask).
inline uint64_t qvDeviceCycleFrames(const std::vector<double>& asks, double deviceRate)
{
    uint64_t cycle = 0;
    for (double seconds : asks) {
        const auto frames = static_cast<uint64_t>(seconds * deviceRate + 1e-6);
        if (frames == 0)
            continue;
        uint64_t p = 1;
        while (p * 2 <= frames)
            p *= 2;
        cycle = cycle == 0 ? p : std::min(cycle, p);
    }
    return cycle;
}

// The first fragment (frames at the stream's rate) for a capture stream on a device that the
// other streams hold at cycleFrames (at deviceRate; 0: no cycle set, the idle fragment). A device
// in use runs at its cycle whatever the new stream asks for above it, and hands over a fragment
// only once it is whole: a fragment of one cycle comes after one cycle, and one of a longer cycle
// would pull the device down. So the fragment is the device's cycle, within [shortest, steady]
// (the steady fragment the stream asks for later: no point in asking for more at first).
inline uint32_t qvFirstCaptureFragment(uint64_t cycleFrames, double deviceRate, double streamRate, uint32_t idle,
                                       uint32_t shortest, uint32_t steady)
{
    if (cycleFrames == 0 || deviceRate <= 0.0 || streamRate <= 0.0)
        return idle;
    const double frames = static_cast<double>(cycleFrames) * streamRate / deviceRate;
    if (frames <= shortest)
        return shortest;
    if (frames >= steady)
        return steady;
    return static_cast<uint32_t>(frames + 0.5);
}

// The request (minimum request, frames at the stream's rate) for a playback stream on a device
// that the other streams hold at cycleFrames (at deviceRate; 0: none does). PipeWire serves a
// playback stream's latency from its request, so the usual request stands on an idle device or
// one running faster, and a device running at a longer cycle is asked for that cycle (rounded
// up, so that the server's rounding down to a power of two keeps it), at most `longest`.
inline uint32_t qvPlaybackRequestFrames(uint64_t cycleFrames, double deviceRate, double streamRate, uint32_t usual,
                                        uint32_t longest)
{
    if (cycleFrames == 0 || deviceRate <= 0.0 || streamRate <= 0.0)
        return usual;
    const double frames = static_cast<double>(cycleFrames) * streamRate / deviceRate;
    if (frames <= usual)
        return usual;
    if (frames >= longest)
        return longest;
    return static_cast<uint32_t>(frames + 0.999);
}
