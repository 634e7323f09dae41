// The recorder window's file work on a real display (Xvfb), with its real controller and views:
// opening long files, saving an hour-long take, and the edits on it, each beside a reference
// measured in the same run.
//
//   bench_files run CACHE            the whole bench (fixtures made by bench/files/fixtures in
//                                    CACHE); prints the table of figures
//   bench_files open FILE [RAW]      one open in a fresh process, for the run above: prints one
//                                    line of key=value figures; with RAW (what ffmpeg decoded
//                                    from FILE, float32 stereo) the buffer is then compared to it
//
// Environment (run):
//   QUON_BENCH_RUNS (3)          rounds of every figure (medians are reported)
//   QUON_BENCH_RUNS_SHORT (5)    rounds of the ten-minute open
//   QUON_BENCH_RUNS_AAC (2)      rounds of the M4A save (the slowest figure: 80-90 s each side)
//   QUON_BENCH_ONLY              sections to run, of: open ten save edit (default all)
//   QUON_BENCH_FORMATS           files of the hour-long opens and saves, of: mp3 m4a wav
//                                (default all; the saves are WAV and M4A)
//   QUON_BENCH_WRAP              put before every open process, to profile it, e.g.
//                                "perf record -g -o /tmp/open.perf --"
//
// Our times are measured inside the process, from the call to the window being up to date;
// ffmpeg's are those of the whole process. Every timed run starts after a syncfs of the
// folder the outputs go to, so that no run pays for the write-back of the one before.
#include "recorder/DWRecorderWindowController.h"
#include "platform/QVErrorAlert.h"
#include "views/QVWaveFormView.h"
#include "waveform/QVDynamicWaveForm.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp, so the child processes get this process's environment, the display and
// the QUON_ settings included.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), -1 if missing.
long statusKB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon must follow directly, so a field is not taken for a longer name that starts
        // the same. line[n] is within the string: n characters matched, so at worst it is the
        // terminator. atol then skips the blanks before the number and stops at the unit.
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 10, 1, 3, 2 sorts
// to 1, 2, 3, 10 and gives 2.5. No values give NAN, which fails every "<=" test against a target.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maxOf(const std::vector<double>& v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// Unset or empty gives the fallback; anything else is at least 1, so "0" and "abc" both give 1.
// The round loops therefore run at least once and their lists are not empty when medians are
// taken.
int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

// An unset or empty variable selects everything. The blanks put around the list and the word make
// it match whole words: "ten" is found in " open ten " but not in " often ". Words must be
// separated by spaces; "open,ten" selects neither.
bool listed(const char* env, const std::string& word)
{
    const char* v = std::getenv(env);
    if (v == nullptr || *v == '\0')
        return true;
    const std::string list = std::string(" ") + v + " ";
    return list.find(" " + word + " ") != std::string::npos;
}

// Alerts the window shows (a failed open or save) are collected instead of shown.
std::mutex alertLock;
// Guarded by alertLock and never emptied. The checks ask whether the count is above zero, so one
// alert fails every later save and edit measured in the same process.
std::vector<std::string> alerts;

// Must run before the first command that may fail, in each process that has a window: openOnce and
// Bench::take both call it first. The text also goes to standard error, which for an open process
// ends up in the run's log.
void captureAlerts()
{
    setErrorAlertPresenter([](const std::string& message, const std::string& informative) {
        std::lock_guard<std::mutex> g(alertLock);
        alerts.push_back(message + " " + informative);
        std::fprintf(stderr, "bench_files: alert: %s %s\n", message.c_str(), informative.c_str());
    });
}

size_t alertCount()
{
    std::lock_guard<std::mutex> g(alertLock);
    return alerts.size();
}

// Waits inside an event loop rather than sleeping, so the window's timers, queued calls and paints
// go on meanwhile.
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds, looking every millisecond; false after the timeout.
bool waitUntil(const std::function<bool()>& done, double timeout, const std::function<void()>& onPoll = {})
{
    // A condition that already holds returns at once, without a single onPoll. A caller that
    // counts on seeing a change must therefore check that it happened, as timeEdit does with the
    // recorded hides.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    bool ok = false;
    const auto start = Clock::now();
    // The lambda uses this function's locals by reference; that holds because poll, and the
    // connection with it, ends with the function.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // onPoll comes before done, so the observer also sees the state of the tick that ends the
        // wait. done comes before the timeout, so a condition met late, after a long block of the
        // main thread, still counts.
        if (onPoll)
            onPoll();
        if (done()) {
            ok = true;
            loop.quit();
        } else if (secondsBetween(start, Clock::now()) > timeout) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return ok;
}

