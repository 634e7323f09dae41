#pragma once
// Which frame of a playback stream is being heard, from the server's timing reports.
//
// A report tells how many frames the server has taken from the stream (its read index), how far
// ahead of the speaker it holds them (the sink's latency), and when. A server that runs a graph
// in cycles (PipeWire) moves the read index once a cycle, by a whole cycle, and answers a
// report with the index of the last cycle but the time of the answer: each report is late by
// where in its cycle it was asked, up to a whole cycle (23 ms at 1024 frames), and a position
// run on from the newest report alone lags the sound by that much, differently each time.
// Frames are heard at the sample rate, so every report puts the heard frame on the same line
// but for its own lateness; the report least late is the one that puts it furthest on. The
// clock keeps the recent reports and takes, at any moment, the furthest of their lines.
// Reports are kept for a few seconds only, so that the sound card's clock drifting against
// the system's (300 ppm) moves the line by about a millisecond at most.
//
// Such a server takes a cycle's frames at the start of the cycle, mixes them during it, and
// hands them to the sink's monitor one cycle later, yet reports no latency for either cycle
// (PipeWire's pulse layer: 0 for its null sinks). The clock finds the cycle from the reports
// themselves, as the largest step that every move of the read index is a whole number of, and
// puts the heard frame two cycles behind the reports' line (once a few moves agree on it). A
// server that moves its read index by arbitrary amounts (PulseAudio) shows no such step, and
// next to nothing is taken off.
//
// Not thread-safe: the owner guards it (the queue: with the connection's lock held).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class QVPlaybackClock {
public:
    static constexpr int64_t kWindowMicros = 4'000'000;
    // The cycle is trusted once this many moves of the read index agree on it (the first few
    // may all be multiples of twice the cycle), and only up to PipeWire's longest one; until
    // then the clock tells nothing (the owner falls back on the client library's estimate).
    static constexpr int kStepsForCycle = 8;
    static constexpr uint64_t kLongestCycle = 8192;

    explicit QVPlaybackClock(double rate = 44100.0) : rate_(rate) {}

    // Forget every report: the stream paused, resumed or ran dry, so the frames heard no longer
    // follow the line the earlier reports put them on. The cycle found stays: it is the
    // server's, not the line's (a new stream gets a new clock).
    void reset()
    {
        count_ = 0;
        next_ = 0;
    }

    // A report made at atMicros (the system's clock): the server had taken readFrames frames
    // and holds sinkMicros of them ahead of the speaker. A report of a stream that is not
    // playing ends the line.
    void observe(int64_t atMicros, uint64_t readFrames, uint64_t sinkMicros, bool playing)
    {
        if (!playing) {
            reset();
            return;
        }
        if (count_ > 0) {
            const Report& last = reports_[(next_ + reports_.size() - 1) % reports_.size()];
            if (readFrames > last.readFrames) {
                const uint64_t step = readFrames - last.readFrames;
                cycle_ = cycle_ == 0 ? step : gcd(cycle_, step);
                ++steps_;
            }
        }
        const double heard = static_cast<double>(readFrames) - static_cast<double>(sinkMicros) * rate_ / 1e6;
        // A report late by where in its cycle it came lies less than a cycle behind the line;
        // one further behind tells that the sound fell behind it (the stream ran short and the
        // server played silence in between): the line starts again from it.
        if (const auto line = lineAt(atMicros);
            line && steps_ >= kStepsForCycle && *line - heard > static_cast<double>(cycle_) + rate_ * 0.002)
            count_ = next_ = 0;
        reports_[next_] = Report{atMicros, readFrames, heard};
        next_ = (next_ + 1) % reports_.size();
        count_ = std::min(count_ + 1, reports_.size());
    }

    // The frame heard at nowMicros, never past limitFrames (what the stream has been given); nothing
    // when no recent report tells, or the reports do not yet agree on the cycle.
    std::optional<double> heardFrame(int64_t nowMicros, uint64_t limitFrames) const
    {
        if (steps_ < kStepsForCycle || cycle_ > kLongestCycle)
            return std::nullopt;
        std::optional<double> best = lineAt(nowMicros);
        if (best)
            best = std::clamp(*best - 2.0 * static_cast<double>(cycle_), 0.0, static_cast<double>(limitFrames));
        return best;
    }

private:
    // The furthest of the recent reports' lines at nowMicros, before the cycles are taken off.
    std::optional<double> lineAt(int64_t nowMicros) const
    {
        std::optional<double> best;
        for (size_t i = 0; i < count_; ++i) {
            const Report& r = reports_[i];
            const int64_t age = nowMicros - r.atMicros;
            if (age < 0 || age > kWindowMicros)
                continue;
            const double heard = r.heardFrames + static_cast<double>(age) * rate_ / 1e6;
            best = best ? std::max(*best, heard) : heard;
        }
        return best;
    }

    static uint64_t gcd(uint64_t a, uint64_t b)
    {
        while (b != 0) {
            const uint64_t t = a % b;
            a = b;
            b = t;
        }
        return a;
    }

    struct Report {
        int64_t atMicros = 0;
        uint64_t readFrames = 0;
        double heardFrames = 0.0;  // the frame heard at atMicros, as this report tells
    };
    double rate_;
    std::array<Report, 64> reports_{};
    size_t next_ = 0;
    size_t count_ = 0;
    uint64_t cycle_ = 0;  // frames; 0 until the read index has moved
    int steps_ = 0;       // moves of the read index cycle_ was found from
};
