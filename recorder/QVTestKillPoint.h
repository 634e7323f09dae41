#pragma once
// Kill points for the crash tests: QUON_TEST_KILL_AT="PHASE:MICROSECONDS" makes the program kill
// itself with SIGKILL (as a crash ends it: no handler, no destructor runs) that long after it
// first reaches the phase. The recorder window's phases are "merge" (a pause's merge pass and
// sync of the take), "cut" (a Remove Before/After Marker) and "save" (the write of a save).
// Nothing happens without the variable, which only the tests set; the environment is read once.
//
// Main thread (the kill itself comes from a thread of its own).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

inline void killPointReached(const char* phase)
{
    struct Point {
        std::string phase;
        long long microseconds = -1;
        bool fired = false;
    };
    static Point point = [] {
        Point p;
        const char* value = std::getenv("QUON_TEST_KILL_AT");
        const char* colon = value ? std::strchr(value, ':') : nullptr;
        if (colon != nullptr) {
            p.phase.assign(value, colon);
            p.microseconds = std::strtoll(colon + 1, nullptr, 10);
        }
        return p;
    }();
    if (point.fired || point.microseconds < 0 || point.phase != phase)
        return;
    point.fired = true;
    std::fprintf(stderr, "kill point %s: SIGKILL in %lld us\n", phase, point.microseconds);
    const long long delay = point.microseconds;
    try {
        std::thread([delay] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            std::raise(SIGKILL);
        }).detach();
    } catch (const std::system_error&) {
        std::raise(SIGKILL);
    }
}
