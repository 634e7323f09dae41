// The first command after an open: a window opens a long file and, the moment it is restored,
// records, removes, imports, undoes or closes. The take's audio (1.3 GB for an hour) is still
// being written back then. For each command: the main thread's longest stall (the longest gap
// between two firings of a 1 ms timer, from just before the command until two seconds after
// it), beside the same command once the take is on the disk (a sync waited for before the
// command, outside the measurement).
//
//   bench_afteropen LONG.wav SHORT.wav     (SHORT: the file imported)
// Environment: QUON_BENCH_RUNS (1) rounds of every figure; the longest stall is reported.
#include "recorder/DWRecorderWindowController.h"
#include "platform/QVErrorAlert.h"
#include "ui_DNRecorderWindow.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, double seconds)
{
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between two firings of a 1 ms timer on the main thread while it runs.
class StallMonitor {
public:
    StallMonitor()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        last_ = Clock::now();
        longest_ = 0;
        timer_.start();
    }
    // Also called by hand right after a command: the command itself is one gap.
    void note()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, msBetween(last_, now));
        last_ = now;
    }
    double stop()
    {
        note();
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

int alerts = 0;

std::shared_ptr<DWRecorderWindowController> openWindow(const QString& path)
{
    auto controller = DWRecorderWindowController::create();
    controller->showWindow(nullptr);
    if (!waitUntil([&] { return controller->recorder() != nullptr; }, 10)) {
        std::fprintf(stderr, "bench_afteropen: no recorder (is the sound server running?)\n");
        return nullptr;
    }
    controller->window()->setWindowTitle(DWRecorderWindowController::windowTitleFor(QFileInfo(path).fileName()));
    controller->setCurrentFilename(path);
    controller->openFileNamed(path);
    if (!waitUntil([&] { return !controller->isFileIOActive() && controller->loadingIndicator()->isHidden(); }, 600) ||
        alerts > 0) {
        std::fprintf(stderr, "bench_afteropen: the open of %s did not complete\n", path.toLocal8Bit().constData());
        return nullptr;
    }
    return controller;
}

struct Command {
    const char* name;
    // Runs the command on the open window; the stall monitor runs around it. May drop the
    // controller (close).
    std::function<void(std::shared_ptr<DWRecorderWindowController>&, StallMonitor&)> run;
};

void settleAndClose(std::shared_ptr<DWRecorderWindowController>& c)
{
    if (!c)
        return;
    waitUntil([&] { return !c->isFileIOActive() && c->loadingIndicator()->isHidden(); }, 600);
    c->setDocumentEdited(false);
    c->window()->close();
    std::weak_ptr<DWRecorderWindowController> weak = c;
    c.reset();
    waitUntil([&] { return weak.expired(); }, 60);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_afteropen LONG.wav SHORT.wav\n");
        return 2;
    }
    QApplication app(argc, argv);
    setErrorAlertPresenter([](const std::string& message, const std::string& informative) {
        ++alerts;
        std::fprintf(stderr, "bench_afteropen: alert: %s %s\n", message.c_str(), informative.c_str());
    });
    const QString longFile = QString::fromLocal8Bit(argv[1]);
    const QString shortFile = QString::fromLocal8Bit(argv[2]);
    const char* runsEnv = std::getenv("QUON_BENCH_RUNS");
    const int runs = runsEnv && *runsEnv ? std::max(1, std::atoi(runsEnv)) : 1;

    auto trigger = [](std::shared_ptr<DWRecorderWindowController>&, StallMonitor& m, QAction* a) {
        a->trigger();
        m.note();
    };
    const std::vector<Command> commands{
        {"record", [&](auto& c, StallMonitor& m) {
             trigger(c, m, c->ui()->actionRecord);
             runFor(0.3);
             trigger(c, m, c->ui()->actionRecord);  // the pause that ends the take
         }},
        {"remove", [&](auto& c, StallMonitor& m) {
             c->waveFormViewReceivedClick(c->wfView(), QPointF(), 0.5);
             trigger(c, m, c->ui()->actionRemoveBefore);
         }},
        {"import", [&](auto& c, StallMonitor& m) {
             c->importFileNamed(shortFile);
             m.note();
             waitUntil([&] { return !c->isFileIOActive(); }, 60);
         }},
        {"undo", [&](auto& c, StallMonitor& m) {
             c->waveFormViewReceivedClick(c->wfView(), QPointF(), 0.5);
             trigger(c, m, c->ui()->actionRemoveBefore);
             trigger(c, m, c->ui()->actionUndo);
         }},
        {"close", [&](auto& c, StallMonitor& m) {
             c->setDocumentEdited(false);
             c->window()->close();
             m.note();
             std::weak_ptr<DWRecorderWindowController> weak = c;
             c.reset();
             waitUntil([&] { return weak.expired(); }, 60);
             m.note();
         }},
    };

    std::printf("%-8s %22s %22s\n", "command", "right after the open", "after the take's sync");
    for (const Command& command : commands) {
        double atOnce = 0, synced = 0;
        for (int round = 0; round < runs; ++round) {
            for (const bool waitForSync : {false, true}) {
                std::shared_ptr<DWRecorderWindowController> c = openWindow(longFile);
                if (!c)
                    return 1;
                if (waitForSync)
                    c->buffer()->syncTake();
                StallMonitor monitor;
                monitor.start();
                command.run(c, monitor);
                runFor(2.0);
                const double stall = monitor.stop();
                (waitForSync ? synced : atOnce) = std::max(waitForSync ? synced : atOnce, stall);
                settleAndClose(c);
                if (alerts > 0)
                    return 1;
            }
        }
        std::printf("%-8s %19.1f ms %19.1f ms\n", command.name, atOnce, synced);
    }
    return 0;
}
