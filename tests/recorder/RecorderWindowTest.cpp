// The recorder window as a user drives it: real controller, window, views, recorder and player
// on the offscreen platform against the private sound server. Keys and clicks are Qt Test
// events; menu commands are the window's own menu items.
#include "SoundTestSupport.h"

#include "recorder/DWRecorderWindowController.h"
#include "support/AlertCapture.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVCircularVUView.h"
#include "views/QVFFTView.h"
#include "views/QVPlaybackMarkerView.h"
#include "views/QVTimeView.h"
#include "views/QVTransportButton.h"
#include "views/QVWaveFormView.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVStaticWaveform.h"
#include "support/TestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using State = DWRecorderWindowController::TransportState;

namespace {

QApplication* app()
{
    return testApplication<QApplication>("test_recorder_window");
}

const char* stateName(State s)
{
    switch (s) {
    case State::Stopped:
        return "Stopped";
    case State::Recording:
        return "Recording";
    case State::Playing:
        return "Playing";
    }
    return "?";
}

class RecorderWindow : public ::testing::Test {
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
        // The recorder comes once the window is on screen.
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
        // The controller goes once the close has been handled.
        EXPECT_TRUE(snd::waitFor([&] { return weak.expired(); }, 3s));
    }

    // Audio written straight into the buffer, as if recorded earlier.
    void fill(const std::vector<float>& samples)
    {
        controller->buffer()->writeData(samples.data(), controller->buffer()->bufferSizeInFrames() * 8,
                                        static_cast<uint32_t>(samples.size() * 4));
        controller->stopButton(nullptr);  // record appends at the end, play starts at 0
        // Show it, as after loading a file.
        controller->refreshCompleteUI(true);
        EXPECT_TRUE(snd::waitFor([&] { return controller->loadingIndicator()->isHidden(); }, 5s));
    }

    void key(Qt::Key k, bool autoRepeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(window, &press);
    }
    void keyUp(Qt::Key k, bool autoRepeat = false)
    {
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(window, &release);
    }
    void tap(Qt::Key k)
    {
        key(k);
        keyUp(k);
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2)); }
    // Waits until the recording has received at least `frames` frames.
    bool recordFrames(uint64_t frames)
    {
        const uint64_t start = controller->buffer()->bufferSizeInFrames();
        return snd::waitFor([&] { return controller->buffer()->bufferSizeInFrames() >= start + frames; }, 5s);
    }
    Ui::DNRecorderWindow* ui() { return controller->ui(); }

    AlertCapture alerts;
    std::shared_ptr<DWRecorderWindowController> controller;
    QVRecorderWindow* window = nullptr;
};

TEST_F(RecorderWindow, StartsEmptyStoppedAndUnnamed)
{
    EXPECT_EQ(window->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("Quon - Unnamed"));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(controller->currentFiletype(), -1);
    EXPECT_TRUE(controller->currentFilename().isEmpty());
    for (QVTransportButton* b : {controller->recButtonView(), controller->playButtonView(), controller->stopButtonView(),
                                 controller->pauseButtonView(), controller->prevButtonView(), controller->nextButtonView()}) {
        EXPECT_FALSE(b->isOn());
        EXPECT_TRUE(b->isEnabled());
    }
    EXPECT_TRUE(controller->loadingIndicator()->isHidden());
    EXPECT_EQ(controller->loadingIndicator()->value(), 0);
    EXPECT_EQ(controller->recorder()->writingPosition(), 0u);
    auto summary = std::dynamic_pointer_cast<QVDynamicWaveForm>(controller->waveForm());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->elementCount(), 0u);
    EXPECT_EQ(controller->wfView()->waveForm(), controller->waveForm());
    EXPECT_FALSE(controller->ui()->actionReverse->isEnabled());
    EXPECT_FALSE(controller->validateMenuItem(controller->ui()->actionReverse));
    EXPECT_TRUE(controller->validateMenuItem(controller->ui()->actionRecord));
    // An empty recording: the tick divides by no zero length.
    controller->updatePlaybackMarkerView();
    EXPECT_EQ(controller->playbackMarkerView()->position(), 0.0);
    EXPECT_EQ(controller->timeView()->durationInSeconds(), 0.0);
}

