/*
 * Makes stereo test signals, plays them to the sound server with pacat child processes, records
 * with parec and finds the fed signal in a recording by content. Samples are interleaved floats
 * throughout: a frame is two floats or 8 bytes, and a vector index is twice the frame number.
 * Signals pass to and from the child processes through temporary files, so a capture is read back
 * only after its parec has ended. Waits go through waitFor, which keeps Qt events flowing on the
 * calling thread.
 */
#include "SoundTestSupport.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawn passes it on so that children run in the
// test's own environment.
extern char** environ;

namespace snd {

// A fixed seed gives the same samples on every run. Left and right are drawn in turn from one
// generator, so swapped channels do not match either.
std::vector<float> noise(size_t frames, uint32_t seed, float amplitude)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> s(frames * 2);
    for (float& v : s)
        v = d(gen);
    return s;
}

// The phase comes from the frame number, not from a running sum, so rounding errors do not build
// up over a long tone. Both channels start at zero.
std::vector<float> sine(size_t frames, double freqL, float ampL, double freqR, float ampR)
{
    std::vector<float> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<float>(ampL * std::sin(2.0 * M_PI * freqL * static_cast<double>(i) / kRate));
        s[2 * i + 1] = static_cast<float>(ampR * std::sin(2.0 * M_PI * freqR * static_cast<double>(i) / kRate));
    }
    return s;
}

