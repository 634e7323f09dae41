// Plays a raw stereo float32 file (loaded into a block buffer first) to the default sink and
// prints the CPU time spent playing:  bench_play FILE
#include "audio/QVAQPlayer.h"
#include "storage/QVBlockBuffer.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <vector>

static double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

namespace {
// How far ahead of what is heard the reported position runs: the queue's output latency at
// the moment the player reports the end of the buffer it just queued.
struct Done : QVAQPlayerDelegate {
    AudioQueueRef queue = nullptr;
    double worst = 0.0, sum = 0.0;
    int count = 0;
    void playerAdvancedToFrame(uint64_t) override
    {
        double latency = 0.0;
        uint32_t n = sizeof latency;
        if (!queue || AudioQueueGetProperty(queue, kQVAudioQueueProperty_Latency, &latency, &n) != kAudioNoErr)
            return;
        if (++count > 20) {  // past the start-up
            worst = std::max(worst, latency);
            sum += latency;
        }
    }
    void playerStoppedPlayback(QVAQPlayer*) override { QCoreApplication::quit(); }
};
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    auto buffer = QVBlockBuffer::create();
    FILE* f = std::fopen(argv[1], "rb");
    if (!buffer || !f)
        return 1;
    std::vector<char> chunk(1 << 20);
    uint64_t at = 0;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        buffer->writeData(chunk.data(), at, static_cast<uint32_t>(n));
        at += n;
    }
    std::fclose(f);
    const double before = cpuSeconds();
    Done done;
    auto player = QVAQPlayer::create(buffer, 0);
    if (!player)
        return 1;
    done.queue = player->queue();
    player->setDelegate(&done);
    player->play();
    app.exec();
    const double spent = cpuSeconds() - before;
    const uint64_t frames = player->readingPosition() / 8;
    // Where the time went, thread by thread (to standard error).
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char path[300], line[512];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
            if (FILE* t = std::fopen(path, "r")) {
                if (std::fgets(line, sizeof line, t)) {
                    const char* open = std::strchr(line, '(');
                    const char* close = std::strrchr(line, ')');
                    unsigned long ut = 0, st = 0;
                    if (open && close &&
                        std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) == 2)
                        std::fprintf(stderr, "  thread %.*s: %lu ticks\n", static_cast<int>(close - open - 1), open + 1, ut + st);
                }
                std::fclose(t);
            }
        }
        closedir(d);
    }
    player->stop();
    std::printf("%.3f %llu %.1f %.1f\n", spent, static_cast<unsigned long long>(frames),
                done.count > 20 ? 1000.0 * done.sum / (done.count - 20) : 0.0, 1000.0 * done.worst);
    return 0;
}