// One step of a transport sequence and the state it must leave.
struct Step {
    const char* input;  // "R", "Space", "Return", "click rec", "click play", "click pause", "click stop",
                        // "menu record", "menu play", "menu stop", "menu previous", "hold R", "record 0.3 s"
    State after;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

class TransportSequences : public RecorderWindow, public ::testing::WithParamInterface<Sequence> {
protected:
    void run(const char* input)
    {
        const std::string in = input;
        if (in == "R")
            tap(Qt::Key_R);
        else if (in == "Space")
            tap(Qt::Key_Space);
        else if (in == "Return")
            tap(Qt::Key_Return);
        else if (in == "hold R") {
            key(Qt::Key_R);
            for (int i = 0; i < 5; ++i) {  // X11 auto-repeat: press and release pairs
                keyUp(Qt::Key_R, true);
                key(Qt::Key_R, true);
                EXPECT_EQ(controller->recButtonView()->isHighlighted(), controller->recButtonView()->isEnabled());
            }
            keyUp(Qt::Key_R);
        } else if (in == "click rec")
            click(controller->recButtonView());
        else if (in == "click play")
            click(controller->playButtonView());
        else if (in == "click pause")
            click(controller->pauseButtonView());
        else if (in == "click stop")
            click(controller->stopButtonView());
        else if (in == "menu record")
            ui()->actionRecord->trigger();
        else if (in == "menu play")
            ui()->actionPlay->trigger();
        else if (in == "menu stop")
            ui()->actionStop->trigger();
        else if (in == "menu previous")
            ui()->actionPrevious->trigger();
        else if (in == "record 0.3 s")
            EXPECT_TRUE(recordFrames(13230));
        else
            FAIL() << "unknown input " << in;
    }
};

TEST_P(TransportSequences, LeaveTheTransportInTheExpectedState)
{
    fill(snd::noise(44100, 3));
    for (const Step& step : GetParam().steps) {
        run(step.input);
        EXPECT_EQ(stateName(controller->transportState()), std::string(stateName(step.after))) << "after " << step.input;
        // The buttons show what the transport does.
        const State s = controller->transportState();
        EXPECT_EQ(controller->recButtonView()->isOn(), s == State::Recording) << step.input;
        EXPECT_EQ(controller->recButtonView()->isEnabled(), s != State::Playing) << step.input;
        EXPECT_EQ(controller->playButtonView()->isOn(), s == State::Playing) << step.input;
        EXPECT_EQ(controller->playButtonView()->isEnabled(), s != State::Recording) << step.input;
        EXPECT_FALSE(controller->recButtonView()->isHighlighted()) << step.input;
        EXPECT_FALSE(controller->playButtonView()->isHighlighted()) << step.input;
    }
    EXPECT_EQ(controller->lostFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, TransportSequences,
    ::testing::Values(
        Sequence{"Keys", {{"R", State::Recording}, {"record 0.3 s", State::Recording}, {"R", State::Stopped},
                          {"Space", State::Playing}, {"Space", State::Stopped}, {"Return", State::Stopped}}},
        Sequence{"SpaceEndsARecording", {{"R", State::Recording}, {"record 0.3 s", State::Recording}, {"Space", State::Stopped}}},
        Sequence{"RecordKeyWhilePlayingDoesNothing", {{"Space", State::Playing}, {"R", State::Playing}, {"hold R", State::Playing},
                                                      {"Return", State::Playing}, {"Space", State::Stopped}}},
        Sequence{"HoldingRTogglesOnce", {{"hold R", State::Recording}, {"record 0.3 s", State::Recording}, {"hold R", State::Stopped}}},
        Sequence{"Buttons", {{"click rec", State::Recording}, {"record 0.3 s", State::Recording}, {"click pause", State::Stopped},
                             {"click play", State::Playing}, {"click stop", State::Stopped}, {"click rec", State::Recording},
                             {"click rec", State::Stopped}}},
        Sequence{"Menus", {{"menu record", State::Recording}, {"record 0.3 s", State::Recording}, {"menu play", State::Stopped},
                           {"menu play", State::Playing}, {"menu previous", State::Playing}, {"menu stop", State::Stopped}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST_F(RecorderWindow, PositionsAfterRecordPlayStopPrevAndNext)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(22050));
    tap(Qt::Key_R);
    const uint64_t length = controller->buffer()->bufferSizeInFrames();
    ASSERT_GT(length, 22050u);
    // Stopped at the end of a new recording: play starts at 0, record appends.
    EXPECT_EQ(controller->recordingPosition(), length);
    EXPECT_EQ(controller->playbackPosition(), 0u);
    EXPECT_EQ(controller->recorder()->writingPosition(), length * 8);
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(ui()->actionUndo->text(), QStringLiteral("Undo Record"));

    // A second recording appends.
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    tap(Qt::Key_R);
    EXPECT_GT(controller->buffer()->bufferSizeInFrames(), length);

    // Next and previous move both positions; stop puts play at 0 and record at the end.
    controller->nextButton(nullptr);
    EXPECT_EQ(controller->playbackPosition(), controller->buffer()->bufferSizeInFrames());
    tap(Qt::Key_Return);
    EXPECT_EQ(controller->playbackPosition(), 0u);
    EXPECT_EQ(controller->recordingPosition(), 0u);
    EXPECT_EQ(controller->recorder()->writingPosition(), 0u);
    controller->stopButton(nullptr);
    EXPECT_EQ(controller->recordingPosition(), controller->buffer()->bufferSizeInFrames());
    EXPECT_EQ(controller->lostFrames(), 0u);
}

TEST_F(RecorderWindow, RecordsTheFedSignalFrameByFrame)
{
    const std::vector<float> fed = snd::noise(3 * 44100, 11, 0.4f);
    snd::Referee referee;
    tap(Qt::Key_R);
    snd::feedMic(fed);
    snd::sleepMs(300);  // what the server still holds
    tap(Qt::Key_R);
    const std::vector<float> recorded = snd::readAll(*controller->buffer());
    const long at = snd::findSignal(recorded, fed);
    ASSERT_GE(at, 0) << "the fed signal is not in the recording";
    // A break the referee heard as well is the server's: reported, not counted.
    const size_t intact = snd::matchingFrames(recorded, static_cast<size_t>(at), fed);
    if (intact != fed.size() / 2 && !snd::refereeSawBreak(referee.stop(), fed, intact)) {
        EXPECT_EQ(intact, fed.size() / 2);
    }
    EXPECT_EQ(controller->lostFrames(), 0u);
    EXPECT_TRUE(controller->captureGaps().empty());
}

TEST_F(RecorderWindow, PlaysTheRecordingWholeAndStopsAtTheEnd)
{
    const std::vector<float> take = snd::noise(44100, 5, 0.4f);
    fill(take);
    snd::Capture heard;
    tap(Qt::Key_Space);
    EXPECT_EQ(controller->transportState(), State::Playing);
    // At the end the player's report stops the transport: play at 0, record at the end.
    ASSERT_TRUE(snd::waitFor([&] { return controller->transportState() == State::Stopped; }, 5s));
    const std::vector<float> captured = heard.stop();
    const long at = snd::findSignal(captured, take);
    ASSERT_GE(at, 0) << "the recording was not heard at speaker.monitor";
    EXPECT_EQ(snd::matchingFrames(captured, static_cast<size_t>(at), take), take.size() / 2);
    EXPECT_EQ(controller->playbackPosition(), 0u);
    EXPECT_EQ(controller->recordingPosition(), 44100u);
    EXPECT_FALSE(controller->playButtonView()->isOn());
    EXPECT_FALSE(controller->recButtonView()->isOn());
}

TEST_F(RecorderWindow, ClickSetsBothPositionsAndTheTimeDisplay)
{
    fill(snd::noise(44100, 8));
    QVWaveFormView* view = controller->wfView();
    ASSERT_EQ(view->width() % 2, 0);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_EQ(controller->playbackPosition(), 22050u);
    EXPECT_EQ(controller->recordingPosition(), 22050u);
    EXPECT_EQ(controller->recorder()->writingPosition(), 176400u);
    controller->updatePlaybackMarkerView();
    EXPECT_DOUBLE_EQ(controller->timeView()->currentTimeInSeconds(), 0.5);
    EXPECT_DOUBLE_EQ(controller->playbackMarkerView()->position(), 0.5);
    // A drag past either edge stops at the edge.
    controller->waveFormViewReceivedDrag(view, QPointF(), 1.7);
    EXPECT_EQ(controller->playbackPosition(), 44100u);
    controller->waveFormViewReceivedDrag(view, QPointF(), -0.2);
    EXPECT_EQ(controller->playbackPosition(), 0u);
}

TEST_F(RecorderWindow, RecordingAfterAClickOverwritesAndKeepsTheLength)
{
    const std::vector<float> old = snd::noise(4 * 44100, 21, 0.2f);
    fill(old);
    controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), 0.25);
    const std::vector<float> fed = snd::noise(44100 / 2, 22, 0.5f);
    tap(Qt::Key_R);
    bool sawStatic = false;
    snd::Child feeder = snd::feedMicAsync(*[&] {
        static snd::TempFile file;
        file.write(fed);
        return &file;
    }());
    ASSERT_TRUE(snd::waitFor(
        [&] {
            sawStatic = sawStatic || std::dynamic_pointer_cast<QVStaticWaveform>(controller->waveForm()) != nullptr;
            return controller->recordingPosition() >= 44100 + 44100;
        },
        5s));
    feeder.wait();
    tap(Qt::Key_R);
    EXPECT_TRUE(sawStatic) << "overwriting inside the recording shows the static summary";
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), old.size() / 2);
    const std::vector<float> now = snd::readAll(*controller->buffer());
    // Before the click the old audio stands; after it, the new.
    EXPECT_EQ(snd::matchingFrames(now, 0, old), 44100u);
    EXPECT_GE(snd::findSignal(now, fed), 44100);
    EXPECT_EQ(controller->lostFrames(), 0u);
}

