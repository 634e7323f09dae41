// Start-up costs of the audio queues against the default server, as the recorder window meets
// them: Play makes a player; a recorder's queue is set up once, and its capture stream opens at
// Record and closes at the pause (the figures below time the queue's set-up, not a Record).
//   bench_start [ROUNDS]
// Prints one line per figure: the median and the largest of ROUNDS (default 20), in ms.
//   first-recorder   QVAQRecorder::create when no queue exists yet in the process
//   new-recorder     QVAQRecorder::create right after the previous recorder went (pause)
//   play-call        QVAQPlayer::create + play(), as long as they keep the caller
//   play-first       QVAQPlayer::create + play() until the server has taken the first buffer
//                    (the first refill on the queue's thread), with a recorder monitoring
#include "audio/QVAQPlayer.h"
#include "audio/QVAQRecorder.h"
#include "storage/QVBlockBuffer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void print(const char* name, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    std::printf("%-15s median %7.2f ms  max %7.2f ms  (%zu rounds)\n", name, ms[ms.size() / 2], ms.back(), ms.size());
}

// Notes when the first refill after play() happens: the server has taken the first buffer.
struct FirstRefill : QVAQPlayerDelegate {
    std::atomic<bool> armed{false};
    std::atomic<int64_t> at{0};
    void playerAdvancedToFrame(uint64_t) override
    {
        if (armed.exchange(false))
            at.store(Clock::now().time_since_epoch().count());
    }
    void playerStoppedPlayback(QVAQPlayer*) override {}
};
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto buffer = QVBlockBuffer::create();
    if (!buffer)
        return 1;
    std::vector<float> noise(2 * 44100 * 2);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = 0.1f * static_cast<float>((i * 2654435761u) % 2001) / 1000.0f - 0.1f;
    buffer->writeData(noise.data(), 0, static_cast<uint32_t>(noise.size() * 4));

    std::vector<double> first, renew, call, firstFrame;
    auto t0 = Clock::now();
    auto recorder = QVAQRecorder::create(buffer);
    first.push_back(msSince(t0, Clock::now()));
    if (!recorder)
        return 1;

    for (int i = 0; i < rounds; ++i) {
        recorder->prepareForDestruction();
        recorder.reset();
        t0 = Clock::now();
        recorder = QVAQRecorder::create(buffer);
        renew.push_back(msSince(t0, Clock::now()));
        if (!recorder)
            return 1;
    }

    FirstRefill refill;
    for (int i = 0; i < rounds; ++i) {
        refill.at.store(0);
        t0 = Clock::now();
        auto player = QVAQPlayer::create(buffer, 0);
        if (!player)
            return 1;
        player->setDelegate(&refill);
        refill.armed.store(true);
        player->play();
        call.push_back(msSince(t0, Clock::now()));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (refill.at.load() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int64_t at = refill.at.load();
        player->setDelegate(nullptr);
        player->stop();
        player.reset();
        if (at == 0)
            return 1;
        firstFrame.push_back(msSince(t0, Clock::time_point(Clock::duration(at))));
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    recorder->prepareForDestruction();
    recorder.reset();

    print("first-recorder", first);
    print("new-recorder", renew);
    print("play-call", call);
    print("play-first", firstFrame);
    return 0;
}