// CPU time of the calling thread, in ms: beside a wall-clock gap it tells work on the main
// thread from waiting (for a lock, or for the processor while other programs load the machine).
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A 5 ms timer on the main thread: the longest gap between two of its firings while it runs,
// and the main thread's CPU time in it. It may be stopped and started again; the longest gap
// is kept.
class StallMonitor {
public:
    StallMonitor()
    {
        // The default timer type may shift its firings to save wake-ups, which would look like
        // gaps. An idle main thread still reads about 5 ms here, not 0, since the interval itself
        // is part of each gap.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            const double gap = secondsBetween(last_, now) * 1000.0;
            // The CPU time kept is that of the longest gap, not the largest seen. A gap of 40 ms
            // with 38 ms of CPU was work on the main thread; 40 ms with 1 ms was waiting.
            if (gap > longest_) {
                longest_ = gap;
                longestCpu_ = cpu - lastCpu_;
            }
            // Uses the same 20 ms limit that addStall judges the longest gap by.
            if (gap > 20.0)
                ++over20_;
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    // Sets the starting point afresh, so the time between a stop and the next start is not taken
    // for a gap. The longest gap and the count stay, which lets one monitor cover all the edits.
    void start()
    {
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return longest_; }
    double longestCpuMs() const { return longestCpu_; }
    long over20() const { return over20_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    double longest_ = 0;
    double longestCpu_ = 0;
    long over20_ = 0;
};

// The application, noting when each paint of one view ends and when one widget hides, and,
// while `timing` is on, the longest event delivered on the main thread (outermost events
// only: a paint sent from inside an update pass counts in the pass) and the longest paint.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    // The two watched widgets are only compared by address with the receiver, never followed.
    // While they are null no paint or hide is recorded.
    QWidget* paintWatched = nullptr;
    QWidget* hideWatched = nullptr;
    // Both lists are in time order and fill whether or not timing is on; timeEdit empties them
    // before each command.
    std::vector<Clock::time_point> paintEnds;
    std::vector<Clock::time_point> hides;

    // 0 ms with an empty name means nothing was recorded yet; it is printed as "-".
    struct Longest {
        double ms = 0;
        std::string what;
    };
    bool timing = false;
    Longest longestEvent, longestPaint;
    // Forgets the longest event and paint only: the timing switch and the recorded paints and
    // hides stay as they are.
    void resetTiming()
    {
        longestEvent = {};
        longestPaint = {};
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Read before delivery, like the meta-object below, so nothing after the delivery needs
        // the event or the receiver to be intact.
        const QEvent::Type type = event->type();
        const bool outer = depth_ == 0;
        // Taken before the event is delivered: a deferred delete (or a slot) may delete the
        // receiver while it is; a class's meta-object outlives every object of it.
        const QMetaObject* meta = receiver->metaObject();
        // The depth tells outer events from nested ones. An update pass of 12 ms that sends a
        // paint of 8 ms gives a longest event of 12 ms, named after the pass, and a longest paint
        // of 8 ms. The loops in waitUntil and runFor are entered from plain code here, not from an
        // event, so what they deliver starts at depth 0.
        ++depth_;
        const auto start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const auto end = Clock::now();
        --depth_;
        if (timing) {
            const double ms = secondsBetween(start, end) * 1000.0;
            if (outer && ms > longestEvent.ms)
                longestEvent = {ms, describe(type, meta)};
            if (type == QEvent::Paint && ms > longestPaint.ms)
                longestPaint = {ms, meta->className()};
        }
        if (type == QEvent::Paint && receiver == paintWatched)
            paintEnds.push_back(end);
        else if (type == QEvent::Hide && receiver == hideWatched)
            hides.push_back(end);
        return result;
    }

private:
    // Gives the kind and the receiver's class joined by a slash, such as "timer/QTimer". A type
    // without a name of its own keeps its number, so it can still be looked up.
    static std::string describe(QEvent::Type type, const QMetaObject* meta)
    {
        std::string kind;
        switch (type) {
        // No spaces: the open's process hands it over as one key=value word.
        case QEvent::UpdateRequest: kind = "update-pass"; break;
        case QEvent::Timer: kind = "timer"; break;
        case QEvent::MetaCall: kind = "queued-call"; break;
        case QEvent::User: kind = "main-queue-block"; break;
        case QEvent::Paint: kind = "paint"; break;
        default: kind = "event-" + std::to_string(static_cast<int>(type)); break;
        }
        return kind + "/" + meta->className();
    }
    int depth_ = 0;
};

// "12.3 ms (what)" of a longest event.
std::string describeLongest(const BenchApplication::Longest& l)
{
    // A longer name is cut to fit; snprintf always ends the text.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.1f ms (%s)", l.ms, l.what.empty() ? "-" : l.what.c_str());
    return buf;
}

// A window on screen, its recorder made, settled.
std::shared_ptr<DWRecorderWindowController> makeWindow()
{
    // Returns null, after saying why, when a step does not come in time. The window must be
    // exposed before anything is measured, because an unexposed window is not painted.
    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    controller->showWindow(nullptr);
    QVRecorderWindow* window = controller->window();
    if (window == nullptr ||
        !waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10)) {
        std::fprintf(stderr, "bench_files: the window did not show\n");
        return nullptr;
    }
    if (!waitUntil([&] { return controller->recorder() != nullptr; }, 5)) {
        std::fprintf(stderr, "bench_files: no recorder (is the sound server running?)\n");
        return nullptr;
    }
    // Lets the work left over from showing the window run out. openOnce reads its base memory
    // right after this, and every timing starts from a quiet main thread.
    runFor(1.0);
    return controller;
}

void closeWindow(const std::shared_ptr<DWRecorderWindowController>& controller)
{
    // The edited mark is cleared before the close, so that the window does not count as having
    // unsaved changes. The short run of the event loop delivers what the close has queued.
    controller->setDocumentEdited(false);
    controller->window()->close();
    runFor(0.3);
}

// Compares the buffer with a raw float32 stereo file: frames compared, the first that differs
// (or -1) and the largest difference of a sample.
struct Comparison {
    uint64_t frames = 0;
    int64_t firstDiff = -1;
    double maxDiff = 0;
};

Comparison compareWithRaw(QVBlockBuffer& buffer, const char* rawPath)
{
    // A raw file that cannot be opened gives 0 frames and no difference, so the frame count has to
    // be read together with firstDiff: -1 alone does not mean that anything was compared.
    Comparison c;
    FILE* raw = std::fopen(rawPath, "rbe");
    if (raw == nullptr)
        return c;
    constexpr uint64_t kFrames = 65536;
    std::vector<float> ours(kFrames * 2), ref(kFrames * 2);
    const uint64_t total = buffer.bufferSizeInFrames();
    while (c.frames < total) {
        const uint64_t want = std::min(kFrames, total - c.frames);
        // The buffer is addressed in bytes, at 8 bytes a frame (two floats), while the counts here
        // are frames. Frame 65536 is at byte 524288.
        const QVBufferReadResult got = buffer.readDataInto(ours.data(), want * 8, c.frames * 8);
        const size_t refFrames = std::fread(ref.data(), 8, got.frames, raw);
        // Only frames that both sides delivered are compared. When either runs short the loop ends
        // below, so frames less than the buffer's length shows that the raw file ended early.
        const uint64_t n = std::min<uint64_t>(got.frames, refFrames);
        for (uint64_t i = 0; i < n * 2; ++i) {
            // The test for a difference is on the bits, the size of it on the values. 0.0 against
            // -0.0 therefore sets firstDiff while maxDiff stays 0. i counts samples: sample 7 of
            // the block that starts at frame 65536 is in frame 65539.
            const double d = std::fabs(static_cast<double>(ours[i]) - ref[i]);
            if (std::memcmp(&ours[i], &ref[i], sizeof(float)) != 0 && c.firstDiff < 0)
                c.firstDiff = static_cast<int64_t>(c.frames + i / 2);
            c.maxDiff = std::max(c.maxDiff, d);
        }
        c.frames += n;
        if (n < want)
            break;
    }
    std::fclose(raw);
    return c;
}

// ---- One open, in its own process ----