TEST_F(RecorderWindow, UndoAndRedoARecordingRestoreAudioSummaryAndEditedMark)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    tap(Qt::Key_R);
    const uint64_t first = controller->buffer()->bufferSizeInFrames();
    // A second recording: its undo must leave the window edited (the first is unsaved).
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    tap(Qt::Key_R);
    const uint64_t both = controller->buffer()->bufferSizeInFrames();
    ASSERT_GT(both, first);
    ui()->actionUndo->trigger();
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), first);
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(ui()->actionRedo->text(), QStringLiteral("Redo Record"));
    EXPECT_FALSE(ui()->actionUndo->isEnabled());
    ui()->actionRedo->trigger();
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), both);
    EXPECT_EQ(ui()->actionUndo->text(), QStringLiteral("Undo Record"));
    // The recording position follows the restored length, so a new take does not start past it.
    ui()->actionUndo->trigger();
    EXPECT_LE(controller->recordingPosition(), controller->buffer()->bufferSizeInFrames());
    EXPECT_LE(controller->recorder()->writingPosition(), controller->buffer()->bufferSizeInFrames() * 8);
}

TEST_F(RecorderWindow, UndoOfTheOnlyRecordingLeavesTheWindowUnedited)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    tap(Qt::Key_R);
    ui()->actionUndo->trigger();
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), 0u);
    EXPECT_FALSE(window->isWindowModified());
    ui()->actionRedo->trigger();
    EXPECT_TRUE(window->isWindowModified());
}

