// The recorder window on a real display (Xvfb), with its real controller, views and recorder:
//   bench_window idle SECONDS     window showing, stopped, silent input
//   bench_window record SECONDS   an hour of audio in the buffer, then recording with the
//                                 spectrum showing (something must be fed into "mic"): SECONDS
//                                 for the CPU figure, SECONDS more with the stall monitor
//   bench_window signal           writes an endless stereo sine (float32, 44100 Hz) to stdout
// Each phase prints, one per line: the process's CPU as a share of one core beside parec
// recording from the same source over the same seconds (both from /proc/PID/stat), the poll
// tick's duration on the main thread, main-thread stalls (recording only), resident memory,
// and where the main thread's event time went (paints by view class, timers, posted work).
//
// The controller's own poll timer is stopped and the same tick is driven from a 40 ms precise
// timer here, so that each tick can be timed.
#include "recorder/DWRecorderWindowController.h"
#include "views/QVHoverButton.h"
#include "views/QVCircularVUView.h"
#include "views/QVRecorderWindow.h"
#include "views/QVWaveFormView.h"
#include "waveform/QVWaveformSummary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of the calling thread, in ms: set beside a wall-clock time it tells work from
// waiting (for the processor, while other programs load the machine, or for a lock).
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// utime + stime of a process, in seconds, from /proc/PID/stat (all its threads); -1 if unreadable.
double cpuSecondsOf(pid_t pid)
{
    const std::string path = pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1.0;
    char line[4096];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // Fields after the command name, which is in parentheses and may hold spaces.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr)
        return -1.0;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1.0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime in seconds of each of this process's threads, by thread id, with its name.
struct ThreadCpu {
    std::string name;
    double seconds;
};
std::map<long, ThreadCpu> threadCpu()
{
    std::map<long, ThreadCpu> result;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return result;
    while (dirent* e = readdir(dir)) {
        const long tid = std::atol(e->d_name);
        if (tid <= 0)
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, f) != nullptr)
                name = buf;
            std::fclose(f);
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
        }
        FILE* f = std::fopen((base + "/stat").c_str(), "r");
        if (f == nullptr)
            continue;
        char line[4096];
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        const char* p = std::strrchr(line, ')');
        unsigned long utime = 0, stime = 0;
        if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
            continue;
        result[tid] = {name, static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK))};
    }
    closedir(dir);
    return result;
}

// VmRSS of this process in MB.
double residentMB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1.0;
    char line[256];
    double kb = -1.0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb / 1024.0;
}

// Runs the event loop for the given time.
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done())
            usleep(1000);
    }
    return true;
}

// The application, timing every event delivered on the main thread, grouped by what it was:
// the window's update pass (paint and flush to the display), timers, posted work. Paints are
// sent from inside the update pass, one view after another (never one inside another): they
// are timed on their own, by the class of the view painted.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Tally {
        long count = 0;
        double totalMs = 0;
        double maxMs = 0;
        double maxCpuMs = 0;  // the main thread's CPU time in the longest one
    };
    bool timing = false;
    std::map<std::string, Tally> events;
    std::map<std::string, Tally> paints;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool paint = event->type() == QEvent::Paint;
        if (!timing || (depth_ > 0 && !paint))
            return QApplication::notify(receiver, event);
        ++depth_;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        const double ms = msBetween(start, Clock::now());
        const double cpuMs = threadCpuMs() - cpuStart;
        --depth_;
        std::string key;
        switch (event->type()) {
        case QEvent::Paint:
            key = receiver->metaObject()->className();
            break;
        case QEvent::UpdateRequest:
            key = std::string("update pass of ") + receiver->metaObject()->className();
            break;
        case QEvent::Timer:
            key = "timers (tick, spectrum, stall monitor)";
            break;
        case QEvent::MetaCall:
            key = "posted work";
            break;
        default:
            key = "other events";
            break;
        }
        Tally& t = paint ? paints[key] : events[key];
        ++t.count;
        t.totalMs += ms;
        if (ms > t.maxMs) {
            t.maxMs = ms;
            t.maxCpuMs = cpuMs;
        }
        return result;
    }

private:
    int depth_ = 0;
};