int openOnce(int argc, char** argv)
{
    // Everything measured is printed as one line of key=value words that Bench::openProcess reads
    // back. A failure prints no such line and returns 1, which the parent takes as the failed
    // open.
    BenchApplication app(argc, argv);
    captureAlerts();
    const QString path = QString::fromLocal8Bit(argv[2]);
    std::shared_ptr<DWRecorderWindowController> controller = makeWindow();
    if (!controller)
        return 1;
    // The memory of the window alone, read before the open so that the parent can show it beside
    // the peak.
    const long baseRss = statusKB("VmRSS");
    const long baseHwm = statusKB("VmHWM");
    StallMonitor stalls;
    // Started before the open is called, so the time the call itself blocks the main thread is
    // part of the first gap.
    stalls.start();
    app.timing = true;
    bool sawRendering = false;
    Clock::time_point written{}, summarised{};
    const auto t0 = Clock::now();
    controller->openFileNamed(path);
    const double callMs = secondsBetween(t0, Clock::now()) * 1000.0;
    // Checked right after the call: if no file work were active, the wait below would end at once
    // and report an open of nearly no time.
    if (!controller->isFileIOActive()) {
        std::fprintf(stderr, "bench_files: the open did not start\n");
        return 1;
    }
    // The phases: chunks written (the summary's rebuild starts), summary done, window restored.
    const bool done = waitUntil([&] { return !controller->isFileIOActive(); }, 1200, [&] {
        const bool rendering = controller->isRenderingWaveform();
        // The two changes of the rendering state give the two phase times: off to on is the end of
        // writing, on to off the end of the summary. They are seen by polling, so they are exact
        // only to about a millisecond, and a later pass changes neither.
        if (rendering && !sawRendering) {
            sawRendering = true;
            written = Clock::now();
        } else if (!rendering && sawRendering && summarised == Clock::time_point{}) {
            summarised = Clock::now();
        }
    });
    const auto t1 = Clock::now();
    stalls.stop();
    app.timing = false;
    // Read before the comparison below, whose two blocks and file reads would otherwise count in
    // the peak.
    const long hwm = statusKB("VmHWM");
    if (!done || alertCount() > 0) {
        std::fprintf(stderr, "bench_files: the open of %s did not complete\n", argv[2]);
        return 1;
    }
    // A phase too short for the poll to see takes the time of the next one. The order matters:
    // with no rendering seen at all, summarised first becomes t1 and written then copies it, so
    // both equal the whole time.
    if (summarised == Clock::time_point{})
        summarised = t1;
    if (written == Clock::time_point{})
        written = summarised;
    const uint64_t frames = controller->buffer()->bufferSizeInFrames();
    // The keys are the names openHour and openTen look up. A key renamed here alone would not fail
    // there: the missing entry reads as an empty string and the figure as 0.
    std::printf("seconds=%.4f written=%.4f summarised=%.4f frames=%llu hwm_kb=%ld base_rss_kb=%ld base_hwm_kb=%ld "
                "stall_ms=%.2f stall_cpu_ms=%.2f over20=%ld call_ms=%.2f event_ms=%.2f event=%s paint_ms=%.2f paint=%s",
                secondsBetween(t0, t1), secondsBetween(t0, written), secondsBetween(t0, summarised),
                static_cast<unsigned long long>(frames), hwm, baseRss, baseHwm, stalls.longestMs(), stalls.longestCpuMs(),
                stalls.over20(), callMs, app.longestEvent.ms, app.longestEvent.what.empty() ? "-" : app.longestEvent.what.c_str(),
                app.longestPaint.ms, app.longestPaint.what.empty() ? "-" : app.longestPaint.what.c_str());
    // Added to the same line after the timing has ended, so the comparison costs nothing in the
    // figures before it.
    if (argc > 3) {
        const Comparison c = compareWithRaw(*controller->buffer(), argv[3]);
        std::printf(" compared=%llu first_diff=%lld max_diff=%g", static_cast<unsigned long long>(c.frames),
                    static_cast<long long>(c.firstDiff), c.maxDiff);
    }
    std::printf("\n");
    std::fflush(stdout);
    closeWindow(controller);
    return 0;
}

// ---- Processes ----

struct ProcessResult {
    // True only for a process that started, ended by itself and returned 0; one ended by a signal
    // is a failure too.
    bool ok = false;
    double seconds = 0;
    long maxRssKB = 0;
    std::string out;
};

