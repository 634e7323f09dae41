// Records from the default source into a block buffer for N seconds (no GUI) and prints
// the process's CPU time and the frames recorded:  bench_record SECONDS
#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"

#include <algorithm>
#include <atomic>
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

// The age of the oldest frame of each chunk when it reaches the buffer: the queue's latency
// (the newest frame's age) plus the chunk's own length.
struct AgeMeter : QVAudioBufferDelegate {
    std::atomic<AudioQueueRef> queue{nullptr};
    double worst = 0.0, sum = 0.0;
    int count = 0;
    void audioBufferDidWriteData(const void*, uint64_t, uint32_t size) override
    {
        AudioQueueRef q = queue.load();
        double latency = 0.0;
        uint32_t n = sizeof latency;
        if (!q || AudioQueueGetProperty(q, kQVAudioQueueProperty_Latency, &latency, &n) != kAudioNoErr)
            return;
        const double age = latency + size / 8 / 44100.0;
        if (++count > 5) {  // past the start-up
            worst = std::max(worst, age);
            sum += age;
        }
    }
};

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    auto buffer = QVBlockBuffer::create();
    if (!buffer)
        return 1;
    auto recorder = QVAQRecorder::create(buffer);
    if (!recorder)
        return 1;
    AgeMeter meter;
    meter.queue.store(recorder->queue());
    buffer->setDelegate(&meter);
    recorder->record();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder->pause();
    recorder->prepareForDestruction();
    const double cpu = cpuSeconds();
    recorder.reset();
    buffer->setDelegate(nullptr);
    std::printf("%.3f %llu %.1f %.1f\n", cpu, static_cast<unsigned long long>(buffer->bufferSizeInFrames()),
                meter.count > 5 ? 1000.0 * meter.sum / (meter.count - 5) : 0.0, 1000.0 * meter.worst);
    return 0;
}
