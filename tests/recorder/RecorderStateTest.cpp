// What a recorder window shows about its recording after edits, saves, undos, redos and
// pauses: the edited mark against the file, the place a take lands after a pause, and the
// waveform against the audio. A real controller and window on the offscreen platform against
// the private sound server; saves go to a scratch folder.
#include "audiofile/AudioFileTestSupport.h"
#include "SoundTestSupport.h"
#include "waveform/ReferenceSummary.h"

#include "recorder/DWRecorderWindowController.h"
#include "support/AlertCapture.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVTimeView.h"
#include "views/QVWaveFormView.h"
#include "waveform/QVDynamicWaveForm.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using State = DWRecorderWindowController::TransportState;

namespace {

QApplication* app()
{
    return testApplication<QApplication>("test_recorder_state");
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    return snd::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cond();
        },
        timeout);
}

class RecorderState : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_FALSE(dir.dir().empty());
        controller = DWRecorderWindowController::create();
        controller->showWindow(nullptr);
        window = controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(controller->buffer());
        ASSERT_TRUE(waitUntil([&] { return controller->recorder() != nullptr; }, 3s))
            << "no recorder: is the test sound server running?";
    }

    void TearDown() override
    {
        if (controller && !controller->isClosed()) {
            settle();
            controller->setDocumentEdited(false);
            window->close();
        }
        std::weak_ptr<DWRecorderWindowController> weak = controller;
        controller.reset();
        EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, 5s));
    }

    // No load or save runs and the waveform's refresh has ended.
    bool settle(std::chrono::milliseconds timeout = 30s)
    {
        return waitUntil([&] { return !controller->isFileIOActive() && controller->loadingIndicator()->isHidden(); },
                         timeout);
    }
    // Audio written straight into the buffer and shown, as after opening a file.
    void fill(const std::vector<float>& samples)
    {
        controller->buffer()->writeData(samples.data(), controller->buffer()->bufferSizeInFrames() * 8,
                                        static_cast<uint32_t>(samples.size() * 4));
        controller->stopButton(nullptr);
        controller->refreshCompleteUI(true);
        ASSERT_TRUE(settle());
    }
    void tap(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers);
        QApplication::sendEvent(window, &release);
    }
    // A take of at least `frames` frames, R to start and R to stop.
    void record(uint64_t frames)
    {
        tap(Qt::Key_R);
        ASSERT_EQ(controller->transportState(), State::Recording);
        const uint64_t start = controller->recordingPosition();
        ASSERT_TRUE(waitUntil([&] { return controller->recordingPosition() >= start + frames; }, 5s));
        tap(Qt::Key_R);
        ASSERT_EQ(controller->transportState(), State::Stopped);
    }
    uint64_t length() const { return controller->buffer()->bufferSizeInFrames(); }
    std::vector<float> audio() const { return snd::readAll(*controller->buffer()); }
    Ui::DNRecorderWindow* ui() const { return controller->ui(); }

    audiofiletest::ScratchDir dir;
    AlertCapture alerts;
    std::shared_ptr<DWRecorderWindowController> controller;
    QVRecorderWindow* window = nullptr;
};

// ---- The edited mark ----

struct MarkSequence {
    const char* name;
    std::vector<const char*> steps;  // "record", "save as", "save", "remove after", "remove before", "undo", "redo"
};

class EditedMark : public RecorderState, public ::testing::WithParamInterface<MarkSequence> {};

