#pragma once
// Finds captured audio that the sound server dropped for an input stream.
//
// The server holds what a client has not read yet, up to a limit (4 MiB for a record stream:
// about twelve seconds of stereo float). A client that stops for longer (the whole process
// stopped, as a swap storm or a frozen session does) loses audio at the server: PulseAudio
// drops what no longer fits, PipeWire skips what it held and goes on from the newest audio.
// Neither tells the client, and the audio that follows comes as if nothing had been lost.
//
// The server's timing reports tell it all the same. Each says at what time the newest frame
// it captured was captured (its timestamp less the source's latency) and where that frame
// stands in what this client has read or will read (the stream's write index, less what the
// server counts as read beyond what reached the client). Without a loss the two advance
// together, up to the drift between the sound card's clock and the system's; a loss makes
// the time run ahead of the frames by its length.
//
// Only after a stall of the client (a gap in what it read) is such a step taken for a loss:
// anything else (a clock step of the system, a moment of jitter) is followed as drift. The
// loss is placed where the audio captured after the stall begins, a position the step can
// tell from the time the client ran again.
//
// Single-threaded: the owner calls it from one thread (the server's callbacks).

#include <cstdint>
#include <optional>

class QVCaptureClock {
public:
    struct Loss {
        uint64_t atFrame;  // in the frames the client has read (or will read)
        uint64_t frames;
    };

    // A loss shorter than this is taken for jitter (the server reports in whole cycles).
    // One stall, one loss: the first report that shows it ends the watch.
    static constexpr double kMinLossSeconds = 0.1;
    // How long after a stall a report may still show its loss: the server may drop only once
    // it is read again (PipeWire catches up on its next cycle after the backlog went out).
    static constexpr int64_t kArmedMicros = 4'000'000;

    explicit QVCaptureClock(double sampleRate = 44100.0) : rate_(sampleRate) {}

    // The client ran again after a stall; nowMicros on the clock of the timing reports.
    void noteStall(int64_t nowMicros)
    {
        resumedAt_ = nowMicros;
        armed_ = true;
    }

    // After a stall, until a report has shown its loss or the time for one is past.
    bool armed() const { return armed_; }

    // One timing report: the newest captured frame's capture time and its place in the
    // client's frames. A loss it shows, once.
    std::optional<Loss> observe(int64_t captureMicros, uint64_t newestFrame)
    {
        if (!started_) {
            started_ = true;
            originMicros_ = captureMicros;
            originFrame_ = newestFrame;
            base_ = 0.0;
            return std::nullopt;
        }
        // How far the time has run ahead of the frames, in frames.
        const double lead = static_cast<double>(captureMicros - originMicros_) * rate_ / 1e6 -
                            (static_cast<double>(newestFrame) - static_cast<double>(originFrame_));
        std::optional<Loss> loss;
        if (armed_ && captureMicros > resumedAt_) {
            if (lead - base_ >= kMinLossSeconds * rate_) {
                const double frames = lead - base_;
                // The audio captured since the client ran again comes after the loss.
                const double after = static_cast<double>(captureMicros - resumedAt_) * rate_ / 1e6;
                const double at = static_cast<double>(newestFrame) - after;
                loss = Loss{at > 0.0 ? static_cast<uint64_t>(at) : 0, static_cast<uint64_t>(frames + 0.5)};
                base_ = lead;
                armed_ = false;
            }
            if (captureMicros - resumedAt_ > kArmedMicros)
                armed_ = false;
        }
        if (!loss) {
            // The lower edge of the jitter, following drift either way (slowly upwards, and
            // not at all while a loss may still show).
            if (lead < base_)
                base_ = lead;
            else if (!armed_)
                base_ += (lead - base_) / 32.0;
        }
        return loss;
    }

private:
    double rate_;
    bool started_ = false;
    int64_t originMicros_ = 0;
    uint64_t originFrame_ = 0;
    double base_ = 0.0;
    bool armed_ = false;
    int64_t resumedAt_ = 0;
};