// The poll tick, driven and timed here.
class TickTimer {
public:
    explicit TickTimer(DWRecorderWindowController* controller) : controller_(controller)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(40);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto start = Clock::now();
            controller_->updatePlaybackMarkerView();
            durations_.push_back(msBetween(start, Clock::now()));
            noteSummaryChange();
            noteLevelChange();
        });
    }
    void start()
    {
        durations_.clear();
        changedTicks_ = 0;
        changedElements_ = 0;
        lastSummary_.clear();
        sameLevelTicks_ = 0;
        lastLevels_.clear();
        timer_.start();
    }
    // Ticks at which the summary the waveform view draws differed from the tick before, and
    // how many of its elements differed (from the first changed one to the end), on average.
    long changedTicks() const { return changedTicks_; }
    double changedElementsPerChange() const { return changedTicks_ ? double(changedElements_) / changedTicks_ : 0; }
    size_t summaryElements() const { return lastSummary_.size(); }
    // Ticks at which the level meter's data equalled the tick before's.
    long sameLevelTicks() const { return sameLevelTicks_; }
    void stop() { timer_.stop(); }
    size_t count() const { return durations_.size(); }
    double median() const
    {
        if (durations_.empty())
            return 0;
        std::vector<double> d = durations_;
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        return d[d.size() / 2];
    }
    double max() const { return durations_.empty() ? 0 : *std::max_element(durations_.begin(), durations_.end()); }

private:
    void noteSummaryChange()
    {
        const std::shared_ptr<QVWaveformSummary> summary = controller_->waveForm();
        if (!summary)
            return;
        summary->lock();
        const float* data = summary->data();
        std::vector<float> now(data, data + (data != nullptr ? summary->elementCount() : 0));
        summary->unlock();
        if (!lastSummary_.empty() || !now.empty()) {
            size_t first = 0;
            while (first < now.size() && first < lastSummary_.size() && now[first] == lastSummary_[first])
                ++first;
            if (first < std::max(now.size(), lastSummary_.size())) {
                ++changedTicks_;
                changedElements_ += static_cast<long>(now.size() - std::min(first, now.size()));
            }
        }
        lastSummary_ = std::move(now);
    }

    void noteLevelChange()
    {
        std::vector<float> levels = controller_->dataForVUView(controller_->vuView());
        if (!levels.empty() && levels == lastLevels_)
            ++sameLevelTicks_;
        lastLevels_ = std::move(levels);
    }

    DWRecorderWindowController* controller_;
    QTimer timer_;
    std::vector<double> durations_;
    std::vector<float> lastSummary_;
    std::vector<float> lastLevels_;
    long sameLevelTicks_ = 0;
    long changedTicks_ = 0;
    long changedElements_ = 0;
};

