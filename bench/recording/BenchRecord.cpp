// Records from the default source into a block buffer for N seconds (no GUI) and prints
// the process's CPU time, the frames recorded and the capture delay (mean and max, ms):
//   bench_record SECONDS [SINE_HZ]
// With SINE_HZ (a sine of that frequency on the first channel is being fed) it also prints
// how many frames break the sine's continuity. bench_record --check FILE SINE_HZ does the
// same check on a raw stereo float32 file (what parec recorded); bench_record --make FILE
// SECONDS writes that sine (997 Hz left, 1499 Hz right).
#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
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

// Frames of the sine region that do not follow from the two before them
// (x[n+1] = 2 cos(w) x[n] - x[n-1]): a lost, repeated or reordered frame breaks it.
static size_t sineBreaks(const std::vector<float>& s, double hz)
{
    const size_t n = s.size() / 2;
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::fabs(s[2 * i]) > 0.01f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last)
        return n;
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / 44100.0);
    size_t broken = 0;
    for (size_t i = first + 1; i + 1 <= last; ++i)
        if (std::fabs(s[2 * (i + 1)] - (c * s[2 * i] - s[2 * (i - 1)])) > 2e-4)
            ++broken;
    return broken;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--make") {  // --make FILE SECONDS: the test sine
        FILE* f = std::fopen(argv[2], "wb");
        if (!f)
            return 1;
        const size_t frames = static_cast<size_t>(std::atof(argv[3]) * 44100.0);
        for (size_t i = 0; i < frames; ++i) {
            const float frame[2] = {static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * i / 44100.0)),
                                    static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1499.0 * i / 44100.0))};
            std::fwrite(frame, sizeof frame, 1, f);
        }
        std::fclose(f);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--check") {
        FILE* f = std::fopen(argv[2], "rb");
        if (!f)
            return 1;
        std::vector<float> s;
        float chunk[8192];
        size_t got;
        while ((got = std::fread(chunk, sizeof(float), 8192, f)) > 0)
            s.insert(s.end(), chunk, chunk + got);
        std::fclose(f);
        s.resize(s.size() - s.size() % 2);
        std::printf("%zu\n", sineBreaks(s, std::atof(argv[3])));
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double sineHz = argc > 2 ? std::atof(argv[2]) : 0.0;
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
    std::printf("%.3f %llu %.1f %.1f", cpu, static_cast<unsigned long long>(buffer->bufferSizeInFrames()),
                meter.count > 5 ? 1000.0 * meter.sum / (meter.count - 5) : 0.0, 1000.0 * meter.worst);
    if (sineHz > 0.0) {
        std::vector<float> s(buffer->bufferSizeInFrames() * 2);
        uint64_t at = 0;
        while (at < s.size() * 4) {
            const QVBufferReadResult r = buffer->readDataInto(reinterpret_cast<char*>(s.data()) + at, s.size() * 4 - at, at);
            if (r.bytes == 0)
                break;
            at += r.bytes;
        }
        s.resize(at / 4);
        std::printf(" %zu", sineBreaks(s, sineHz));
    }
    std::printf("\n");
    return 0;
}