// Runs args (looked up in PATH), stdin from /dev/null, stderr into errLog; captures stdout
// when asked, else discards it. The time is the process's whole life, seen from here.
ProcessResult runProcess(const std::vector<std::string>& args, bool captureOut, const std::string& errLog)
{
    ProcessResult r;
    // Close-on-exec keeps the child from holding the pipe under its original numbers. The copy
    // made as standard output below does not inherit the flag, so that one stays open in the
    // child.
    int pipeFds[2] = {-1, -1};
    if (captureOut && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureOut)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Opened for appending, so the messages of all the processes gather in one log, which run
    // prints if anything failed.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The pointers lead into the strings of args, which outlive the spawn. The list must end with
    // a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Taken before the spawn, so starting the program and loading its libraries are in the time.
    const auto t0 = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before the reading starts; with it open, the read below
    // would never see the end of the output.
    if (captureOut)
        ::close(pipeFds[1]);
    if (rc != 0) {
        if (captureOut)
            ::close(pipeFds[0]);
        return r;
    }
    if (captureOut) {
        char buf[4096];
        ssize_t n;
        // Read to the end before waiting for the process. The other way round, a child that filled
        // the pipe would block on its write while we waited for it to exit. A read interrupted by
        // a signal is tried again.
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    // wait4 also hands over the child's resource use; on Linux its ru_maxrss, the peak memory, is
    // in kB.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.seconds = secondsBetween(t0, Clock::now());
    r.maxRssKB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// key=value pairs of one output line.
std::map<std::string, std::string> parseFigures(const std::string& line)
{
    // A key runs up to the next "=", a value up to the next blank: "frames=441000
    // event=timer/QTimer" gives two entries. Values therefore cannot hold blanks. Text without an
    // "=" ends the parsing, and a repeated key keeps its last value.
    std::map<std::string, std::string> m;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        const size_t eq = line.find('=', i);
        if (eq == std::string::npos)
            break;
        size_t end = eq + 1;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        m[line.substr(i, eq - i)] = line.substr(eq + 1, end - eq - 1);
        i = end;
    }
    return m;
}

// ---- The run ----

struct Row {
    // All cells are finished text, ready for the table. An empty verdict means the row has no
    // target.
    std::string figure;
    std::string ours;
    std::string reference;
    std::string ratio;
    std::string target;
    // A missed target shows here only. The exit code depends on measurements that failed, not on
    // slow ones.
    std::string verdict;
};

// format must take exactly one double.
std::string fmt(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Each section measures its rounds, adds rows to the table and returns false only when something
// could not be measured. Opens run in child processes, to have fresh memory figures each time;
// saves and edits share one window in this process.
class Bench {
public:
    // errLog_ is built from the member work_, as the parameter has already been moved from. This
    // relies on work_ being declared before errLog_, since members are set up in the order of
    // their declaration.
    Bench(std::string self, std::string cache, std::string work)
        : self_(std::move(self)), cache_(std::move(cache)), work_(std::move(work)), errLog_(work_ + "/stderr.log")
    {
        runs_ = envInt("QUON_BENCH_RUNS", 3);
        runsShort_ = envInt("QUON_BENCH_RUNS_SHORT", 5);
        runsAAC_ = envInt("QUON_BENCH_RUNS_AAC", 2);
        if (const char* w = std::getenv("QUON_BENCH_WRAP")) {
            std::string s = w, word;
            // The blank added at the end closes the last word. Runs of blanks give no empty words,
            // and quotes have no meaning: "perf record --" becomes three arguments, and an
            // argument with a blank in it cannot be given.
            for (char ch : s + " ") {
                if (ch == ' ') {
                    if (!word.empty())
                        wrap_.push_back(word);
                    word.clear();
                } else {
                    word += ch;
                }
            }
        }
    }

    int run(BenchApplication& app)
    {
        std::printf("files bench: fixtures in %s, outputs in %s (the window's temporary folder), %d rounds "
                    "(ten-minute open %d, M4A save %d), medians\n",
                    cache_.c_str(), work_.c_str(), runs_, runsShort_, runsAAC_);
        bool ok = true;
        // The section is called before the old ok is looked at, here and below, so one failed
        // measurement does not keep the later ones from running.
        if (listed("QUON_BENCH_ONLY", "open"))
            for (const char* f : {"mp3", "m4a", "wav"})
                if (listed("QUON_BENCH_FORMATS", f))
                    ok = openHour(f) && ok;
        if (listed("QUON_BENCH_ONLY", "ten"))
            ok = openTen() && ok;
        // Saves and edits use the same hour-long take, so either of them calls for filling it, and
        // it is filled once.
        if (listed("QUON_BENCH_ONLY", "save") || listed("QUON_BENCH_ONLY", "edit"))
            ok = take(app) && ok;
        printTable();
        if (!ok) {
            // The log goes with the outputs' folder: shown here while it is still there.
            std::printf("\nsome measurements failed; what the processes wrote to standard error:\n");
            if (FILE* log = std::fopen(errLog_.c_str(), "re")) {
                char line[1024];
                while (std::fgets(line, sizeof line, log) != nullptr)
                    std::fputs(line, stdout);
                std::fclose(log);
            }
        }
        return ok ? 0 : 1;
    }

private:
    // Fixtures are read from the cache folder; what the bench writes goes to the work folder
    // through out, so the fixtures stay as they are for the next run.
    std::string path(const std::string& name) const { return cache_ + "/" + name; }
    std::string out(const std::string& name) const { return work_ + "/" + name; }

    // Before every timed run: what earlier runs left to write back is written now.
    void settle() const
    {
        // syncfs writes back the whole file system that holds the folder, whoever wrote the data.
        // If the folder cannot be opened, the run goes on without it.
        const int fd = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }

    // One open of file in a fresh process; figures by name, empty on failure.
    std::map<std::string, std::string> openProcess(const std::string& file, const std::string& compareWith = {})
    {
        // The wrapper's words come first and this program after them, so the wrapper starts the
        // open and its arguments are passed on.
        std::vector<std::string> args = wrap_;
        args.insert(args.end(), {self_, "open", file});
        if (!compareWith.empty())
            args.push_back(compareWith);
        settle();
        const ProcessResult r = runProcess(args, true, errLog_);
        if (!r.ok) {
            std::fprintf(stderr, "bench_files: open of %s failed\n", file.c_str());
            return {};
        }
        auto m = parseFigures(r.out);
        // Always added on success, so an empty map can only mean failure. It is the peak of the
        // process as a whole, the comparison included, unlike hwm_kb.
        m["process_max_rss_kb"] = std::to_string(r.maxRssKB);
        return m;
    }

    ProcessResult ffmpeg(std::vector<std::string> args)
    {
        // The common options go before the caller's, who gives only inputs, codecs and the output.
        // Only errors are printed, which keeps the log short, and an existing output is written
        // over without a question.
        args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "error", "-y"});
        settle();
        return runProcess(args, false, errLog_);
    }

    void add(Row row) { rows_.push_back(std::move(row)); }

    // A target of 0 means none: the ratio is shown without a verdict. With a target of 1.2, 4.5 s
    // against 3 s gives 1.50x and MISSED.
    void addRatio(const std::string& figure, double ours, double ref, double target, const char* unit = "s")
    {
        const double ratio = ours / ref;
        add({figure, fmt("%.3f ", ours) + unit, fmt("%.3f ", ref) + unit, fmt("%.2fx", ratio),
             target > 0 ? fmt("<= %.2gx", target) : "-", target > 0 ? (ratio <= target ? "ok" : "MISSED") : ""});
    }

    // The longest gaps of the rounds; the reference column holds the median of them and the
    // longest main-thread event seen in any round.
    void addStall(const std::string& figure, const std::vector<double>& longest, const std::string& event)
    {
        // The verdict goes by the worst round, not the median, because a single long gap is what a
        // user would notice.
        const double worst = maxOf(longest);
        add({figure, fmt("%.1f ms", worst), fmt("median %.1f ms", median(longest)) + ", longest event " + event, "",
             "<= 20 ms", worst <= 20.0 ? "ok" : "MISSED"});
    }

    // Keeps the longer of two longest events.
    static void keepLonger(BenchApplication::Longest& kept, double ms, const std::string& what)
    {
        // Only a strictly longer event replaces the kept one, so the first of two equal ones
        // stays.
        if (ms > kept.ms)
            kept = {ms, what};
    }

    // Each round runs ffmpeg to a file, our open and ffmpeg to null one after the other, so a slow
    // spell of the machine does not fall on one side alone. A failed step ends the section with
    // its FAILED row, and no medians are taken from incomplete rounds.
    bool openHour(const char* ext)
    {
        const std::string name = std::string("hour.") + ext;
        const std::string file = path(name);
        const std::string raw = out("decoded.raw");
        std::vector<double> ours, written, summarised, toFile, toNull, stall, hwm, base, ffRss;
        BenchApplication::Longest event;
        uint64_t frames = 0, refFrames = 0;
        std::map<std::string, std::string> compared;
        std::printf("-- opening %s (1 h): our window, ffmpeg to a float file, ffmpeg to null\n", name.c_str());
        for (int i = 0; i < runs_; ++i) {
            const ProcessResult f = ffmpeg({"-i", file, "-f", "f32le", "-c:a", "pcm_f32le", raw});
            struct stat st {};
            if (!f.ok || ::stat(raw.c_str(), &st) != 0)
                return failed("ffmpeg decoding " + name);
            toFile.push_back(f.seconds);
            ffRss.push_back(f.maxRssKB / 1024.0);
            // 8 bytes a frame: a decode of 3528000 bytes is 441000 frames, 10 s.
            refFrames = static_cast<uint64_t>(st.st_size) / 8;
            // The first round compares our buffer with what ffmpeg decoded (after the timing).
            if (i > 0)
                ::unlink(raw.c_str());
            // Only the first round hands over the raw file, which is why it is still there then.
            // It is deleted right after the open, so ffmpeg writes a new file in each round.
            auto m = openProcess(file, i == 0 ? raw : std::string());
            ::unlink(raw.c_str());
            if (m.empty())
                return failed("our open of " + name);
            // Kept apart because only this round's map holds the figures of the comparison; m is
            // made anew in each round.
            if (i == 0)
                compared = m;
            ours.push_back(std::atof(m["seconds"].c_str()));
            written.push_back(std::atof(m["written"].c_str()));
            summarised.push_back(std::atof(m["summarised"].c_str()));
            stall.push_back(std::atof(m["stall_ms"].c_str()));
            hwm.push_back(std::atof(m["hwm_kb"].c_str()) / 1024.0);
            base.push_back(std::atof(m["base_hwm_kb"].c_str()) / 1024.0);
            frames = std::strtoull(m["frames"].c_str(), nullptr, 10);
            keepLonger(event, std::atof(m["event_ms"].c_str()), m["event"]);
            const ProcessResult n = ffmpeg({"-i", file, "-f", "null", "-"});
            if (!n.ok)
                return failed("ffmpeg decoding " + name + " to null");
            toNull.push_back(n.seconds);
            std::printf("   round %d: ours %.3f s (chunks written %.3f s, summary done %.3f s), ffmpeg to file "
                        "%.3f s, to null %.3f s; peak %.1f MB; longest main-thread gap %.1f ms (%s ms of it on the CPU), "
                        "the call %s ms, longest event %s ms (%s), longest paint %s ms (%s)\n",
                        i + 1, ours.back(), written.back(), summarised.back(), toFile.back(), toNull.back(),
                        hwm.back(), stall.back(), m["stall_cpu_ms"].c_str(), m["call_ms"].c_str(), m["event_ms"].c_str(), m["event"].c_str(), m["paint_ms"].c_str(),
                        m["paint"].c_str());
        }
        // Both ratios are for information, without a target.
        const std::string label = std::string("open 1 h ") + ext;
        addRatio(label + " vs ffmpeg -> f32 file", median(ours), median(toFile), 0);
        addRatio(label + " vs ffmpeg -> null", median(ours), median(toNull), 0);
        add({"  of it: chunks written / summary done", fmt("%.3f s", median(written)),
             fmt("%.3f s", median(summarised)), "", "", ""});
        // The fixture was encoded from hour.f32: a gapless decode gives its length exactly.
        // ffmpeg's own count is shown beside it (it keeps the padding of an AAC stream's last
        // packet, which the container's edit list leaves out).
        struct stat source {};
        // Without the source file this is -1, which no frame count equals, so the row below reads
        // MISSED rather than passing unnoticed.
        const long long sourceFrames = ::stat(path("hour.f32").c_str(), &source) == 0 ? source.st_size / 8 : -1;
        // Gives the sign in both directions: 0 is "equal", 1024 is "+1024" and -3 is "-3".
        auto signedDiff = [](long long d) { return d == 0 ? std::string("equal") : (d > 0 ? "+" : "") + std::to_string(d); };
        const long long ours64 = static_cast<long long>(frames);
        // The two differences have different bases: the ratio column is ffmpeg's count minus ours,
        // the verdict ours minus the source. One frame too few on our side reads "MISSED (-1)".
        add({label + " frames, source has " + std::to_string(sourceFrames), std::to_string(frames),
             "ffmpeg " + std::to_string(refFrames), "ffmpeg " + signedDiff(static_cast<long long>(refFrames) - ours64),
             "= source", ours64 == sourceFrames ? "ok" : "MISSED (" + signedDiff(ours64 - sourceFrames) + ")"});
        // Negative stands for no difference, over the number of frames shown in the next column.
        const long long firstDiff = std::atoll(compared["first_diff"].c_str());
        add({"  samples vs ffmpeg's decode", firstDiff < 0 ? "identical" : "differ from frame " + std::to_string(firstDiff),
             compared["compared"] + " frames compared", "max diff " + compared["max_diff"], "", ""});
        // The highest peak of the rounds is judged, and it includes the window itself, whose own
        // share is shown in the ratio column.
        const double peak = maxOf(hwm);
        add({label + " peak memory (VmHWM)", fmt("%.1f MB", peak),
             fmt("ffmpeg %.1f MB", maxOf(ffRss)), fmt("window alone %.1f MB", median(base)), "< 100 MB",
             peak < 100 ? "ok" : "MISSED"});
        addStall(label + " main-thread longest gap", stall, describeLongest(event));
        return true;
    }

    // The short open has a limit in seconds as well as one against ffmpeg, and takes more rounds.
    // The samples are not compared here.
    bool openTen()
    {
        const std::string file = path("ten.wav");
        const std::string raw = out("decoded.raw");
        std::vector<double> ours, toFile, stall;
        BenchApplication::Longest event;
        std::printf("-- opening ten.wav (10 min): our window, ffmpeg to a float file\n");
        for (int i = 0; i < runsShort_; ++i) {
            auto m = openProcess(file);
            if (m.empty())
                return failed("our open of ten.wav");
            ours.push_back(std::atof(m["seconds"].c_str()));
            stall.push_back(std::atof(m["stall_ms"].c_str()));
            keepLonger(event, std::atof(m["event_ms"].c_str()), m["event"]);
            // Only the time of this decode is wanted, so its output is deleted at once, even when
            // the run failed.
            const ProcessResult f = ffmpeg({"-i", file, "-f", "f32le", "-c:a", "pcm_f32le", raw});
            ::unlink(raw.c_str());
            if (!f.ok)
                return failed("ffmpeg decoding ten.wav");
            toFile.push_back(f.seconds);
            std::printf("   round %d: ours %.3f s (chunks written %s s, summary done %s s; longest main-thread gap "
                        "%s ms, %s ms of it on the CPU; the call %s ms, longest event %s ms (%s)), ffmpeg to file %.3f s\n",
                        i + 1, ours.back(), m["written"].c_str(), m["summarised"].c_str(), m["stall_ms"].c_str(),
                        m["stall_cpu_ms"].c_str(), m["call_ms"].c_str(), m["event_ms"].c_str(), m["event"].c_str(),
                        toFile.back());
        }
        const double o = median(ours);
        add({"open 10 min WAV, absolute", fmt("%.3f s", o), "", "", "<= 0.5 s", o <= 0.5 ? "ok" : "MISSED"});
        addRatio("open 10 min WAV vs ffmpeg -> f32 file", o, median(toFile), 1.2);
        addStall("open 10 min WAV main-thread longest gap", stall, describeLongest(event));
        return true;
    }

    // The hour-long take in this process's own window: saves, then edits.
    bool take(BenchApplication& app)
    {
        // This process has a window of its own here; in the open section only the child processes
        // had one.
        captureAlerts();
        std::shared_ptr<DWRecorderWindowController> controller = makeWindow();
        if (!controller)
            return failed("the take's window");
        std::printf("-- an hour-long take in the window (from hour.f32)\n");
        if (!fillHour(*controller))
            return failed("filling the take");
        bool ok = true;
        // The saves come before the edits and so write the take just as it was filled. Format 0
        // goes with 16-bit PCM and 3 with AAC at 192 kbit/s, so that ffmpeg does the same encoding
        // work as our side.
        if (listed("QUON_BENCH_ONLY", "save")) {
            if (listed("QUON_BENCH_FORMATS", "wav"))
                ok = save(app, *controller, 0, "wav", {"-c:a", "pcm_s16le"}, runs_) && ok;
            if (listed("QUON_BENCH_FORMATS", "m4a"))
                ok = save(app, *controller, 3, "m4a", {"-c:a", "aac", "-b:a", "192k"}, runsAAC_) && ok;
        }
        if (listed("QUON_BENCH_ONLY", "edit"))
            ok = edits(app, *controller) && ok;
        closeWindow(controller);
        return ok;
    }

    bool fillHour(DWRecorderWindowController& controller)
    {
        FILE* raw = std::fopen(path("hour.f32").c_str(), "rbe");
        if (raw == nullptr)
            return false;
        // 264600 frames are 6 s at 44100 Hz, 2116800 bytes, which fits the 32-bit size writeData
        // is given.
        constexpr size_t kFrames = 264600;
        std::vector<float> chunk(kFrames * 2);
        QVBlockBuffer& buffer = *controller.buffer();
        // Starts behind whatever the buffer holds. The offset counts bytes and moves by what was
        // read, so the last, shorter piece leaves no hole. Reading in units of 8 bytes drops an
        // incomplete frame at the end of the file.
        uint64_t offset = buffer.bufferSizeInFrames() * 8;
        size_t n;
        while ((n = std::fread(chunk.data(), 8, kFrames, raw)) > 0) {
            buffer.writeData(chunk.data(), offset, static_cast<uint32_t>(n * 8));
            offset += n * 8;
            // Keeps the window answering its events during the long fill.
            QCoreApplication::processEvents();
        }
        std::fclose(raw);
        // Brings the window up to date with the filled buffer. The take is ready once the loading
        // indicator has gone; if it has not after 120 s the fill counts as failed.
        controller.stopButton(nullptr);
        controller.refreshCompleteUI(true);
        return waitUntil([&] { return controller.loadingIndicator()->isHidden(); }, 120);
    }

    bool save(BenchApplication& app, DWRecorderWindowController& controller, int32_t type, const std::string& ext,
              const std::vector<std::string>& codec, int runs)
    {
        const std::string ours = out("ours." + ext);
        const std::string ref = out("ffmpeg." + ext);
        std::vector<double> oursT, refT, refSyncT, stall;
        BenchApplication::Longest event;
        off_t oursSize = 0, refSize = 0;
        std::printf("-- saving the take as %s: our window, ffmpeg from the raw float file (and ffmpeg + fsync)\n",
                    ext.c_str());
        for (int i = 0; i < runs; ++i) {
            // A new monitor for each round, since a monitor keeps its longest gap over restarts
            // and the rounds are to be judged separately.
            StallMonitor stalls;
            // Before the monitor starts: the write-back blocks the main thread and would count as
            // a gap.
            settle();
            stalls.start();
            app.resetTiming();
            app.timing = true;
            const auto t0 = Clock::now();
            controller.saveFileNamed(QString::fromStdString(ours), type);
            const double callMs = secondsBetween(t0, Clock::now()) * 1000.0;
            const bool done = waitUntil([&] { return !controller.isFileIOActive(); }, 1200);
            const auto t1 = Clock::now();
            stalls.stop();
            app.timing = false;
            // The application's timing starts afresh in each round; the longest event of all
            // rounds is kept here.
            keepLonger(event, app.longestEvent.ms, app.longestEvent.what);
            struct stat st {};
            // The wait ending is not proof of a save: there must be no alert, the window must
            // carry the new name and the file must exist.
            if (!done || alertCount() > 0 || controller.currentFilename() != QString::fromStdString(ours) ||
                ::stat(ours.c_str(), &st) != 0)
                return failed("our save as " + ext);
            // The size is noted before the file is deleted; deleting it makes each round write a
            // new file.
            oursSize = st.st_size;
            ::unlink(ours.c_str());
            oursT.push_back(secondsBetween(t0, t1));
            stall.push_back(stalls.longestMs());

            // The raw file has no header, so its sample type, rate and channels must be stated,
            // and before -i, where ffmpeg applies options to the input.
            std::vector<std::string> args = {"-f", "f32le", "-ar", "44100", "-ac", "2", "-i", path("hour.f32")};
            args.insert(args.end(), codec.begin(), codec.end());
            args.push_back(ref);
            const ProcessResult f = ffmpeg(args);
            // ffmpeg's own time, then with its file on the disk, as ours is when the save ends.
            const auto s0 = Clock::now();
            // fsync works on the file, not on the descriptor that wrote it, so opening it again
            // here also flushes what the ffmpeg process wrote.
            const int fd = ::open(ref.c_str(), O_RDONLY | O_CLOEXEC);
            const bool synced = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0)
                ::close(fd);
            // The process's time plus the flush: 5.0 s and 1.2 s give 6.2 s.
            const double withSync = f.seconds + secondsBetween(s0, Clock::now());
            if (!f.ok || !synced || ::stat(ref.c_str(), &st) != 0)
                return failed("ffmpeg writing " + ext);
            refSize = st.st_size;
            ::unlink(ref.c_str());
            refT.push_back(f.seconds);
            refSyncT.push_back(withSync);
            std::printf("   round %d: ours %.3f s (longest main-thread gap %.1f ms, %.1f ms of it on the CPU; the call "
                        "%.1f ms, longest event %s, longest paint %s), ffmpeg %.3f s, ffmpeg + fsync %.3f s\n",
                        i + 1, oursT.back(), stall.back(), stalls.longestCpuMs(), callMs,
                        describeLongest(app.longestEvent).c_str(),
                        describeLongest(app.longestPaint).c_str(), refT.back(), refSyncT.back());
        }
        std::printf("   file sizes: ours %lld bytes, ffmpeg's %lld bytes\n", static_cast<long long>(oursSize),
                    static_cast<long long>(refSize));
        const std::string label = "save 1 h " + ext;
        // Only the ratio to plain ffmpeg has a target; the one with fsync shows how much of our
        // time is waiting for the disk.
        addRatio(label + " vs ffmpeg", median(oursT), median(refT), 1.1);
        addRatio(label + " vs ffmpeg + fsync", median(oursT), median(refSyncT), 0);
        addStall(label + " main-thread longest gap", stall, describeLongest(event));
        return true;
    }

    // An edit from its command until the window is up to date (the indicator hidden at the end
    // of the refresh), then the summary rebuilt alone on the same buffer.
    struct EditTimes {
        // All in seconds. An edit that fails has added to call, callCpu and generated but not to
        // the others; that does no harm, as a failure ends the section before the medians.
        std::vector<double> ours, painted, rebuild, call, callCpu, generated;
    };

    // Runs one command and times it in four steps: the call itself, the window's own summary pass,
    // the indicator's hiding and the next paint of the waveform. Then it builds a summary alone as
    // the reference. False means the refresh was not seen to finish, an alert came, or the
    // reference summary is empty.
    bool timeEdit(BenchApplication& app, DWRecorderWindowController& c, const std::function<void()>& command,
                  EditTimes& times, StallMonitor& stalls)
    {
        // Emptied so that the first hide and the last paint looked at below belong to this
        // command.
        app.paintEnds.clear();
        app.hides.clear();
        stalls.start();
        app.timing = true;
        const auto t0 = Clock::now();
        const double cpu0 = threadCpuMs();
        command();
        times.call.push_back(secondsBetween(t0, Clock::now()));
        times.callCpu.push_back((threadCpuMs() - cpu0) / 1000.0);
        // When the window's own summary pass ends (on its queue), seen from here.
        bool sawPass = false;
        Clock::time_point passEnd{};
        const bool refreshed = waitUntil([&] { return c.loadingIndicator()->isHidden(); }, 120, [&] {
            // Asked for again at each poll, and tested, since the window may have no summary or a
            // different one by then.
            const std::shared_ptr<QVWaveformSummary> summary = c.waveForm();
            const bool running = summary && summary->isRegenerating();
            if (running)
                sawPass = true;
            else if (sawPass && passEnd == Clock::time_point{})
                passEnd = Clock::now();
        });
        // NAN when no pass was caught running, for example one shorter than the polling interval.
        times.generated.push_back(passEnd != Clock::time_point{} ? secondsBetween(t0, passEnd) : NAN);
        // The first paint of the waveform after the refresh (it asks for one).
        waitUntil([&] { return !app.hides.empty() && !app.paintEnds.empty() && app.paintEnds.back() > app.hides.front(); },
                  2);
        stalls.stop();
        app.timing = false;
        // The indicator being hidden is not enough: if the command never showed it, the wait ended
        // at once. Only a recorded hide proves that a refresh ran.
        if (!refreshed || app.hides.empty() || alertCount() > 0)
            return false;
        const auto hidden = app.hides.front();
        // Paints during the refresh do not count. With paints at 0.10 s and 0.42 s and the hide at
        // 0.40 s, the one at 0.42 s is taken. If none came within the 2 s wait, the time is NAN.
        auto paint = std::find_if(app.paintEnds.begin(), app.paintEnds.end(), [&](auto t) { return t > hidden; });
        times.ours.push_back(secondsBetween(t0, hidden));
        times.painted.push_back(paint != app.paintEnds.end() ? secondsBetween(t0, *paint) : NAN);

        // Done after the monitor and the event timing have stopped, because this rebuild occupies
        // the main thread itself.
        const auto r0 = Clock::now();
        std::shared_ptr<QVDynamicWaveForm> summary = QVDynamicWaveForm::create(c.buffer());
        summary->setShouldRegenerateWaveform(true);
        summary->generate();
        times.rebuild.push_back(secondsBetween(r0, Clock::now()));
        return summary->elementCount() > 0;
    }

    bool edits(BenchApplication& app, DWRecorderWindowController& c)
    {
        app.paintWatched = c.wfView();
        app.hideWatched = c.loadingIndicator();
        EditTimes before, after, undo, redo;
        // One monitor for all the edits: it is stopped between them and ends up with the longest
        // gap of any.
        StallMonitor stalls;
        app.resetTiming();
        // The full length, against which each round checks that the undos really brought
        // everything back.
        const uint64_t hour = c.buffer()->bufferSizeInFrames();
        std::printf("-- edits on the take (%.1f min): remove before the middle, undo, remove after the middle, "
                    "undo, redo; each beside the summary rebuilt alone on the same buffer\n",
                    hour / 44100.0 / 60.0);
        // Returns the command to be timed. afterMarker is copied, as it is gone once cutAt has
        // returned. The middle is worked out when the command runs, from the buffer's length at
        // that time.
        auto cutAt = [&](bool afterMarker) {
            return [&c, afterMarker] {
                c.setPlaybackPosition(c.buffer()->bufferSizeInFrames() / 2);
                if (afterMarker)
                    c.removeAfterMarker(nullptr);
                else
                    c.removeBeforeMarker(nullptr);
            };
        };
        for (int i = 0; i < runs_; ++i) {
            settle();
            // The order is fixed: each undo takes back the cut before it, and the redo repeats the
            // second cut. The chain stops at the first failure, so no edit is timed on a take in
            // the wrong state.
            const bool ok = timeEdit(app, c, cutAt(false), before, stalls) &&
                            timeEdit(app, c, [&] { c.undo(nullptr); }, undo, stalls) &&
                            c.buffer()->bufferSizeInFrames() == hour &&
                            timeEdit(app, c, cutAt(true), after, stalls) &&
                            timeEdit(app, c, [&] { c.undo(nullptr); }, undo, stalls) &&
                            timeEdit(app, c, [&] { c.redo(nullptr); }, redo, stalls);
            // Back to the whole hour for the next round.
            c.undo(nullptr);
            // The undo before this is not timed; the next round starts only when the refresh is
            // over and the length is right.
            const bool back = waitUntil([&] { return c.loadingIndicator()->isHidden(); }, 120) &&
                              c.buffer()->bufferSizeInFrames() == hour;
            if (!ok || !back)
                return failed("the edits");
            std::printf("   round %d: remove before %.3f s (the call %.1f ms, the window's summary pass done at %.3f s; "
                        "rebuild alone %.3f s), remove after %.3f s (call %.1f ms, pass done %.3f s; rebuild alone "
                        "%.3f s), undo %.3f s, redo %.3f s\n",
                        i + 1, before.ours.back(), before.call.back() * 1000, before.generated.back(),
                        before.rebuild.back(), after.ours.back(), after.call.back() * 1000, after.generated.back(),
                        after.rebuild.back(), undo.ours.back(), redo.ours.back());
        }
        // The undo entry holds two values a round, one after each kind of cut; the others hold
        // one.
        const std::pair<const char*, EditTimes*> kinds[] = {
            {"remove before marker (middle)", &before}, {"remove after marker (middle)", &after},
            {"undo", &undo}, {"redo", &redo}};
        for (const auto& [name, t] : kinds) {
            // The edit's time includes the window's own summary work, so 1.5 leaves half a rebuild
            // for everything else.
            addRatio(std::string("edit: ") + name + " vs summary rebuild", median(t->ours), median(t->rebuild), 1.5);
            add({"  until the waveform's next paint; the call itself", fmt("%.3f s", median(t->painted)),
                 fmt("call %.1f ms", median(t->call) * 1000) + fmt(" (%.1f ms CPU)", median(t->callCpu) * 1000), "", "",
                 ""});
        }
        // What the remove commands (and the end of a save) call first: pausing a stopped window
        // makes its recorder again, on the main thread.
        std::vector<double> pauseWall, pauseCpu;
        for (int i = 0; i < 5; ++i) {
            // A pause between the repeats lets each one's follow-up events run, so that they do
            // not fall into the next measurement.
            runFor(0.2);
            const auto p0 = Clock::now();
            const double c0 = threadCpuMs();
            c.pauseButton(nullptr);
            pauseWall.push_back(secondsBetween(p0, Clock::now()) * 1000);
            pauseCpu.push_back(threadCpuMs() - c0);
        }
        add({"pause while stopped (recorder made again)", fmt("%.1f ms", median(pauseWall)),
             fmt("%.1f ms of it on the CPU", median(pauseCpu)), "", "", ""});
        // Covers every edit of every round, including the events, as the timing was reset once at
        // the start of this section.
        add({"edits main-thread longest gap", fmt("%.1f ms", stalls.longestMs()),
             fmt("%.1f ms of it on the CPU", stalls.longestCpuMs()) + ", longest event " + describeLongest(app.longestEvent),
             "", "(none set)", ""});
        return true;
    }

    // Always returns false, so a section can report and leave in one statement. The row makes the
    // failure show in the table as well as in the progress output.
    bool failed(const std::string& what)
    {
        std::printf("   FAILED: %s\n", what.c_str());
        add({what, "FAILED", "", "", "", "FAILED"});
        return false;
    }

    void printTable() const
    {
        // Five columns are padded to their widest cell, the heading included: the first to the
        // left, the others to the right. The verdict comes last and needs no width.
        std::vector<size_t> w(5, 0);
        auto cols = [](const Row& r) { return std::vector<std::string>{r.figure, r.ours, r.reference, r.ratio, r.target}; };
        const Row head{"figure", "ours", "reference", "ratio", "target", ""};
        for (const Row& r : rows_) {
            const auto c = cols(r);
            for (size_t i = 0; i < 5; ++i)
                w[i] = std::max(w[i], c[i].size());
        }
        for (size_t i = 0; i < 5; ++i)
            w[i] = std::max(w[i], cols(head)[i].size());
        std::printf("\n");
        for (const Row* r : std::vector<const Row*>{&head}) {
            const auto c = cols(*r);
            std::printf("%-*s  %*s  %*s  %*s  %*s\n", int(w[0]), c[0].c_str(), int(w[1]), c[1].c_str(), int(w[2]),
                        c[2].c_str(), int(w[3]), c[3].c_str(), int(w[4]), c[4].c_str());
        }
        for (const Row& r : rows_) {
            const auto c = cols(r);
            std::printf("%-*s  %*s  %*s  %*s  %*s  %s\n", int(w[0]), c[0].c_str(), int(w[1]), c[1].c_str(), int(w[2]),
                        c[2].c_str(), int(w[3]), c[3].c_str(), int(w[4]), c[4].c_str(), r.verdict.c_str());
        }
    }

    std::string self_, cache_, work_, errLog_;
    std::vector<std::string> wrap_;
    int runs_ = 3, runsShort_ = 5, runsAAC_ = 2;
    std::vector<Row> rows_;
};