TEST_F(RecorderWindow, AStaleStopReportDoesNotStopANewerPlayback)
{
    fill(snd::noise(3 * 44100, 9));
    tap(Qt::Key_Space);
    std::shared_ptr<QVAQPlayer> first = controller->player();
    ASSERT_TRUE(first);
    tap(Qt::Key_Space);
    tap(Qt::Key_Space);
    ASSERT_EQ(controller->transportState(), State::Playing);
    ASSERT_NE(controller->player(), first);
    controller->playerStoppedPlayback(first.get());
    EXPECT_EQ(controller->transportState(), State::Playing);
    tap(Qt::Key_Space);
}

TEST_F(RecorderWindow, GoingBackDuringTheLastBuffersKeepsPlaying)
{
    fill(snd::noise(44100 / 4, 10));
    tap(Qt::Key_Space);
    // Wait until the player has read everything and only drains.
    ASSERT_TRUE(snd::waitFor([&] { return controller->player() && controller->player()->isDone(); }, 3s));
    std::shared_ptr<QVAQPlayer> drained = controller->player();
    tap(Qt::Key_Return);
    // The drained player's stop must not leave the window Playing in silence: playback goes on
    // from the start with a new player, and stops at the end as usual.
    ASSERT_TRUE(snd::waitFor([&] { return controller->player() && controller->player() != drained; }, 3s));
    EXPECT_EQ(controller->transportState(), State::Playing);
    ASSERT_TRUE(snd::waitFor([&] { return controller->transportState() == State::Stopped; }, 5s));
    EXPECT_EQ(controller->playbackPosition(), 0u);
}

