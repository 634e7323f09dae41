// Start-up time and memory of programs that show a window: from just before the process is
// spawned to the first exposure of its window (the program reports it when QUON_REPORT_SHOWN
// is set; see app/QVStartupReport.h), and the resident memory 2 s after the start.
//   bench_app_startup RUNS PROGRAM...
// Runs every program once to warm the caches, then RUNS times in turn, and prints one line per
// program: "NAME median_ms min_ms max_ms rss_kb" (rss the median of the runs).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long rssKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Run {
    double shownMs = -1;
    long rss = -1;
};

// One start: the time to the window's exposure, then the memory at 2 s; the program is ended.
Run startOnce(const std::string& program)
{
    Run run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const long long start = nowNs();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return run;
    }
    std::string seen;
    const long long deadline = start + 20'000'000'000LL;
    while (run.shownMs < 0 && nowNs() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        seen.append(chunk, static_cast<size_t>(n));
        size_t at = seen.find("shown ");
        size_t end = at == std::string::npos ? at : seen.find('\n', at);
        if (end != std::string::npos)
            run.shownMs = static_cast<double>(std::stoll(seen.substr(at + 6, end - at - 6)) - start) / 1e6;
    }
    // Keep reading what it writes so it never blocks on a full pipe.
    std::thread drain([fd = pipeFds[0]] {
        char chunk[512];
        while (::read(fd, chunk, sizeof chunk) > 0) {
        }
    });
    const long long at2s = start + 2'000'000'000LL;
    if (nowNs() < at2s)
        std::this_thread::sleep_for(std::chrono::nanoseconds(at2s - nowNs()));
    run.rss = rssKb(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    drain.join();
    ::close(pipeFds[0]);
    return run;
}

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<std::string> programs(argv + 2, argv + argc);
    ::setenv("QUON_REPORT_SHOWN", "1", 1);
    for (const std::string& p : programs)
        startOnce(p);  // warm-up
    std::vector<std::vector<double>> times(programs.size());
    std::vector<std::vector<long>> rss(programs.size());
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < programs.size(); ++i) {
            const Run run = startOnce(programs[i]);
            if (run.shownMs < 0) {
                std::fprintf(stderr, "%s showed no window\n", programs[i].c_str());
                return 1;
            }
            if (std::getenv("QUON_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s run %d: %.1f ms, %ld kB\n", programs[i].c_str(), r, run.shownMs, run.rss);
            times[i].push_back(run.shownMs);
            rss[i].push_back(run.rss);
        }
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        const std::string name = programs[i].substr(programs[i].find_last_of('/') + 1);
        std::printf("%s %.1f %.1f %.1f %ld\n", name.c_str(), median(times[i]),
                    *std::min_element(times[i].begin(), times[i].end()),
                    *std::max_element(times[i].begin(), times[i].end()), median(rss[i]));
    }
    return 0;
}
