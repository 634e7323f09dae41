// The recorder window while nothing moves and at the moment of Record, against the private
// sound server: no capture stream unless recording, no playback stream unless playing, no
// timer running once the window has settled, and a take that begins with the fed signal's
// frame of the moment Record was pressed (nothing captured before it).
#include "SoundTestSupport.h"

#include "recorder/DWRecorderWindowController.h"
#include "support/AlertCapture.h"
#include "views/QVHoverButton.h"
#include "views/QVRecorderWindow.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using State = DWRecorderWindowController::TransportState;

namespace {

QApplication* app()
{
    return testApplication<QApplication>("test_recorder_idle");
}

// The fed clock: every frame says which it is (left: its number in steps of 2^-21, exact in
// float; right: the same, negated).
constexpr double kStep = 1.0 / (1 << 21);
std::vector<float> clockSignal(size_t frames)
{
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<float>(static_cast<double>(i) * kStep);
        s[2 * i + 1] = -s[2 * i];
    }
    return s;
}
long clockFrame(const float* frame)
{
    const double v = frame[0] / kStep;
    if (std::fabs(frame[0] + frame[1]) > 1e-7f || std::fabs(v - std::round(v)) > 1e-3)
        return -1;
    return std::lround(v);
}

// parec on the default source, read as it comes: the newest fed frame that has reached the
// server's source by now, or an earlier one (it lags by its own latency, never leads).
class ClockWatch {
public:
    ClockWatch()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        readFd_ = fds[0];
        child_ = snd::spawn({"parec", "-d", "mic.monitor", "--latency-msec=10", "--raw", "--format=float32le",
                             "--rate=44100", "--channels=2"},
                            "", "/proc/self/fd/" + std::to_string(fds[1]));
        ::close(fds[1]);
        thread_ = std::thread([this] { run(); });
    }
    ~ClockWatch()
    {
        child_.stop();
        if (thread_.joinable())
            thread_.join();
        if (readFd_ >= 0)
            ::close(readFd_);
    }
    long newest() const { return newest_.load(); }

private:
    void run()
    {
        float frame[2];
        size_t have = 0;
        for (;;) {
            const ssize_t n = ::read(readFd_, reinterpret_cast<char*>(frame) + have, sizeof frame - have);
            if (n <= 0)
                return;
            have += static_cast<size_t>(n);
            if (have == sizeof frame) {
                have = 0;
                if (const long k = clockFrame(frame); k > newest_.load())
                    newest_.store(k);
            }
        }
    }
    int readFd_ = -1;
    snd::Child child_;
    std::thread thread_;
    std::atomic<long> newest_{-1};
};

class RecorderIdle : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        controller = DWRecorderWindowController::create();
        controller->showWindow(nullptr);
        window = controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(controller->buffer());
        // The recorder (its connection, no stream) comes once the window is on screen.
        ASSERT_TRUE(snd::waitFor([&] { return controller->recorder() != nullptr; }, 3s))
            << "no recorder: is the test sound server running?";
    }
    void TearDown() override
    {
        if (controller && !controller->isClosed()) {
            controller->setDocumentEdited(false);
            window->close();
        }
        std::weak_ptr<DWRecorderWindowController> weak = controller;
        controller.reset();
        EXPECT_TRUE(snd::waitFor([&] { return weak.expired(); }, 3s));
    }
    void tap(Qt::Key k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QApplication::sendEvent(window, &release);
    }
    // The names of the window's and the controller's timers that run.
    std::vector<std::string> runningTimers() const
    {
        std::vector<std::string> names;
        QList<QTimer*> timers = controller->findChildren<QTimer*>();
        timers += window->findChildren<QTimer*>();
        for (QTimer* t : timers)
            if (t->isActive())
                names.push_back((t->parent() ? t->parent()->metaObject()->className() : "?") + std::string(" ") +
                                std::to_string(t->interval()) + " ms");
        return names;
    }
    bool settles() const
    {
        return snd::waitFor([&] { return runningTimers().empty(); }, 2s);
    }
    static int capture() { return snd::streamCount("source-outputs", snd::kQuonCapture); }
    static int playback() { return snd::streamCount("sink-inputs", snd::kQuonPlayback); }
    std::string timersText() const
    {
        std::string s;
        for (const auto& n : runningTimers())
            s += n + "; ";
        return s;
    }

    AlertCapture alerts;
    std::shared_ptr<DWRecorderWindowController> controller;
    QVRecorderWindow* window = nullptr;
};