// R with the sound server gone, pressed at once (the stopped recorder has not noticed yet: its
// stream cannot open) and once the recorder has noticed (a new one cannot connect): one alert
// about the sound server each time, and the take, the transport and the undo stack as before.
TEST_F(RecorderWindow, WithoutASoundServerTheTransportShowsNothingThatDidNotHappen)
{
    fill(snd::noise(44100, 12));
    const std::vector<float> take = snd::readAll(*controller->buffer());
    const bool editedBefore = window->isWindowModified();
    struct Restart {
        ~Restart() { EXPECT_EQ(snd::serverCommand("start"), 0); }
    } restart;
    for (const bool noticed : {false, true}) {
        SCOPED_TRACE(noticed ? "R once the recorder noticed" : "R at once");
        ASSERT_EQ(snd::serverCommand("kill"), 0);
        if (noticed) {
            ASSERT_TRUE(snd::waitFor([&] { return !controller->recorder() || !controller->recorder()->canRecord(); }, 5s));
        }
        alerts.clear();
        tap(Qt::Key_R);
        EXPECT_EQ(controller->transportState(), State::Stopped);
        EXPECT_FALSE(controller->recButtonView()->isOn());
        const std::vector<CapturedAlert> shown = alerts.alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].message.find("sound server"), std::string::npos) << shown[0].message;
        EXPECT_EQ(snd::readAll(*controller->buffer()), take) << "the take changed";
        EXPECT_FALSE(controller->undoManager()->canUndo());
        EXPECT_EQ(window->isWindowModified(), editedBefore);
        EXPECT_TRUE(controller->playButtonView()->isEnabled());
        tap(Qt::Key_Space);
        EXPECT_EQ(controller->transportState(), State::Stopped);
        EXPECT_FALSE(controller->playButtonView()->isOn());
        EXPECT_TRUE(controller->recButtonView()->isEnabled());
        if (!noticed) {
            ASSERT_EQ(snd::serverCommand("start"), 0);
        }
    }
}

TEST_F(RecorderWindow, SpectrumOfAPlayedSineAndOfARecording)
{
    // A full-scale sine on the first channel at the frequency of bin 100.
    const double frequency = 44100.0 * 100 / 4096;
    fill(snd::sine(3 * 44100, frequency, 1.0f, 0, 0.0f));
    const QSize before = window->size();
    click(controller->fftButton());
    ASSERT_TRUE(controller->isSpectrumShown());
    EXPECT_EQ(window->height(), before.height() + 200);
    EXPECT_TRUE(controller->fftView()->isVisible());
    EXPECT_TRUE(ui()->actionToggleSpectrum->isChecked());

    tap(Qt::Key_Space);
    ASSERT_TRUE(snd::waitFor([&] { return controller->fftView()->size() == 2048 && controller->playbackPosition() > 8192; }, 3s));
    snd::sleepMs(100);
    const std::vector<float> played = controller->fftView()->data();
    ASSERT_EQ(played.size(), 2048u);
    const auto peak = std::max_element(played.begin(), played.end());
    EXPECT_EQ(peak - played.begin(), 100);
    EXPECT_NEAR(*peak, 32.0f, 0.05f);
    tap(Qt::Key_Space);

    // While recording the view shows 512 values of the last chunk.
    tap(Qt::Key_R);
    ASSERT_TRUE(snd::waitFor([&] { return controller->fftView()->size() == 512; }, 3s));
    EXPECT_EQ(controller->fftView()->data().size(), 512u);
    tap(Qt::Key_R);

    ui()->actionToggleSpectrum->trigger();
    EXPECT_FALSE(controller->isSpectrumShown());
    EXPECT_EQ(window->size(), before);
    EXPECT_FALSE(ui()->actionToggleSpectrum->isChecked());
}

