// Records from the default source into a block buffer for N seconds (no GUI) and prints
// the process's CPU time and the frames recorded:  bench_record SECONDS
#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

static double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    auto buffer = QVBlockBuffer::create();
    if (!buffer)
        return 1;
    auto recorder = QVAQRecorder::create(buffer);
    if (!recorder)
        return 1;
    recorder->record();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder->pause();
    recorder->prepareForDestruction();
    recorder.reset();
    std::printf("%.3f %llu\n", cpuSeconds(), static_cast<unsigned long long>(buffer->bufferSizeInFrames()));
    return 0;
}