TEST_F(RecorderIdle, NoStreamAndNoTimerUnlessRecordingOrPlaying)
{
    // At launch.
    EXPECT_EQ(capture(), 0);
    EXPECT_EQ(playback(), 0);
    EXPECT_TRUE(settles()) << "running: " << timersText();
    // The spectrum shown changes nothing while stopped.
    QTest::mouseClick(controller->fftButton(), Qt::LeftButton);
    ASSERT_TRUE(controller->isSpectrumShown());
    EXPECT_TRUE(settles()) << "running: " << timersText();

    tap(Qt::Key_R);
    ASSERT_EQ(controller->transportState(), State::Recording);
    EXPECT_EQ(capture(), 1);
    EXPECT_EQ(playback(), 0);
    EXPECT_FALSE(runningTimers().empty());
    // The spectrum is analysed by the window's tick, which runs.
    EXPECT_TRUE(controller->pollTimer() && controller->pollTimer()->isActive());
    const uint64_t before = controller->buffer()->bufferSizeInFrames();
    ASSERT_TRUE(snd::waitFor([&] { return controller->buffer()->bufferSizeInFrames() >= before + 22050; }, 5s));
    tap(Qt::Key_R);  // pause
    ASSERT_EQ(controller->transportState(), State::Stopped);
    EXPECT_EQ(capture(), 0) << "the capture stream outlives the take";
    EXPECT_TRUE(settles()) << "running after a take: " << timersText();

    tap(Qt::Key_Space);
    ASSERT_EQ(controller->transportState(), State::Playing);
    EXPECT_EQ(capture(), 0);
    EXPECT_EQ(playback(), 1);
    // The spectrum is analysed by the window's tick, which runs.
    EXPECT_TRUE(controller->pollTimer() && controller->pollTimer()->isActive());
    snd::sleepMs(100);
    tap(Qt::Key_Space);
    ASSERT_EQ(controller->transportState(), State::Stopped);
    EXPECT_EQ(playback(), 0);
    EXPECT_EQ(capture(), 0);
    EXPECT_TRUE(settles()) << "running after playback: " << timersText();
    EXPECT_TRUE(alerts.alerts().empty());
}

// Three takes, each pressed at a different moment of the fed clock: the first frame of each is
// the clock's frame at that moment (not one from before it, and not long after), and the take
// runs on from there frame by frame.
TEST_F(RecorderIdle, TheTakeBeginsWithTheFrameOfTheMomentOfRecord)
{
    snd::TempFile feed;
    feed.write(clockSignal(static_cast<size_t>(12 * snd::kRate)));
    snd::Child feeder = snd::feedMicAsync(feed);
    ClockWatch watch;
    ASSERT_TRUE(snd::waitFor([&] { return watch.newest() > static_cast<long>(0.5 * snd::kRate); }, 5s))
        << "the fed clock does not reach the source";
    for (int take = 0; take < 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        snd::sleepMs(200 + 170 * take);
        const uint64_t startFrame = controller->buffer()->bufferSizeInFrames();
        const long atPress = watch.newest();
        tap(Qt::Key_R);
        ASSERT_EQ(controller->transportState(), State::Recording);
        ASSERT_TRUE(snd::waitFor([&] { return controller->buffer()->bufferSizeInFrames() >= startFrame + 8192; }, 5s));
        tap(Qt::Key_R);
        const std::vector<float> take_ = snd::readAll(*controller->buffer(), startFrame * 8);
        ASSERT_GE(take_.size(), 2u * 8192);
        // PipeWire hands a new stream silence for its first cycle: the take may begin with up
        // to a cycle of it, standing for the moments when the stream had begun but delivered
        // nothing yet. Frame i of the take is the clock's frame first + i.
        size_t zeros = 0;
        while (zeros < 2048 && take_[2 * zeros] == 0.0f && take_[2 * zeros + 1] == 0.0f)
            ++zeros;
        const long clock = clockFrame(&take_[2 * zeros]);
        ASSERT_GE(clock, static_cast<long>(zeros)) << "the take does not begin with the fed clock";
        const long first = clock - static_cast<long>(zeros);
        EXPECT_GT(first, atPress) << "the take begins with audio captured before Record";
        EXPECT_LT(first, atPress + static_cast<long>(0.5 * snd::kRate)) << "the take begins long after Record";
        for (size_t i = zeros + 1; i < 8192; ++i)
            ASSERT_EQ(clockFrame(&take_[2 * i]), first + static_cast<long>(i)) << "at frame " << i;
    }
}

}  // namespace