// A window whose size the window system decides: the spectrum takes its room from the waveform
// inside the window's size, and hiding it takes back only a growth the window still has.
TEST_F(RecorderWindow, SpectrumInAWindowSizedByTheWindowSystem)
{
    const QRect available = window->screen()->availableGeometry();
    // Where the spectrum is, within the window: below the transport bar, inside the window.
    const auto inWindow = [&](QWidget* view) { return QRect(view->mapTo(window, QPoint(0, 0)), view->QWidget::size()); };
    const auto layoutHolds = [&] {
        const QRect spectrum = inWindow(ui()->fftView);
        const QRect transport = inWindow(ui()->transportBackView);
        const QRect waveform = inWindow(ui()->wfView);
        return window->rect().contains(spectrum) && spectrum.height() > 0 && !spectrum.intersects(transport) &&
               !waveform.intersects(transport) && transport.bottom() < spectrum.top() && waveform.height() > 0;
    };
    const auto sizeSettles = [&](const QSize& wanted) {
        return snd::waitFor([&] { return window->size() == wanted; }, 2s);
    };

    // Maximized, and then as tall as the screen (a tiling compositor's tile): the window keeps its size.
    window->showMaximized();
    ASSERT_TRUE(snd::waitFor([&] { return window->isMaximized() && window->height() > 300; }, 2s));
    for (const char* how : {"maximized", "as tall as the screen"}) {
        SCOPED_TRACE(how);
        const QSize before = window->size();
        click(controller->fftButton());
        ASSERT_TRUE(controller->isSpectrumShown());
        QApplication::processEvents();
        EXPECT_EQ(window->size(), before);
        EXPECT_TRUE(layoutHolds());
        click(controller->fftButton());
        ASSERT_FALSE(controller->isSpectrumShown());
        QApplication::processEvents();
        EXPECT_EQ(window->size(), before);
        EXPECT_TRUE(ui()->fftView->isHidden());

        window->showNormal();
        ASSERT_TRUE(snd::waitFor([&] { return !window->isMaximized(); }, 2s));
        const int frame = window->frameGeometry().height() - window->height();
        window->resize(640, available.height() - frame);
        ASSERT_TRUE(sizeSettles(QSize(640, available.height() - frame)));
    }

    // Grown for the spectrum, then sized anew while it shows (by the user, or a compositor that
    // tiles the window now): hiding it keeps that size.
    window->resize(640, 272);
    ASSERT_TRUE(sizeSettles(QSize(640, 272)));
    click(controller->fftButton());
    ASSERT_TRUE(sizeSettles(QSize(640, 472)));
    EXPECT_TRUE(layoutHolds());
    window->resize(700, 520);
    ASSERT_TRUE(sizeSettles(QSize(700, 520)));
    click(controller->fftButton());
    ASSERT_FALSE(controller->isSpectrumShown());
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(700, 520));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(RecorderWindow, TheTickDrivesMeterAndSpectrumAndRedrawsOnlyWhatChanged)
{
    fill(snd::sine(3 * 44100, 441.0, 0.8f, 0, 0.0f));
    click(controller->fftButton());
    ASSERT_TRUE(controller->isSpectrumShown());
    QVCircularVUView* meter = controller->vuView();
    QVFFTView* spectrum = controller->fftView();
    PaintCounter meterPaints(meter);
    PaintCounter spectrumPaints(spectrum);
    PaintCounter timePaints(controller->timeView());

    // Playing: the meter has no timer of its own, yet the tick brings it the levels, and the
    // spectrum follows the played audio.
    tap(Qt::Key_Space);
    ASSERT_TRUE(snd::waitFor([&] { return !meter->levelData().empty() && spectrum->size() == 2048; }, 3s));
    EXPECT_EQ(meter->pollingFrequency(), 0.0);
    ASSERT_TRUE(snd::waitFor([&] { return meterPaints.paints > 0 && spectrumPaints.paints > 0; }, 3s));
    tap(Qt::Key_Space);
    ASSERT_EQ(controller->transportState(), State::Stopped);
    QTest::qWait(200);  // the tick's last turns before it sleeps
    // The pause leaves the marker where the sound was heard (the reading position less the
    // stream's latency), which the last analysis while playing had not reached yet.
    controller->doFFT();
    QTest::qWait(20);

    // Stopped: ticks and analyses of the same position change no pixel, so nothing is repainted.
    const std::vector<float> levels = meter->levelData();
    const int meterBefore = meterPaints.paints, spectrumBefore = spectrumPaints.paints, timeBefore = timePaints.paints;
    for (int i = 0; i < 3; ++i) {
        controller->updatePlaybackMarkerView();
        controller->doFFT();
        QTest::qWait(20);
    }
    EXPECT_EQ(meterPaints.paints, meterBefore);
    EXPECT_EQ(spectrumPaints.paints, spectrumBefore);
    EXPECT_EQ(timePaints.paints, timeBefore);
    EXPECT_EQ(meter->levelData(), levels) << "a stopped meter keeps the last levels it showed";

    // A new position gives a new spectrum, which is drawn: near the end most of the analysed
    // window is past the audio (a steady sine elsewhere gives nearly the same spectrum anywhere).
    controller->setPlaybackPosition(3 * 44100 - 256);
    controller->doFFT();
    ASSERT_TRUE(snd::waitFor([&] { return spectrumPaints.paints > spectrumBefore; }, 2s));
}