// Ends the process held so far before taking over the other's, and empties the source, so that
// only one object signals and reaps a given pid.
Child& Child::operator=(Child&& o) noexcept
{
    if (this != &o) {
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

// Gives the exit code, or -1 when there is no process, waiting fails or a signal ended it. The pid
// is forgotten once reaped, because the system may give the number to another process.
int Child::wait()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until the process has really ended; Capture::stop relies on this to read a file that is
// no longer being written.
void Child::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Runs a program found through PATH, without a shell, so arguments need no quoting. An empty path
// leaves that stream inherited from the test.
Child spawn(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The error comes back as the return value; pid means nothing then.
    if (rc != 0)
        return Child();
    return Child(pid);
}

TempFile::TempFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quon-sound-test-XXXXXX";
    // Fills in the X's in place and creates the file, which reserves the name. The descriptor is
    // not needed, since later users open the file by path.
    const int fd = ::mkstemp(templ.data());
    if (fd >= 0)
        ::close(fd);
    path_ = templ;
}

TempFile::~TempFile()
{
    ::unlink(path_.c_str());
}

void TempFile::write(const std::vector<float>& samples) const
{
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    std::fclose(f);
}

std::vector<float> TempFile::read() const
{
    std::vector<float> s;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        return s;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // Dividing before multiplying keeps whole frames only: 20 bytes give 2 frames, so 4 floats. A
    // recorder ended by a signal may leave part of a frame.
    s.resize(static_cast<size_t>(bytes) / 8 * 2);
    const size_t got = std::fread(s.data(), sizeof(float), s.size(), f);
    s.resize(got - got % 2);
    std::fclose(f);
    return s;
}

static const std::vector<std::string> kRawFormat = {"--raw", "--format=float32le", "--rate=44100", "--channels=2"};

// Returns while pacat is still playing. It opens the file by its path, so the caller must keep the
// TempFile until the child has ended.
Child feedMicAsync(const TempFile& file)
{
    std::vector<std::string> argv = {"pacat", "--playback", "-d", "mic"};
    argv.insert(argv.end(), kRawFormat.begin(), kRawFormat.end());
    argv.push_back(file.path());
    return spawn(argv);
}

void feedMic(const std::vector<float>& samples)
{
    TempFile f;
    f.write(samples);
    feedMicAsync(f).wait();
}

Capture::Capture(const std::string& device)
{
    std::vector<std::string> argv = {"parec", "-d", device, "--latency-msec=20"};
    argv.insert(argv.end(), kRawFormat.begin(), kRawFormat.end());
    child_ = spawn(argv, "", file_.path());
    sleepMs(300);  // the stream is up before anything plays
}

// The grace time lets audio still on its way reach parec before it is ended.
std::vector<float> Capture::stop(int graceMs)
{
    sleepMs(graceMs);
    child_.stop();
    return file_.read();
}

static bool frameMatches(const float* a, const float* b, float tol)
{
    return std::fabs(a[0] - b[0]) <= tol && std::fabs(a[1] - b[1]) <= tol;
}

// Returns the first frame, from fromFrame on, where the needle's first probe frames all match
// within tol, or -1. The probe shrinks to a shorter needle. With 1000 frames and a probe of 256,
// the last start tried is 744.
long findSignal(const std::vector<float>& hay, const std::vector<float>& needle, size_t probe, float tol, size_t fromFrame)
{
    const size_t hayFrames = hay.size() / 2;
    probe = std::min(probe, needle.size() / 2);
    if (probe == 0 || hayFrames < probe)
        return -1;
    for (size_t at = fromFrame; at + probe <= hayFrames; ++at) {
        size_t k = 0;
        while (k < probe && frameMatches(&hay[2 * (at + k)], &needle[2 * k], tol))
            ++k;
        if (k == probe)
            return static_cast<long>(at);
    }
    return -1;
}

// Counts matching frames from the needle's start up to the first mismatch or the end of either
// signal, so the result is also the position of the first break.
size_t matchingFrames(const std::vector<float>& hay, size_t at, const std::vector<float>& needle, float tol)
{
    size_t k = 0;
    while (2 * (at + k) + 1 < hay.size() && 2 * k + 1 < needle.size() && frameMatches(&hay[2 * (at + k)], &needle[2 * k], tol))
        ++k;
    return k;
}

size_t intactFrames(const std::vector<float>& recording, const std::vector<float>& fed)
{
    const long at = findSignal(recording, fed, 256);
    return at < 0 ? 0 : matchingFrames(recording, static_cast<size_t>(at), fed);
}

// Decides whether parec lost the signal at about the same place as the recorder. With 44100 frames
// a second the slack is 4410: breaks after 30000 and 28000 frames count as shared, after 30000 and
// 20000 not. Adding the slack on either side avoids an unsigned subtraction that could wrap.
bool refereeSawBreak(const std::vector<float>& referee, const std::vector<float>& fed, size_t quonIntact)
{
    const size_t fedFrames = fed.size() / 2;
    const size_t refereeIntact = intactFrames(referee, fed);
    const size_t slack = static_cast<size_t>(0.1 * kRate);
    const bool both = refereeIntact < fedFrames && refereeIntact + slack >= quonIntact && quonIntact + slack >= refereeIntact;
    std::fprintf(stderr, "referee: the fed signal (%zu frames) breaks after %zu frames in Quon's recording, %s%zu in parec's: %s\n",
                 fedFrames, quonIntact, refereeIntact < fedFrames ? "after " : "not at all: ", refereeIntact,
                 both ? "the server's or the feeder's break, reported, not counted" : "Quon's own break");
    return both;
}

std::vector<float> readAll(QVAudioBufferInterface& buffer, uint64_t fromByte)
{
    const uint64_t total = buffer.bufferFillSizeInFrames() * 8;
    std::vector<float> out;
    if (total <= fromByte)
        return out;
    out.resize((total - fromByte) / 4);
    uint64_t at = fromByte;
    while (at < total) {
        const QVBufferReadResult r = buffer.readDataInto(reinterpret_cast<char*>(out.data()) + (at - fromByte), total - at, at);
        if (r.bytes == 0)
            break;
        at += r.bytes;
    }
    // A read of 0 bytes ends the loop early; cutting the rest off keeps unread zeros from passing
    // for recorded silence.
    out.resize((at - fromByte) / 4);
    return out;
}

// The condition is tested before the deadline, so it is checked at least once even with a zero
// timeout.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Reports posted to the main thread, such as the player's stop, arrive only if its events
        // are processed while the test waits there.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void sleepMs(int ms)
{
    waitFor([] { return false; }, std::chrono::milliseconds(ms));
}

// The arguments go through the shell, so callers must quote them. A failing command gives an empty
// string whatever it printed; ok tells that from a success without output.
std::string pactl(const std::string& args, bool* ok)
{
    std::string out;
    if (ok)
        *ok = false;
    FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p))
        out.append(chunk, n);
    if (::pclose(p) != 0)
        return {};
    if (ok)
        *ok = true;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string loadNullSink(const std::string& sink, const std::string& description)
{
    // The description is quoted for the shell, for the module's arguments and for the property
    // list, in that order.
    const std::string module =
        pactl("load-module module-null-sink sink_name=" + sink +
              " format=float32le rate=44100 channels=2 norewinds=1 \"sink_properties='device.description=\\\"" +
              description + "\\\"'\"");
    if (module.empty())
        return module;
    // The session manager may take a moment before the monitor is listed.
    waitFor([&] { return pactl("list short sources").find(sink + ".monitor") != std::string::npos; },
            std::chrono::seconds(5));
    // Returned even if the monitor was not listed within the five seconds.
    return module;
}

Child feedSink(const std::string& sink, const TempFile& file)
{
    std::vector<std::string> argv = {"pacat", "--playback", "-d", sink};
    argv.insert(argv.end(), kRawFormat.begin(), kRawFormat.end());
    argv.push_back(file.path());
    return spawn(argv);
}

int streamCount(const std::string& kind, const std::string& name)
{
    TempFile out;
    if (spawn({"pactl", "list", kind}, "", out.path()).wait() != 0)
        return -1;
    FILE* f = std::fopen(out.path().c_str(), "r");
    if (!f)
        return -1;
    // The closing quote keeps a longer name that begins the same way from being counted.
    const std::string wanted = "media.name = \"" + name + "\"";
    int n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f))
        n += std::strstr(line, wanted.c_str()) != nullptr ? 1 : 0;
    std::fclose(f);
    return n;
}

std::string serverDir()
{
    const char* d = std::getenv("QUON_SOUND_DIR");
    return d ? d : "";
}

// Returns the script's exit code, or -1 if the source directory is not set.
int serverCommand(const std::string& command)
{
    const char* src = std::getenv("QUON_SOURCE_DIR");
    if (!src)
        return -1;
    Child c = spawn({std::string(src) + "/scripts/sound-server", command, serverDir()});
    return c.wait();
}

}  // namespace snd
