// Recovering a take after a crash beside opening the same audio as a WAV file, each until its
// window is ready (shown, the whole waveform built, the controls on), each in a fresh process
// on a real display (Xvfb), driven by bench/recovery/run:
//
//   bench_recovery crash RAW     writes RAW (float32 stereo, 44100 Hz) into a new take as a
//                             recording does (4096-frame writes), syncs it and ends without
//                             closing anything, as a crash would: the take stays behind
//   bench_recovery recover       claims the one take left behind, recovers it and opens its window;
//                             prints "seconds=… recover=… frames=…"
//   bench_recovery open WAV      opens WAV in a new window; prints "seconds=… frames=…"
//
// Times are measured inside the process, from before the window is made (and, for the take,
// before its folder is claimed) until the window is ready.
#include "recorder/DWRecorderWindowController.h"
#include "platform/QVErrorAlert.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeRecoveryPolicy.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

bool waitUntil(const std::function<bool()>& done, double timeout)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    bool ok = false;
    const auto start = Clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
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

int alerts = 0;

// Shown, its load or rebuild over.
bool ready(const std::shared_ptr<DWRecorderWindowController>& controller)
{
    QVRecorderWindow* window = controller->window();
    return window != nullptr && window->windowHandle() != nullptr && window->windowHandle()->isExposed() &&
           !controller->isFileIOActive();
}

void closeWindow(const std::shared_ptr<DWRecorderWindowController>& controller)
{
    controller->setDocumentEdited(false);
    controller->window()->close();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

int crash(const char* rawPath)
{
    FILE* raw = std::fopen(rawPath, "rbe");
    if (raw == nullptr) {
        std::perror(rawPath);
        return 1;
    }
    std::shared_ptr<QVBlockBuffer> take = QVBlockBuffer::createTake();
    if (!take || !take->tookFolder()) {
        std::fprintf(stderr, "bench_recovery: no take folder\n");
        return 1;
    }
    std::vector<float> chunk(4096 * 2);
    uint64_t offset = 0;
    for (size_t n; (n = std::fread(chunk.data(), 8, 4096, raw)) > 0; offset += n * 8)
        take->writeData(chunk.data(), offset, static_cast<uint32_t>(n * 8));
    std::fclose(raw);
    take->syncTake();
    std::fflush(stdout);
    _exit(0);  // no destructor runs: the take stays as a crash leaves it
}

int recover(int argc, char** argv)
{
    QApplication app(argc, argv);
    setErrorAlertPresenter([](const std::string& m, const std::string& i) {
        ++alerts;
        std::fprintf(stderr, "bench_recovery: alert: %s %s\n", m.c_str(), i.c_str());
    });
    const auto t0 = Clock::now();
    std::vector<std::unique_ptr<QVTakeFolder>> takes = QVTakeFolder::claimUnowned();
    if (takes.size() != 1) {
        std::fprintf(stderr, "bench_recovery: %zu takes left behind instead of one\n", takes.size());
        return 1;
    }
    // What Recover does at a start.
    QVTakeRecoveryPolicy::Recovered recovery = QVTakeRecoveryPolicy::recover(std::move(takes.front()));
    const auto recovered = Clock::now();
    if (recovery.outcome != QVTakeRecoveryPolicy::Outcome::Replayed) {
        std::fprintf(stderr, "bench_recovery: the journal was not replayed: %s\n", recovery.why.c_str());
        return 1;
    }
    const uint64_t frames = recovery.buffer->bufferSizeInFrames();
    std::shared_ptr<DWRecorderWindowController> controller =
        DWRecorderWindowController::createForRecoveredTake(std::move(recovery.buffer), recovery.startedAt);
    controller->showWindow(nullptr);
    if (!waitUntil([&] { return ready(controller); }, 600) || alerts > 0) {
        std::fprintf(stderr, "bench_recovery: the recovered window did not get ready\n");
        return 1;
    }
    const auto t1 = Clock::now();
    std::printf("seconds=%.4f recover=%.4f frames=%llu damaged=%d short=%d\n", secondsBetween(t0, t1),
                secondsBetween(t0, recovered), static_cast<unsigned long long>(frames), recovery.journalDamaged ? 1 : 0,
                recovery.audioShort ? 1 : 0);
    std::fflush(stdout);
    closeWindow(controller);
    return 0;
}

int open(int argc, char** argv)
{
    QApplication app(argc, argv);
    setErrorAlertPresenter([](const std::string& m, const std::string& i) {
        ++alerts;
        std::fprintf(stderr, "bench_recovery: alert: %s %s\n", m.c_str(), i.c_str());
    });
    const auto t0 = Clock::now();
    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    controller->showWindow(nullptr);
    controller->openFileNamed(QString::fromLocal8Bit(argv[2]));
    if (!waitUntil([&] { return ready(controller); }, 600) || alerts > 0) {
        std::fprintf(stderr, "bench_recovery: the opened window did not get ready\n");
        return 1;
    }
    const auto t1 = Clock::now();
    std::printf("seconds=%.4f frames=%llu\n", secondsBetween(t0, t1),
                static_cast<unsigned long long>(controller->buffer()->bufferSizeInFrames()));
    std::fflush(stdout);
    closeWindow(controller);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "crash") == 0)
        return crash(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "recover") == 0)
        return recover(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "open") == 0)
        return open(argc, argv);
    std::fprintf(stderr, "usage: bench_recovery crash RAW | recover | open WAV\n");
    return 2;
}