TEST_F(RecorderWindow, LostCaptureGoesOnAndIsMarkedOnTheWaveform)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    // Hold the buffer long enough for the capture ring (about three seconds) to overflow.
    controller->buffer()->lock();
    std::this_thread::sleep_for(4500ms);
    controller->buffer()->unlock();
    ASSERT_TRUE(snd::waitFor([&] { return controller->lostFrames() > 0; }, 5s));
    EXPECT_EQ(controller->transportState(), State::Recording) << "the take goes on";
    ASSERT_TRUE(recordFrames(8192));
    tap(Qt::Key_R);
    // Each lost span is silence of its length, in place, and the waveform marks where it starts.
    const std::vector<DWCaptureGapMark> gaps = controller->captureGaps();
    ASSERT_FALSE(gaps.empty());
    uint64_t lost = 0;
    for (const DWCaptureGapMark& gap : gaps)
        lost += gap.frames;
    EXPECT_EQ(controller->lostFrames(), lost);
    EXPECT_GT(lost, 22050u);
    const std::vector<float> all = snd::readAll(*controller->buffer());
    const std::vector<double> marks = controller->wfView()->gapMarks();
    ASSERT_EQ(marks.size(), gaps.size());
    const double length = static_cast<double>(controller->buffer()->bufferSizeInFrames());
    for (size_t g = 0; g < gaps.size(); ++g) {
        ASSERT_GE(all.size() / 2, gaps[g].frame + gaps[g].frames);
        for (uint64_t i = gaps[g].frame; i < gaps[g].frame + gaps[g].frames; ++i)
            ASSERT_EQ(all[2 * i], 0.0f) << "frame " << i;
        EXPECT_NEAR(marks[g], static_cast<double>(gaps[g].frame) / length, 1e-9);
    }
}

// The server stops delivering while the window records (its process held, here for ~8 s):
// the window does not go on showing Record while nothing comes, it pauses with an alert and
// keeps the take.
TEST_F(RecorderWindow, AStreamThatStopsDeliveringPausesTheRecordingWithAnAlert)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(8192));
    struct Thaw {
        ~Thaw() { EXPECT_EQ(snd::serverCommand("thaw"), 0); }
    } thaw;
    ASSERT_EQ(snd::serverCommand("freeze"), 0);
    const uint64_t recorded = controller->buffer()->bufferFillSizeInFrames();
    EXPECT_TRUE(snd::waitFor([&] { return controller->transportState() == State::Stopped; }, 10s));
    EXPECT_FALSE(controller->recButtonView()->isOn());
    EXPECT_GE(controller->buffer()->bufferFillSizeInFrames(), recorded) << "the take is kept";
    bool told = false;
    for (const CapturedAlert& a : alerts.alerts())
        told = told || a.message == "The input device stopped sending sound.";
    EXPECT_TRUE(told) << "an alert says the input stopped";
}