// After every step the mark says whether the recording differs from what was last saved (at
// the start: the audio the window was opened with). A close asks exactly when it is set.
TEST_P(EditedMark, TellsWhetherTheWindowMatchesItsFile)
{
    fill(snd::noise(2 * 44100, 31));
    std::vector<float> saved = audio();
    const std::string path = dir.path("take.wav");
    for (const char* step : GetParam().steps) {
        SCOPED_TRACE(step);
        const std::string s = step;
        if (s == "record") {
            record(4096);
        } else if (s == "save as" || s == "save") {
            if (s == "save as")
                controller->saveFileNamed(QString::fromStdString(path), 0);
            else
                ui()->actionSave->trigger();
            ASSERT_TRUE(settle());
            ASSERT_EQ(controller->currentFilename().toStdString(), path);
            ASSERT_EQ(alerts.count(), 0u) << alerts.alerts().front().message;
            saved = audio();
        } else if (s == "remove after" || s == "remove before") {
            controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), 0.5);
            (s == "remove after" ? ui()->actionRemoveAfter : ui()->actionRemoveBefore)->trigger();
        } else if (s == "undo") {
            ASSERT_TRUE(ui()->actionUndo->isEnabled());
            ui()->actionUndo->trigger();
        } else if (s == "redo") {
            ASSERT_TRUE(ui()->actionRedo->isEnabled());
            ui()->actionRedo->trigger();
        } else {
            FAIL() << "unknown step";
        }
        const bool differs = audio() != saved;
        EXPECT_EQ(window->isWindowModified(), differs) << "the window holds " << length() << " frames";
        EXPECT_EQ(controller->windowShouldClose(window), !differs);
        if (QMessageBox* question = controller->saveQuestion()) {
            question->done(QMessageBox::Cancel);
            ASSERT_TRUE(waitUntil([&] { return controller->saveQuestion() == nullptr; }, 3s));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, EditedMark,
    ::testing::Values(
        MarkSequence{"SaveThenUndoACut", {"record", "save as", "remove after", "save", "undo", "redo", "undo"}},
        MarkSequence{"UndoBackToTheSavedState", {"record", "save as", "record", "undo", "redo", "undo"}},
        MarkSequence{"SaveAfterAnUndo", {"record", "remove before", "undo", "save as", "redo", "undo", "redo"}},
        MarkSequence{"TwoSavesAcrossAnUndo", {"remove before", "save as", "undo", "save", "redo", "undo"}},
        MarkSequence{"UndoOfTheOpenedAudio", {"remove after", "undo", "redo", "save as", "undo", "redo"}}),
    [](const ::testing::TestParamInfo<MarkSequence>& info) { return std::string(info.param.name); });

// ---- Where a take lands after a pause ----

struct PauseSequence {
    const char* name;
    std::vector<const char*> steps;  // "Return", "play 1 s", "Space", "record", "R", "click 0.25"
};

class RecordAfterPause : public RecorderState, public ::testing::WithParamInterface<PauseSequence> {};

// The take that R starts begins where the window shows the position once paused, and one
// recorded inside the audio overwrites it without making it longer.
TEST_P(RecordAfterPause, StartsAtThePositionShown)
{
    const std::vector<float> old = snd::noise(4 * 44100, 41, 0.4f);
    fill(old);
    for (const char* step : GetParam().steps) {
        SCOPED_TRACE(step);
        const std::string s = step;
        if (s == "Return" || s == "Space") {
            tap(s == "Return" ? Qt::Key_Return : Qt::Key_Space);
        } else if (s == "play 1 s") {
            tap(Qt::Key_Space);
            ASSERT_EQ(controller->transportState(), State::Playing);
            const uint64_t from = controller->playbackPosition();
            ASSERT_TRUE(waitUntil([&] { return controller->playbackPosition() >= from + 44100; }, 5s));
        } else if (s == "record") {
            record(4096);
        } else if (s == "click 0.25") {
            controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), 0.25);
        } else {
            FAIL() << "unknown step";
        }
    }
    ASSERT_EQ(controller->transportState(), State::Stopped);
    const std::vector<float> before = audio();
    const uint64_t lengthBefore = length();
    const uint64_t shown = controller->playbackPosition();
    controller->updatePlaybackMarkerView();
    EXPECT_DOUBLE_EQ(controller->timeView()->currentTimeInSeconds(), static_cast<double>(shown) / 44100.0);
    ASSERT_GT(shown, 0u);
    ASSERT_LT(shown + 22050, lengthBefore) << "the take must fit inside the audio";

    tap(Qt::Key_R);
    ASSERT_EQ(controller->transportState(), State::Recording);
    ASSERT_TRUE(waitUntil([&] { return controller->recordingPosition() >= shown + 8192; }, 5s))
        << "recording at " << controller->recordingPosition() << ", shown " << shown;
    tap(Qt::Key_R);
    const uint64_t end = controller->recordingPosition();
    EXPECT_LT(end, lengthBefore);
    EXPECT_EQ(length(), lengthBefore) << "a take inside the audio keeps its length";
    // The audio before the shown position is untouched; the take begins right there.
    const std::vector<float> now = audio();
    ASSERT_EQ(now.size(), before.size());
    uint64_t firstChanged = lengthBefore;
    for (uint64_t f = 0; f < lengthBefore; ++f) {
        if (now[2 * f] != before[2 * f] || now[2 * f + 1] != before[2 * f + 1]) {
            firstChanged = f;
            break;
        }
    }
    EXPECT_EQ(firstChanged, shown);
    EXPECT_EQ(controller->lostFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, RecordAfterPause,
    ::testing::Values(PauseSequence{"PlayPause", {"play 1 s", "Space"}},
                      PauseSequence{"ReturnPlayPause", {"click 0.25", "Return", "play 1 s", "Space"}},
                      PauseSequence{"RecordPauseClick", {"record", "click 0.25"}},
                      PauseSequence{"PlayPauseTwice", {"play 1 s", "Space", "play 1 s", "Space"}}),
    [](const ::testing::TestParamInfo<PauseSequence>& info) { return std::string(info.param.name); });