// A 5 ms timer: how late each firing comes after the one before, beyond its interval.
class StallMonitor {
public:
    static constexpr double kIntervalMs = 5.0;
    StallMonitor()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(static_cast<int>(kIntervalMs));
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            const double late = msBetween(last_, now) - kIntervalMs;
            if (late > longest_) {
                longest_ = late;
                longestCpu_ = cpu - lastCpu_;
            }
            last_ = now;
            lastCpu_ = cpu;
            if (late > 10.0)
                ++over10_;
        });
    }
    void start()
    {
        longest_ = 0;
        longestCpu_ = 0;
        over10_ = 0;
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longest() const { return longest_; }
    // The main thread's CPU time between the two firings of the longest gap.
    double longestCpu() const { return longestCpu_; }
    long over10() const { return over10_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    double longest_ = 0;
    double longestCpu_ = 0;
    long over10_ = 0;
};

// parec recording the default source as our recorder does: float32 stereo at 44100 Hz, with
// the fragment our recorder asks for (1024 frames), into /dev/null.
pid_t startParec()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"parec", "-d", "mic.monitor", "--raw", "--format=float32le", "--rate=44100",
                          "--channels=2", "--latency=8192", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void stopProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Measures the process's CPU and parec's over `seconds` of the event loop.
struct CpuShare {
    double ours = 0;
    double parec = -1;
    double wall = 0;
    std::vector<std::pair<std::string, double>> threads;  // share of a core by thread, largest first
};

CpuShare measureCpu(double seconds)
{
    const pid_t parec = startParec();
    runFor(1.0);  // parec connected and streaming before the interval starts
    CpuShare share;
    const double ours0 = cpuSecondsOf(0);
    const double ref0 = parec > 0 ? cpuSecondsOf(parec) : -1;
    const std::map<long, ThreadCpu> threads0 = threadCpu();
    const auto t0 = Clock::now();
    runFor(seconds);
    const double ours1 = cpuSecondsOf(0);
    const double ref1 = parec > 0 ? cpuSecondsOf(parec) : -1;
    const std::map<long, ThreadCpu> threads1 = threadCpu();
    share.wall = msBetween(t0, Clock::now()) / 1000.0;
    // By thread name; a thread that started during the interval counts from zero.
    std::map<std::string, double> byName;
    for (const auto& [tid, t] : threads1) {
        const auto before = threads0.find(tid);
        const std::string name = tid == static_cast<long>(getpid()) ? std::string("main thread") : t.name;
        byName[name] += t.seconds - (before != threads0.end() ? before->second.seconds : 0.0);
    }
    for (const auto& [name, sec] : byName)
        share.threads.emplace_back(name, sec / share.wall * 100.0);
    std::sort(share.threads.begin(), share.threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    stopProcess(parec);
    share.ours = (ours1 - ours0) / share.wall * 100.0;
    if (ref0 >= 0 && ref1 >= 0)
        share.parec = (ref1 - ref0) / share.wall * 100.0;
    return share;
}

void printCpu(const char* phase, const CpuShare& s, double target, const char* editorRef)
{
    std::printf("CPU %-9s quon %5.2f %% of a core, parec %5.2f %%, popular desktop editor %s (issue's figure)   target <= %g %%  %s\n",
                phase, s.ours, s.parec, editorRef, target, s.ours <= target ? "ok" : "MISSED");
    std::printf("  quon's threads (%% of a core):");
    for (const auto& [name, share] : s.threads)
        if (share >= 0.05)
            std::printf("  %s %.2f", name.c_str(), share);
    std::printf("\n");
}

void printTick(const char* phase, const TickTimer& t)
{
    std::printf("tick %-8s median %6.3f ms, max %7.3f ms over %zu ticks   target median <= 2 ms  %s"
                "  (the paints it asks for run later in the event loop: see the stalls and the paint table)\n",
                phase, t.median(), t.max(), t.count(), t.median() <= 2.0 ? "ok" : "MISSED");
}

void printTallies(const char* title, const std::map<std::string, TimedApplication::Tally>& tallies, double seconds)
{
    std::vector<std::pair<std::string, TimedApplication::Tally>> rows(tallies.begin(), tallies.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.totalMs > b.second.totalMs; });
    std::printf("  %s (per second of the phase):\n", title);
    for (const auto& [name, t] : rows)
        std::printf("    %-40s %7.1f/s  %7.3f ms/s  max %7.3f ms (%.3f ms of it on the CPU)\n", name.c_str(),
                    t.count / seconds, t.totalMs / seconds, t.maxMs, t.maxCpuMs);
}

void tapKey(QWidget* window, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

// Endless 997 Hz left, 1499 Hz right at half scale, for the feeder.
int writeSignal()
{
    constexpr int kFrames = 4096;
    std::vector<float> chunk(kFrames * 2);
    uint64_t n = 0;
    for (;;) {
        for (int i = 0; i < kFrames; ++i, ++n) {
            const double t = static_cast<double>(n) / 44100.0;
            chunk[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * t));
            chunk[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1499.0 * t));
        }
        if (std::fwrite(chunk.data(), sizeof(float), chunk.size(), stdout) != chunk.size())
            return 0;
    }
}