// A private folder for the outputs in the window's temporary folder, removed with its files.
class WorkFolder {
public:
    // mkdtemp creates the folder, open to this user only, and writes its name over the X
    // characters in t. On failure path_ stays empty, which main checks.
    WorkFolder()
    {
        std::string t = QDir::tempPath().toStdString() + "/quon-bench-files.XXXXXX";
        if (::mkdtemp(t.data()) != nullptr)
            path_ = t;
    }
    ~WorkFolder()
    {
        // The test matters: a QDir made from an empty path means the current directory, which
        // would then be removed with everything in it.
        if (!path_.empty())
            QDir(QString::fromStdString(path_)).removeRecursively();
    }
    // A copy would delete the same folder a second time, possibly while the first object still
    // uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Line by line even into a pipe or a file, so each round can be followed while the bench runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    // Handled before the work folder is made: an open process writes no outputs.
    if (mode == "open" && (argc == 3 || argc == 4))
        return openOnce(argc, argv);
    if (mode != "run" || argc != 3) {
        std::fprintf(stderr, "usage: bench_files run CACHE | bench_files open FILE [RAW]\n");
        return 2;
    }
    // Declared before the application and the bench, so it is destroyed after them, when the log
    // has been read and the window's files are no longer needed.
    WorkFolder work;
    if (work.path().empty()) {
        std::fprintf(stderr, "bench_files: no folder for the outputs in %s\n", QDir::tempPath().toLocal8Bit().constData());
        return 1;
    }
    char self[4096];
    // The program's own path, so that the opens start this same program whatever argv[0] says.
    // readlink does not end the text, hence the byte left free for the terminator.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    BenchApplication app(argc, argv);
    Bench bench(self, QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath().toStdString(), work.path());
    return bench.run(app);
}
