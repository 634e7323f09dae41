#pragma once
// Helpers for the tests that run against the private sound server: signals, feeding "mic"
// with pacat, capturing "speaker.monitor" with parec, and finding a signal by content.

#include "storage/QVAudioBufferInterface.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace snd {

constexpr double kRate = 44100.0;

// Interleaved stereo, seeded noise with independent left and right channels.
std::vector<float> noise(size_t frames, uint32_t seed, float amplitude = 0.3f);
// Interleaved stereo sines: frequency and amplitude per channel.
std::vector<float> sine(size_t frames, double freqL, float ampL, double freqR, float ampR);

// A child process we started; stopped (SIGTERM) and reaped by stop() or the destructor.
class Child {
public:
    Child() = default;
    Child(pid_t pid) : pid_(pid) {}
    Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Child& operator=(Child&& o) noexcept;
    ~Child() { stop(); }
    // Waits for it to end by itself; its exit status, or -1.
    int wait();
    void stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs a program (argv[0] looked up in PATH) with stdin / stdout redirected to files ("" = none).
Child spawn(const std::vector<std::string>& argv, const std::string& stdinPath = "", const std::string& stdoutPath = "");

// A temporary file, removed when it goes.
class TempFile {
public:
    TempFile();
    ~TempFile();
    const std::string& path() const { return path_; }
    void write(const std::vector<float>& samples) const;
    std::vector<float> read() const;

private:
    std::string path_;
};

// Plays samples into the "mic" sink; feedMic waits until all has gone to the server.
Child feedMicAsync(const TempFile& file);
void feedMic(const std::vector<float>& samples);

// Records a source ("speaker.monitor" unless told) into a file with parec until stop().
class Capture {
public:
    explicit Capture(const std::string& device = "speaker.monitor");
    // Stops recording after a short grace period and returns the interleaved samples.
    std::vector<float> stop(int graceMs = 300);

private:
    TempFile file_;
    Child child_;
};

// The first frame of hay at which the needle's first `probe` frames match (both channels,
// within tol), or -1.
long findSignal(const std::vector<float>& hay, const std::vector<float>& needle, size_t probe = 256,
                float tol = 1e-4f, size_t fromFrame = 0);
// Frames of needle that hay holds, intact, from frame `at` on (stops at the first mismatch).
size_t matchingFrames(const std::vector<float>& hay, size_t at, const std::vector<float>& needle, float tol = 1e-4f);

// The referee: parec records the default source ("mic.monitor") beside Quon, so that a break
// in what Quon recorded can be told from one the server or the feeder made (which both see).
class Referee {
public:
    Referee() : capture_("mic.monitor") {}
    std::vector<float> stop() { return capture_.stop(); }

private:
    Capture capture_;
};

// Frames of the fed signal that a recording holds intact from its start on (all of them when
// it came whole; 0 when it is not in there).
size_t intactFrames(const std::vector<float>& recording, const std::vector<float>& fed);
// Whether the referee's recording breaks the fed signal too, within 0.1 s of where Quon's
// breaks it (after quonIntact frames). Such a break is the server's or the feeder's: it is
// reported on stderr, and the caller lets it pass.
bool refereeSawBreak(const std::vector<float>& referee, const std::vector<float>& fed, size_t quonIntact);

// Everything the buffer holds, interleaved.
std::vector<float> readAll(QVAudioBufferInterface& buffer, uint64_t fromByte = 0);

// Polls cond (processing Qt events when an application exists) until it holds or the time is up.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
void sleepMs(int ms);

// How many streams named `name` the server has: kind "source-outputs" (capture) or
// "sink-inputs" (playback), as pactl lists them; -1 when pactl fails.
int streamCount(const std::string& kind, const std::string& name);
constexpr const char* kQuonCapture = "Quon recording";
constexpr const char* kQuonPlayback = "Quon playback";

// pactl's output, trimmed; empty when it failed (ok, when given, says whether it ran well).
std::string pactl(const std::string& args, bool* ok = nullptr);
// A null sink of the test's own (float32 stereo at 44100 Hz) whose monitor "<sink>.monitor" is
// an input device described "Monitor of <description>": its module's number, once the server
// lists the monitor; empty when it could not be loaded.
std::string loadNullSink(const std::string& sink, const std::string& description);
// Plays a file into a sink until it ends or the child is stopped.
Child feedSink(const std::string& sink, const TempFile& file);

// The private server: its folder, and the script's kill / start.
std::string serverDir();
int serverCommand(const std::string& command);

}  // namespace snd