TEST_F(RecorderWindow, AnEditedWindowAsksBeforeClosing)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(4096));
    tap(Qt::Key_R);
    ASSERT_TRUE(window->isWindowModified());
    std::weak_ptr<DWRecorderWindowController> weak = controller;

    // Cancel: the window stays.
    window->close();
    ASSERT_TRUE(snd::waitFor([&] { return controller->saveQuestion() && controller->saveQuestion()->isVisible(); }, 2s));
    EXPECT_TRUE(window->isVisible());
    QMessageBox* box = controller->saveQuestion();
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Cancel"))
            b->click();
    ASSERT_TRUE(snd::waitFor([&] { return controller->saveQuestion() == nullptr; }, 2s));
    snd::sleepMs(50);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(controller->isClosed());
    // An answer the question never gives counts as Cancel.
    controller->alertDidEnd(nullptr, 7, nullptr);
    snd::sleepMs(50);
    EXPECT_FALSE(controller->isClosed());

    // Don't Save: the window closes and the controller goes.
    window->close();
    ASSERT_TRUE(snd::waitFor([&] { return controller->saveQuestion() != nullptr; }, 2s));
    for (QAbstractButton* b : controller->saveQuestion()->buttons())
        if (b->text() == QStringLiteral("&Don't Save"))
            b->click();
    ASSERT_TRUE(snd::waitFor([&] { return controller->isClosed(); }, 2s));
    controller.reset();
    EXPECT_TRUE(snd::waitFor([&] { return weak.expired(); }, 2s));
}

TEST_F(RecorderWindow, ClosingWhileRecordingStopsAtOnceAndReachesNoClosedController)
{
    tap(Qt::Key_R);
    ASSERT_TRUE(recordFrames(4096));
    std::shared_ptr<QVAQRecorder> rec = controller->recorder();
    controller->setDocumentEdited(false);
    window->close();
    EXPECT_TRUE(controller->isClosed());
    EXPECT_FALSE(rec->isRecording());
    EXPECT_FALSE(controller->pollTimer());
    const uint64_t length = controller->buffer()->bufferSizeInFrames();
    snd::sleepMs(300);
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), length);
    std::weak_ptr<DWRecorderWindowController> weak = controller;
    controller.reset();
    EXPECT_TRUE(snd::waitFor([&] { return weak.expired(); }, 2s));
}

}  // namespace

namespace {

// Pictures of the window for a person to look at: written into the test's working folder
// (the build tree), checked only for being drawn at all.
TEST_F(RecorderWindow, PicturesWhileRecording)
{
    fill(snd::noise(2 * 44100, 30, 0.3f));
    controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), 0.3);
    controller->updatePlaybackMarkerView();
    QImage stopped = window->grab().toImage();
    EXPECT_TRUE(stopped.save(QStringLiteral("recorder_window_stopped.png")));
    controller->stopButton(nullptr);
    const std::vector<float> fed = snd::sine(44100, 440, 0.5f, 660, 0.3f);
    snd::TempFile file;
    file.write(fed);
    tap(Qt::Key_R);
    snd::Child feeder = snd::feedMicAsync(file);
    ASSERT_TRUE(recordFrames(22050));
    snd::sleepMs(200);
    QImage recording = window->grab().toImage();
    EXPECT_TRUE(recording.save(QStringLiteral("recorder_window_recording.png")));
    feeder.wait();
    tap(Qt::Key_R);
    // The waveform area is not one flat colour once audio is shown.
    const QColor corner = recording.pixelColor(2, 2);
    bool varied = false;
    for (int x = 0; x < recording.width() && !varied; x += 7)
        varied = recording.pixelColor(x, recording.height() / 3) != corner;
    EXPECT_TRUE(varied);
}

}  // namespace