// ---- The waveform against the audio ----

class FastEdits : public RecorderState, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The summary shown, once everything has settled, has the elements that reading the audio
    // afresh gives.
    void expectSummaryOfTheAudio(const std::string& log)
    {
        ASSERT_TRUE(settle()) << log;
        std::shared_ptr<QVWaveformSummary> shown = controller->waveForm();
        ASSERT_TRUE(shown);
        EXPECT_EQ(controller->wfView()->waveForm(), shown);
        ReferenceDynamic reference;
        reference.pass(*controller->buffer());
        // A rebuild still running ends with the elements of the audio.
        EXPECT_TRUE(waitUntil([&] { return !shown->isRegenerating() && shown->elementCount() == reference.buffer_pos; }, 10s))
            << log << ": shown " << shown->elementCount() << " elements, the audio gives " << reference.buffer_pos;
        shown->lock();
        const std::vector<float> elements(shown->data(), shown->data() + shown->elementCount());
        shown->unlock();
        uint64_t differing = 0;
        for (uint64_t i = 0; i < std::min<uint64_t>(elements.size(), reference.buffer_pos); ++i)
            differing += std::fabs(elements[i] - reference.e[i]) > 1e-6f;
        EXPECT_EQ(differing, 0u) << log << "(" << length() << " frames)";
    }
};

// Seeded bursts of removes, undos and redos, each command right after the last (mostly without
// letting the event loop run between them, so that the background rebuilds of the summaries
// overlap the next command), the first burst Remove Before, Undo, Redo. After each burst the
// waveform shows the audio.
TEST_P(FastEdits, LeaveTheSummaryOfTheAudio)
{
    // Five minutes: a rebuild takes long enough (tens of milliseconds) for the next command to
    // overtake it. The cuts take off a little at a time, so that it stays long.
    fill(snd::noise(300 * 44100, 51, 0.5f));
    std::mt19937 random(GetParam());
    std::string log;
    for (int burst = 0; burst < 5; ++burst) {
        for (int step = 0; step < 4; ++step) {
            uint32_t what = random() % 6;
            if (burst == 0)
                what = step == 0 ? 0 : step == 1 ? 2 : step == 2 ? 4 : 6;
            switch (what) {
            case 0:
            case 1: {
                const bool after = burst > 0 && random() % 2 == 0;
                const double cut = 0.02 + 0.06 * double(random() % 1000) / 1000.0;
                controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), after ? 1.0 - cut : cut);
                (after ? ui()->actionRemoveAfter : ui()->actionRemoveBefore)->trigger();
                log += after ? "remove-after " : "remove-before ";
                break;
            }
            case 2:
            case 3:
                ui()->actionUndo->trigger();
                log += "undo ";
                break;
            case 4:
            case 5:
                ui()->actionRedo->trigger();
                log += "redo ";
                break;
            default:
                break;
            }
            if (burst > 0 && random() % 4 == 0)
                QCoreApplication::processEvents();
        }
        expectSummaryOfTheAudio(log);
        log += "| ";
    }
}

INSTANTIATE_TEST_SUITE_P(Window, FastEdits, ::testing::Range(1u, 7u));

}  // namespace
