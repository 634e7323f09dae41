// The hand-over of a file to the running Quon beside plain starts, in one run:
//   bench_handover RUNS QUON FILE
// QUON_BENCH_PRIMARY_BUS and QUON_BENCH_PLAIN_BUS are the addresses of two session buses.
// A first quon runs on the primary bus. Each round then times, from just before the spawn:
//   plain        quon on the other bus (nobody has the name there) to its window shown
//   plain-file   quon FILE on the other bus to its window shown
//   plain-nobus  quon with no reachable bus to its window shown (the bus's share of a start)
//   handover     quon FILE on the primary bus to the file's window shown in the first quon
//   exit         the same hand-over to the end of the second quon
// Windows report their showing on standard error (QUON_REPORT_SHOWN; app/QVStartupReport.h).
// The window the hand-over opened is closed again (xdotool, Ctrl+W) before the next round.
// Prints one line per figure: "NAME median_ms min_ms max_ms".
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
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

// The environment with some variables set (value non-null) or removed (null).
std::vector<std::string> environmentWith(const std::map<std::string, const char*>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (changes.count(entry.substr(0, entry.find('='))) == 0)
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value != nullptr)
            env.push_back(name + "=" + value);
    }
    return env;
}

struct Child {
    pid_t pid = -1;
    int err = -1;  // its standard error, or -1
    std::string seen;
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool readErr)
{
    Child child;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readErr && ::pipe2(fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        child.pid = -1;
        if (fds[0] >= 0)
            ::close(fds[0]);
        return child;
    }
    child.err = fds[0];
    return child;
}

// Reads the child's standard error until a line "shown <ns>[ title]" whose title is the one
// wanted (any when empty) appears after `after`; the line's time, or -1 at the deadline.
long long waitShown(Child& child, const std::string& title, long long after, long long deadline)
{
    size_t from = 0;
    while (nowNs() < deadline) {
        size_t at;
        while ((at = child.seen.find("shown ", from)) != std::string::npos) {
            const size_t end = child.seen.find('\n', at);
            if (end == std::string::npos)
                break;
            const std::string line = child.seen.substr(at + 6, end - at - 6);
            from = end + 1;
            const size_t space = line.find(' ');
            const long long ns = std::stoll(line.substr(0, space));
            const std::string shownTitle = space == std::string::npos ? "" : line.substr(space + 1);
            if (ns >= after && (title.empty() || shownTitle == title)) {
                child.seen.erase(0, from);
                return ns;
            }
        }
        pollfd p{child.err, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char chunk[1024];
        const ssize_t n = ::read(child.err, chunk, sizeof chunk);
        if (n <= 0)
            return -1;
        child.seen.append(chunk, static_cast<size_t>(n));
    }
    return -1;
}

void stop(Child& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
    }
    if (child.err >= 0)
        ::close(child.err);
    child = Child{};
}

int runQuiet(const std::vector<std::string>& args)
{
    Child c = spawn(args, environmentWith({}), false);
    int status = 0;
    if (c.pid > 0)
        ::waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first quon reads its standard error while nothing else does: keep the pipe drained.
void drainInto(Child& child, int ms)
{
    const long long until = nowNs() + ms * 1000000LL;
    while (nowNs() < until) {
        pollfd p{child.err, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char chunk[1024];
        const ssize_t n = ::read(child.err, chunk, sizeof chunk);
        if (n <= 0)
            return;
        child.seen.append(chunk, static_cast<size_t>(n));
    }
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4 || std::getenv("QUON_BENCH_PRIMARY_BUS") == nullptr || std::getenv("QUON_BENCH_PLAIN_BUS") == nullptr) {
        std::fprintf(stderr, "usage: QUON_BENCH_PRIMARY_BUS=... QUON_BENCH_PLAIN_BUS=... %s RUNS QUON FILE\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string quon = argv[2], file = argv[3];
    const std::string title = "Quon - " + file.substr(file.find_last_of('/') + 1);
    const char* primaryBus = std::getenv("QUON_BENCH_PRIMARY_BUS");
    const char* plainBus = std::getenv("QUON_BENCH_PLAIN_BUS");
    const auto onPrimary = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", primaryBus}, {"QUON_REPORT_SHOWN", "each"}});
    const auto onPlain = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", plainBus}, {"QUON_REPORT_SHOWN", "1"}});
    const auto noBus = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quon-bench-bus"},
                                        {"QUON_REPORT_SHOWN", "1"}});
    const auto handoverEnv = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", primaryBus}, {"QUON_REPORT_SHOWN", nullptr}});

    Child first = spawn({quon}, onPrimary, true);
    if (first.pid < 0 || waitShown(first, "Quon - Unnamed", 0, nowNs() + 20'000'000'000LL) < 0) {
        std::fprintf(stderr, "the first quon showed no window\n");
        stop(first);
        return 1;
    }
    drainInto(first, 1500);  // its recorder is made once the window is up

    std::map<std::string, std::vector<double>> times;
    const char* order[] = {"plain", "plain-file", "plain-nobus", "handover", "exit"};
    bool failed = false;
    for (int round = -1; round < runs && !failed; ++round) {  // round -1 warms the caches
        auto plainStart = [&](const char* name, const std::vector<std::string>& args, const std::vector<std::string>& env) {
            const long long start = nowNs();
            Child c = spawn(args, env, true);
            const long long shown = c.pid > 0 ? waitShown(c, "", start, start + 20'000'000'000LL) : -1;
            drainInto(first, 0);
            if (shown < 0) {
                std::fprintf(stderr, "%s: no window\n", name);
                failed = true;
            } else if (round >= 0) {
                times[name].push_back(static_cast<double>(shown - start) / 1e6);
            }
            stop(c);
        };
        plainStart("plain", {quon}, onPlain);
        plainStart("plain-file", {quon, file}, onPlain);
        plainStart("plain-nobus", {quon}, noBus);

        const long long start = nowNs();
        Child second = spawn({quon, file}, handoverEnv, false);
        int status = 0;
        const long long shown = waitShown(first, title, start, start + 20'000'000'000LL);
        ::waitpid(second.pid, &status, 0);
        const long long ended = nowNs();
        if (shown < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "handover: %s\n", shown < 0 ? "no window in the first quon" : "the second quon failed");
            failed = true;
            break;
        }
        if (round >= 0) {
            times["handover"].push_back(static_cast<double>(shown - start) / 1e6);
            times["exit"].push_back(static_cast<double>(ended - start) / 1e6);
        }
        if (std::getenv("QUON_BENCH_VERBOSE") != nullptr)
            std::fprintf(stderr, "round %d: handover %.1f ms, exit %.1f ms\n", round, (shown - start) / 1e6, (ended - start) / 1e6);
        // Close the file's window again (the first quon keeps its own).
        drainInto(first, 300);
        runQuiet({"/bin/sh", "-c",
                  "w=$(xdotool search --name '^" + title + "$' | head -n 1) && xdotool windowfocus --sync \"$w\" key ctrl+w"});
        drainInto(first, 500);
    }
    stop(first);
    if (failed)
        return 1;
    for (const char* name : order) {
        const std::vector<double>& v = times[name];
        std::printf("%s %.1f %.1f %.1f\n", name, medianOf(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    }
    return 0;
}