// One hour of 44100 Hz stereo float appended to the buffer in 4096-frame chunks: one sine
// chunk, its level rising and falling over the hour so that the waveform has a shape.
void writeHour(QVBlockBuffer& buffer)
{
    constexpr uint32_t kFrames = 4096;
    constexpr uint64_t kTotal = 44100ull * 3600;
    std::vector<float> base(kFrames * 2), chunk(kFrames * 2);
    for (uint32_t i = 0; i < kFrames; ++i)
        base[2 * i] = base[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * 8.0 * i / kFrames));
    uint64_t offset = buffer.bufferSizeInFrames() * 8;
    for (uint64_t done = 0; done < kTotal; done += kFrames) {
        const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(kFrames, kTotal - done));
        const float level = static_cast<float>(0.1 + 0.8 * std::fabs(std::sin(M_PI * done / (44100.0 * 600))));
        for (uint32_t i = 0; i < frames * 2; ++i)
            chunk[i] = base[i] * level;
        buffer.writeData(chunk.data(), offset, frames * 8);
        offset += frames * 8;
        if ((done / kFrames) % 512 == 0)
            QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "signal")
        return writeSignal();
    if ((mode != "idle" && mode != "record") || argc < 3) {
        std::fprintf(stderr, "usage: bench_window idle|record SECONDS | bench_window signal\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TimedApplication app(argc, argv);
    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    controller->showWindow(nullptr);
    QVRecorderWindow* window = controller->window();
    if (window == nullptr || !runUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10)) {
        std::fprintf(stderr, "bench_window: the window did not show\n");
        return 1;
    }
    if (!controller->recorder()) {
        std::fprintf(stderr, "bench_window: no recorder (is the sound server running?)\n");
        return 1;
    }
    runFor(2.0);
    const double rssShown = residentMB();

    TickTimer tick(controller.get());

    if (mode == "idle") {
        // The window's own timers, as a user has them: stopped, its poll timer sleeps.
        std::printf("memory 2 s after the window shows: %.1f MB resident   target < 80 MB  %s\n", rssShown,
                    rssShown < 80 ? "ok" : "MISSED");
        app.timing = true;
        const CpuShare cpu = measureCpu(seconds);
        app.timing = false;
        printCpu("idle", cpu, 1.0, "5-6 %");
        printTallies("main-thread events, idle", app.events, cpu.wall + 1);
        printTallies("view paints, idle", app.paints, cpu.wall + 1);
        return 0;
    }

    // Recording into an hour-long take, spectrum showing.
    controller->toggleFFT(controller->fftButton());
    runFor(1.0);
    const double rssBefore = residentMB();
    const auto w0 = Clock::now();
    writeHour(*controller->buffer());
    controller->stopButton(nullptr);  // the recording appends after the hour
    controller->refreshCompleteUI(true);
    if (!runUntil([&] { return controller->loadingIndicator()->isHidden(); }, 600)) {
        std::fprintf(stderr, "bench_window: the summary of the hour was not made\n");
        return 1;
    }
    const double writeSeconds = msBetween(w0, Clock::now()) / 1000.0;
    const uint64_t hourFrames = controller->buffer()->bufferSizeInFrames();
    runFor(1.0);
    const double rssHour = residentMB();

    StallMonitor stalls;
    tapKey(window, Qt::Key_R);
    if (controller->transportState() != DWRecorderWindowController::TransportState::Recording) {
        std::fprintf(stderr, "bench_window: R did not start a recording\n");
        return 1;
    }
    // From here the bench's own timer drives the ticks, to time each one.
    controller->pollTimer()->stop();
    const uint64_t framesAtStart = controller->buffer()->bufferSizeInFrames();
    // The CPU figure first, with nothing of ours on the main thread but the tick timer; then
    // as long again with the 5 ms stall monitor, whose 200 wake-ups a second cost as much as
    // a point or two of a core on their own, so that they do not count against the program.
    tick.start();
    app.timing = true;
    const CpuShare cpu = measureCpu(seconds);
    stalls.start();
    const CpuShare cpuMonitored = measureCpu(seconds);
    stalls.stop();
    app.timing = false;
    tick.stop();
    const double rssEnd = residentMB();
    const double phaseSeconds = cpu.wall + cpuMonitored.wall + 2;  // with the two seconds parec starts in
    const uint64_t recorded = controller->buffer()->bufferSizeInFrames() - framesAtStart;
    tapKey(window, Qt::Key_R);

    std::printf("take: %.1f min written and summarised in %.1f s, then %.1f s recorded on top (%llu frames lost)\n",
                hourFrames / 44100.0 / 60.0, writeSeconds, recorded / 44100.0,
                static_cast<unsigned long long>(controller->lostFrames()));
    printCpu("recording", cpu, 5.0, "27-32 %");
    std::printf("CPU recording with the 5 ms stall monitor running: quon %5.2f %% of a core, parec %5.2f %%\n",
                cpuMonitored.ours, cpuMonitored.parec);
    printTick("recording", tick);
    std::printf("stalls (5 ms timer) longest %.2f ms beyond its interval (main thread on the CPU %.2f ms of the gap), "
                "%ld over 10 ms in %.0f s   target none over 10 ms  %s\n",
                stalls.longest(), stalls.longestCpu(), stalls.over10(), cpuMonitored.wall,
                stalls.over10() == 0 ? "ok" : "MISSED");
    std::printf("summary drawn: %zu elements in a %dx%d view; it changed at %.0f %% of the ticks, %.1f elements "
                "from the end on average\n",
                tick.summaryElements(), controller->wfView()->width(), controller->wfView()->height(),
                tick.count() ? 100.0 * tick.changedTicks() / tick.count() : 0.0, tick.changedElementsPerChange());
    std::printf("level meter data unchanged since the tick before at %.0f %% of the ticks\n",
                tick.count() ? 100.0 * tick.sameLevelTicks() / tick.count() : 0.0);
    std::printf("memory resident: %.1f MB before the hour, %.1f MB after it, %.1f MB at the end of recording\n",
                rssBefore, rssHour, rssEnd);
    std::printf("memory growth over the hour %.1f MB   target < 5 MB  %s\n", rssHour - rssBefore,
                rssHour - rssBefore < 5 ? "ok" : "MISSED");
    std::printf("memory growth over %.0f s of recording %.1f MB, popular desktop editor 28 MB in a minute (issue's figure)\n",
                phaseSeconds, rssEnd - rssHour);
    printTallies("main-thread events, recording", app.events, phaseSeconds);
    printTallies("view paints, recording", app.paints, phaseSeconds);
    controller->setDocumentEdited(false);
    window->close();
    runFor(0.5);
    return 0;
}
