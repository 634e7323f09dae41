// The recorder window's file and editing commands as a user meets them: a real controller and
// window on the offscreen platform against the private sound server, files generated here
// (our own writer and ffmpeg) in a scratch folder, every background load and save waited for
// by pumping the event loop until it has ended.
#include "audiofile/AudioFileTestSupport.h"
#include "SoundTestSupport.h"

#include "recorder/DWRecorderWindowController.h"
#include "support/AlertCapture.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVTimeView.h"
#include "views/QVTransportButton.h"
#include "views/QVWaveFormView.h"
#include "waveform/QVDynamicWaveForm.h"
#include "support/TestApplication.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using audiofiletest::ScratchDir;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRate = 44100;

QApplication* app()
{
    return testApplication<QApplication>("test_recorder_files");
}

std::string quoted(const std::string& name)
{
    return "\u201c" + name + "\u201d";
}

// Frames [first, first + count) of interleaved stereo samples.
std::vector<float> slice(const std::vector<float>& s, size_t first, size_t count)
{
    first = std::min(first, s.size() / 2);
    count = std::min(count, s.size() / 2 - first);
    return std::vector<float>(s.begin() + static_cast<long>(2 * first), s.begin() + static_cast<long>(2 * (first + count)));
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double rms(const std::vector<float>& s, int channel)
{
    double sum = 0;
    for (size_t i = static_cast<size_t>(channel); i < s.size(); i += 2)
        sum += static_cast<double>(s[i]) * s[i];
    return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size() / 2));
}

// A WAV of seeded noise written by our writer, and what reading it delivers (the window's
// buffer must hold exactly that once the file is loaded).
struct AudioFixture {
    std::string path;
    std::vector<float> frames;
    size_t length() const { return frames.size() / 2; }
};

AudioFixture makeWav(const ScratchDir& dir, const std::string& name, size_t frames, uint32_t seed)
{
    AudioFixture f{dir.path(name), {}};
    EXPECT_TRUE(audiofiletest::writeFile(f.path, 0, snd::noise(frames, seed, 0.3f))) << f.path;
    f.frames = audiofiletest::readFile(f.path).frames;
    EXPECT_EQ(f.length(), frames) << f.path;
    return f;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs mounted on a folder for as long as it lives (needs root).
class TmpfsMount {
public:
    TmpfsMount(std::string at, const std::string& options) : at_(std::move(at))
    {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    bool remountReadOnly() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string at_;
    bool mounted_ = false;
};

// Pumps the event loop until cond holds or the time is up. Objects whose deletion was
// deferred (closed dialogs) go as they would in the application's own event loop.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    return snd::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cond();
        },
        timeout);
}

// QFileDialog's own accept is protected; the dialog's slot is QDialog's.
void accept(QFileDialog* d)
{
    static_cast<QDialog*>(d)->accept();
}

// Names the file to save in the dialog. The dialog lists its folder in the background and,
// when the listing shows the file it proposed, selects it: that must have happened first, or
// it would replace the name given here.
void enterName(QFileDialog* d, const std::string& path)
{
    auto* list = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    if (QFileInfo::exists(d->selectedFiles().value(0))) {
        EXPECT_TRUE(waitUntil([&] { return list->selectionModel()->hasSelection(); }, 5s));
    }
    const QFileInfo file(QString::fromStdString(path));
    ASSERT_EQ(d->directory().absolutePath(), file.absolutePath());
    d->selectFile(file.absoluteFilePath());
    // With the name field focused, the dialog leaves it to the user's typing.
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(edit);
    if (edit->text() != file.fileName())
        edit->setText(file.fileName());
    // The dialog adds the chosen type's extension to a name without one.
    ASSERT_EQ(d->selectedFiles().value(0).toStdString().rfind(path, 0), 0u) << d->selectedFiles().value(0).toStdString();
}

class RecorderFiles : public ::testing::Test {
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

    // Waits until no load or save runs and the waveform has been rebuilt.
    bool settle(std::chrono::milliseconds timeout = 60s)
    {
        return waitUntil([&] { return !controller->isFileIOActive() && controller->loadingIndicator()->isHidden(); },
                         timeout);
    }
    // Opens the file as the application does for a file it is asked to open: the window is
    // named after it first, then loads it.
    void startOpening(const std::string& path)
    {
        const QString file = QString::fromStdString(path);
        window->setWindowTitle(DWRecorderWindowController::windowTitleFor(QFileInfo(file).fileName()));
        controller->setCurrentFilename(file);
        controller->setCurrentFiletype(-1);
        controller->openFileNamed(file);
    }
    void open(const std::string& path)
    {
        startOpening(path);
        ASSERT_TRUE(settle()) << "loading " << path << " did not end";
    }
    void import(const std::string& path)
    {
        controller->importFileNamed(QString::fromStdString(path));
        ASSERT_TRUE(settle()) << "importing " << path << " did not end";
    }
    // Puts both positions at the fraction p of the recording, as a click on the waveform does.
    void clickAt(double p) { controller->waveFormViewReceivedClick(controller->wfView(), QPointF(), p); }
    // Records a take of at least `frames` frames. It is stopped just after a capture buffer
    // was written and before the window's poll tick ran again, as a user's stop often comes.
    void record(uint64_t frames)
    {
        ui()->actionRecord->trigger();
        ASSERT_EQ(controller->transportState(), DWRecorderWindowController::TransportState::Recording);
        const uint64_t start = controller->recordingPosition();
        liveFrom_ = std::min(liveFrom_, start);
        ASSERT_TRUE(waitUntil([&] { return controller->recordingPosition() >= start + frames; }, 5s));
        ASSERT_TRUE(stopAfterTheNextWrite());
    }
    // Waits, without running the event loop, for the next capture write, then stops.
    bool stopAfterTheNextWrite()
    {
        const uint64_t seen = controller->recordingPosition();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (controller->recordingPosition() == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        const bool wrote = controller->recordingPosition() != seen;
        ui()->actionRecord->trigger();
        EXPECT_EQ(controller->transportState(), DWRecorderWindowController::TransportState::Stopped);
        return wrote;
    }

    uint64_t length() const { return controller->buffer()->bufferSizeInFrames(); }
    // Everything the buffer holds, up to the first frame it does not hold.
    std::vector<float> audio() const { return snd::readAll(*controller->buffer()); }
    std::vector<float> audioAt(uint64_t first, uint64_t count) const
    {
        std::vector<float> out(2 * count);
        uint64_t at = 0;
        while (at < count * 8) {
            const QVBufferReadResult r = controller->buffer()->readDataInto(reinterpret_cast<char*>(out.data()) + at,
                                                                            count * 8 - at, first * 8 + at);
            if (r.bytes == 0)
                break;
            at += r.bytes;
        }
        out.resize(at / 4);
        return out;
    }
    std::string title() const { return window->windowTitle().toStdString(); }
    std::string titleFor(const std::string& name) const
    {
        return DWRecorderWindowController::windowTitleFor(QString::fromStdString(name)).toStdString();
    }
    std::string undoText() const { return ui()->actionUndo->text().toStdString(); }
    std::string redoText() const { return ui()->actionRedo->text().toStdString(); }
    Ui::DNRecorderWindow* ui() const { return controller->ui(); }

    // What every command must leave behind once its work has ended: controls on, no progress,
    // positions inside the recording, the time display and the waveform showing its audio.
    void expectSettledWindow(const std::string& where)
    {
        SCOPED_TRACE(where);
        EXPECT_FALSE(controller->isFileIOActive());
        EXPECT_TRUE(controller->loadingIndicator()->isHidden());
        for (QVTransportButton* b : {controller->recButtonView(), controller->playButtonView(), controller->stopButtonView(),
                                     controller->pauseButtonView(), controller->prevButtonView(), controller->nextButtonView()})
            EXPECT_TRUE(b->isEnabled());
        EXPECT_TRUE(controller->wfView()->isEnabled());
        for (QAction* a : {ui()->actionImport, ui()->actionSave, ui()->actionSaveAs, ui()->actionExportWaveform,
                           ui()->actionRemoveAfter, ui()->actionRemoveBefore})
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        const uint64_t n = length();
        EXPECT_LE(controller->playbackPosition(), n);
        EXPECT_LE(controller->recordingPosition(), n);
        EXPECT_LE(controller->recorder()->writingPosition(), n * 8);
        EXPECT_DOUBLE_EQ(controller->timeView()->durationInSeconds(), static_cast<double>(n) / kRate);
        expectSummaryOfTheAudio();
    }

    // The waveform shown is the summary of the audio in the buffer now: the same elements as
    // one built afresh from it.
    void expectSummaryOfTheAudio()
    {
        std::shared_ptr<QVWaveformSummary> shown = controller->waveForm();
        ASSERT_TRUE(shown);
        EXPECT_EQ(controller->wfView()->waveForm(), shown);
        auto dynamic = std::dynamic_pointer_cast<QVDynamicWaveForm>(shown);
        ASSERT_TRUE(dynamic) << "a loaded or edited recording shows the growing summary";
        auto fresh = QVDynamicWaveForm::create(controller->buffer());
        ASSERT_TRUE(fresh);
        fresh->generate();
        // A take's summary is brought up to date by the poll tick.
        EXPECT_TRUE(waitUntil([&] { return shown->readerPos() == length(); }, 5s))
            << "the summary has read " << shown->readerPos() << " of " << length() << " frames";
        uint64_t n = fresh->elementCount();
        if (liveFrom_ == UINT64_MAX) {
            EXPECT_EQ(shown->elementCount(), fresh->elementCount());
        } else {
            // A live take's first capture writes are shorter than a whole read, and an element
            // then covers the rest of the read that completes it as well: a few elements fewer
            // than a pass over the whole audio, the same ones before the take.
            EXPECT_LE(shown->elementCount(), fresh->elementCount());
            EXPECT_GE(shown->elementCount() + 8, fresh->elementCount());
            auto shownDynamic = std::dynamic_pointer_cast<QVDynamicWaveForm>(shown);
            n = shownDynamic->chunksize() == fresh->chunksize() ? liveFrom_ / fresh->chunksize() : 0;
        }
        if (length() > 0) {
            EXPECT_GT(shown->elementCount(), 0u);
        }
        n = std::min({n, shown->elementCount(), fresh->elementCount()});
        shown->lock();
        std::vector<float> elements(shown->data(), shown->data() + n);
        shown->unlock();
        uint64_t differing = 0;
        for (uint64_t i = 0; i < n; ++i)
            differing += std::fabs(elements[i] - fresh->data()[i]) > 1e-6f;
        EXPECT_EQ(differing, 0u) << "of " << n << " elements";
    }

    // No load, save or edit has run: the window is still an empty unnamed recording.
    void expectEmptyUnnamedWindow()
    {
        EXPECT_EQ(length(), 0u);
        EXPECT_EQ(title(), titleFor("Unnamed"));
        EXPECT_TRUE(controller->currentFilename().isEmpty());
        EXPECT_EQ(controller->currentFiletype(), -1);
        EXPECT_FALSE(controller->isDocumentEdited());
        EXPECT_FALSE(controller->undoManager()->canUndo());
        EXPECT_EQ(controller->playbackPosition(), 0u);
        EXPECT_EQ(controller->recordingPosition(), 0u);
        EXPECT_EQ(controller->waveForm()->elementCount(), 0u);
    }

    ScratchDir dir;
    AlertCapture alerts;
    std::shared_ptr<DWRecorderWindowController> controller;
    QVRecorderWindow* window = nullptr;
    // The first frame a live take recorded into this window (none: UINT64_MAX).
    uint64_t liveFrom_ = UINT64_MAX;
};

// ---- Opening and importing ----

TEST_F(RecorderFiles, OpeningATenSecondFileWritesItInTwoChunks)
{
    const AudioFixture ten = makeWav(dir, "ten.wav", 10 * kRate, 1);
    std::vector<int> progress;
    QObject::connect(controller->loadingIndicator(), &QProgressBar::valueChanged,
                     [&](int v) { progress.push_back(v); });
    startOpening(ten.path);
    EXPECT_TRUE(controller->isFileIOActive());
    EXPECT_FALSE(controller->loadingIndicator()->isHidden());
    EXPECT_FALSE(controller->recButtonView()->isEnabled());
    EXPECT_FALSE(controller->wfView()->isEnabled());
    ASSERT_TRUE(settle());

    // 264600 of 441000 frames, then the remaining 176400: 600 and 1000 of the bar's 1000 steps.
    // (The bar then starts again, from 0, for the waveform's rebuild, which a slow machine's
    // tick can see part of.)
    std::vector<int> steps;
    for (int v : progress) {
        if (v > 0)
            steps.push_back(v);
        else if (!steps.empty())
            break;
    }
    EXPECT_EQ(steps, (std::vector<int>{600, 1000}));
    EXPECT_EQ(length(), 441000u);
    EXPECT_EQ(audio(), ten.frames);
    EXPECT_EQ(controller->playbackPosition(), 0u);
    EXPECT_EQ(controller->recordingPosition(), 0u);
    EXPECT_DOUBLE_EQ(controller->timeView()->durationInSeconds(), 10.0);
    EXPECT_EQ(title(), titleFor("ten.wav"));
    EXPECT_EQ(controller->currentFilename().toStdString(), ten.path);
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_FALSE(controller->undoManager()->canUndo());
    EXPECT_EQ(alerts.count(), 0u);
    expectSettledWindow("after the load");
}

TEST_F(RecorderFiles, ImportAtOneSecondOfTwoEndsAtElevenAndUndoesAndRedoes)
{
    const AudioFixture two = makeWav(dir, "two.wav", 2 * kRate, 2);
    const AudioFixture ten = makeWav(dir, "ten.wav", 10 * kRate, 3);
    ASSERT_NO_FATAL_FAILURE(open(two.path));
    clickAt(0.5);
    ASSERT_EQ(controller->recordingPosition(), 44100u);
    ASSERT_NO_FATAL_FAILURE(import(ten.path));

    const std::vector<float> imported = concat(slice(two.frames, 0, kRate), ten.frames);
    EXPECT_EQ(length(), 11 * kRate);
    EXPECT_EQ(audio(), imported);
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(undoText(), "Undo Import File");
    EXPECT_EQ(title(), titleFor("two.wav"));
    expectSettledWindow("after the import");

    ui()->actionUndo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(length(), 2 * kRate);
    EXPECT_EQ(audio(), two.frames);
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(redoText(), "Redo Import File");
    expectSettledWindow("after undo");

    ui()->actionRedo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(length(), 11 * kRate);
    EXPECT_EQ(audio(), imported);
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(undoText(), "Undo Import File");
    expectSettledWindow("after redo");
    EXPECT_EQ(alerts.count(), 0u);
}

// ---- Editing commands, undone and redone ----

enum class Command { RemoveAfter, RemoveBefore, Import, Record };

struct EditCase {
    const char* name;
    Command command;
    double at;              // where the marker is put, as a fraction of the recording
    size_t importFrames;    // Import: the imported file's length
    const char* actionName;
};
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditingCommands : public RecorderFiles, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditingCommands, ChangeTheAudioAndUndoAndRedoExactly)
{
    const EditCase& c = GetParam();
    const AudioFixture base = makeWav(dir, "base.wav", 4 * kRate, 10);
    const AudioFixture other = makeWav(dir, "other.wav", std::max<size_t>(c.importFrames, 1), 11);
    ASSERT_NO_FATAL_FAILURE(open(base.path));
    ASSERT_EQ(audio(), base.frames);
    clickAt(c.at);
    const uint64_t marker = controller->playbackPosition();
    ASSERT_EQ(marker, static_cast<uint64_t>(c.at * static_cast<double>(base.length())));

    std::vector<float> expected;
    switch (c.command) {
    case Command::RemoveAfter:
        ui()->actionRemoveAfter->trigger();
        expected = slice(base.frames, 0, marker);
        break;
    case Command::RemoveBefore:
        ui()->actionRemoveBefore->trigger();
        expected = slice(base.frames, marker, base.length());
        break;
    case Command::Import:
        ASSERT_NO_FATAL_FAILURE(import(other.path));
        expected = concat(concat(slice(base.frames, 0, marker), other.frames),
                          slice(base.frames, marker + other.length(), base.length()));
        break;
    case Command::Record:
        controller->stopButton(nullptr);  // a take appends at the end
        ASSERT_NO_FATAL_FAILURE(record(8192));
        break;
    }
    ASSERT_TRUE(settle());
    std::vector<float> after = audio();
    if (c.command == Command::Record) {
        EXPECT_GE(after.size() / 2, base.length() + 8192);
        EXPECT_EQ(slice(after, 0, base.length()), base.frames);
    } else {
        EXPECT_EQ(after, expected);
    }
    EXPECT_EQ(length(), after.size() / 2) << "the recording has a hole";
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(undoText(), std::string("Undo ") + c.actionName);
    EXPECT_TRUE(ui()->actionUndo->isEnabled());
    EXPECT_FALSE(ui()->actionRedo->isEnabled());
    if (c.command == Command::RemoveAfter || c.command == Command::RemoveBefore) {
        EXPECT_EQ(controller->playbackPosition(), 0u);
        EXPECT_EQ(controller->recordingPosition(), length());
    }
    expectSettledWindow("after the command");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ui()->actionUndo->trigger();
        ASSERT_TRUE(settle());
        EXPECT_EQ(audio(), base.frames);
        EXPECT_EQ(length(), base.length());
        EXPECT_FALSE(controller->isDocumentEdited()) << "the opened file is as it was";
        EXPECT_EQ(redoText(), std::string("Redo ") + c.actionName);
        EXPECT_FALSE(ui()->actionUndo->isEnabled());
        EXPECT_TRUE(ui()->actionRedo->isEnabled());
        expectSettledWindow("after undo");

        ui()->actionRedo->trigger();
        ASSERT_TRUE(settle());
        EXPECT_EQ(audio(), after);
        EXPECT_EQ(length(), after.size() / 2);
        EXPECT_TRUE(controller->isDocumentEdited());
        EXPECT_EQ(undoText(), std::string("Undo ") + c.actionName);
        expectSettledWindow("after redo");
    }
    EXPECT_EQ(alerts.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, EditingCommands,
    ::testing::Values(EditCase{"RemoveAfterMarker", Command::RemoveAfter, 0.25, 0, "Remove After Marker"},
                      EditCase{"RemoveAfterMarkerAtTheStartEmptiesIt", Command::RemoveAfter, 0.0, 0, "Remove After Marker"},
                      EditCase{"RemoveBeforeMarker", Command::RemoveBefore, 0.25, 0, "Remove Before Marker"},
                      EditCase{"RemoveBeforeMarkerAtTheEndEmptiesIt", Command::RemoveBefore, 1.0, 0, "Remove Before Marker"},
                      EditCase{"ImportInside", Command::Import, 0.5, kRate, "Import File"},
                      EditCase{"ImportPastTheEnd", Command::Import, 0.75, 2 * kRate, "Import File"},
                      EditCase{"Record", Command::Record, 0.5, 0, "Record"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(RecorderFiles, ATakeAfterAnUndoLandsAtTheRestoredEndAndIsSaved)
{
    const AudioFixture base = makeWav(dir, "base.wav", 2 * kRate, 20);
    ASSERT_NO_FATAL_FAILURE(open(base.path));
    controller->stopButton(nullptr);
    ASSERT_NO_FATAL_FAILURE(record(kRate / 2));
    ASSERT_GT(length(), base.length() + kRate / 2 - 1);
    ui()->actionUndo->trigger();
    ASSERT_TRUE(settle());
    ASSERT_EQ(length(), base.length());
    EXPECT_EQ(controller->recordingPosition(), base.length());
    EXPECT_EQ(controller->recorder()->writingPosition(), base.length() * 8);

    // The new take is a known signal fed into the microphone.
    const std::vector<float> fed = snd::noise(kRate / 2, 21, 0.4f);
    snd::TempFile feed;
    feed.write(fed);
    ui()->actionRecord->trigger();
    snd::Child feeder = snd::feedMicAsync(feed);
    EXPECT_EQ(feeder.wait(), 0);
    ASSERT_TRUE(waitUntil([&] { return controller->recordingPosition() >= base.length() + kRate; }, 5s));
    ASSERT_TRUE(stopAfterTheNextWrite());
    ASSERT_TRUE(settle());

    const std::vector<float> now = audio();
    ASSERT_EQ(now.size() / 2, length()) << "a hole between the restored end and the take";
    EXPECT_EQ(slice(now, 0, base.length()), base.frames);
    const long at = snd::findSignal(now, fed, 256, 1e-4f, base.length());
    ASSERT_GE(at, static_cast<long>(base.length())) << "the fed take is not in the recording";
    EXPECT_EQ(snd::matchingFrames(now, static_cast<size_t>(at), fed), fed.size() / 2);
    EXPECT_EQ(undoText(), "Undo Record");

    const std::string saved = dir.path("saved.wav");
    controller->saveFileNamed(QString::fromStdString(saved), 0);
    ASSERT_TRUE(settle());
    const audiofiletest::ReadResult back = audiofiletest::readFile(saved);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.frames.size() / 2, length());
    // 16-bit PCM: the file's own part comes back exactly, the take within one step.
    EXPECT_EQ(slice(back.frames, 0, base.length()), base.frames);
    EXPECT_LE(audiofiletest::maxAbsDiff(back.frames.data(), now.data(), std::min(back.frames.size(), now.size())),
              1.0 / 32768 + 1e-9);
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(alerts.count(), 0u);
}

// ---- A take recovered after a crash ----

// The window of a recovered take: edited, under the time it was begun, the summary rebuilt from
// the take, the marker at its start; recording goes on at its end and Save writes all of it.
// Closing the window lets the buffer go (its destruction is what removes a take's folder).
TEST_F(RecorderFiles, ARecoveredTakeOpensEditedUnderItsTimeRecordsOnAtItsEndAndLetsItsBufferGo)
{
    // The take as a recovery hands it over: a buffer holding 3 s of seeded noise.
    std::shared_ptr<QVBlockBuffer> take = QVBlockBuffer::create();
    ASSERT_TRUE(take);
    const std::vector<float> before = snd::noise(3 * kRate, 31, 0.3f);
    for (uint64_t at = 0; at < before.size() / 2; at += 4096) {
        const uint64_t n = std::min<uint64_t>(4096, before.size() / 2 - at);
        take->writeData(before.data() + 2 * at, at * 8, static_cast<uint32_t>(n * 8));
    }
    const int64_t begun = 1797000000;  // 2026-12-12, some time of the day
    std::weak_ptr<QVBlockBuffer> takeAlive = take;

    // The fixture's own window goes; the recovered one takes its place.
    controller->setDocumentEdited(false);
    window->close();
    controller = DWRecorderWindowController::createForRecoveredTake(std::move(take), begun);
    ASSERT_TRUE(controller);
    EXPECT_FALSE(DWRecorderWindowController::createForRecoveredTake(nullptr, begun));
    controller->showWindow(nullptr);
    window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return controller->recorder() != nullptr; }, 3s));

    const QString when = QDateTime::fromSecsSinceEpoch(begun).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(title(), titleFor("Recording of " + when.toStdString()));
    EXPECT_TRUE(controller->isRecoveredTake());
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_TRUE(controller->currentFilename().isEmpty());
    EXPECT_EQ(length(), 3 * kRate);
    EXPECT_EQ(controller->playbackPosition(), 0u);
    EXPECT_EQ(controller->recordingPosition(), 3 * kRate);
    EXPECT_FALSE(controller->undoManager()->canUndo());
    expectSettledWindow("recovered");
    EXPECT_EQ(audio(), before);

    // Record on: the new take follows the recovered audio, which stays as it was.
    ASSERT_NO_FATAL_FAILURE(record(kRate / 2));
    ASSERT_TRUE(settle());
    ASSERT_GE(length(), 3 * kRate + kRate / 2);
    EXPECT_EQ(slice(audio(), 0, 3 * kRate), before);

    const std::string saved = dir.path("recovered.wav");
    controller->saveFileNamed(QString::fromStdString(saved), 0);
    ASSERT_TRUE(settle());
    const audiofiletest::ReadResult back = audiofiletest::readFile(saved);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.frames.size() / 2, length());
    EXPECT_LE(audiofiletest::maxAbsDiff(back.frames.data(), before.data(), before.size()), 1.0 / 32768 + 1e-9);
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(alerts.count(), 0u);

    window->close();
    std::weak_ptr<DWRecorderWindowController> weak = controller;
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return weak.expired() && takeAlive.expired(); }, 5s))
        << "the closed window's buffer is still held";
}

// ---- Saving in each type ----

struct SaveTypeCase {
    const char* name;
    int filter;         // the Save As dialog's type: 0 WAV, 1 AIFF, 2 CAF, 3 M4A
    const char* typed;  // the name typed into the dialog
    const char* file;   // the file that must be written
    int32_t type;
};
void PrintTo(const SaveTypeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The first bytes that tell the four containers apart.
std::string containerOf(const std::string& path)
{
    const std::vector<uint8_t> b = audiofiletest::fileBytes(path);
    auto at = [&](size_t i, const char* tag) { return b.size() >= i + 4 && std::equal(tag, tag + 4, b.begin() + static_cast<long>(i)); };
    if (at(0, "RIFF") && at(8, "WAVE"))
        return "wav";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return "aiff";
    if (at(0, "caff"))
        return "caf";
    if (at(4, "ftyp"))
        return "m4a";
    return "?";
}

// Picks the type in the dialog's type box with the keyboard, as a user does.
void chooseType(QFileDialog* d, int type)
{
    auto* box = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_TRUE(box);
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < type; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentIndex(), type);
    ASSERT_EQ(d->selectedNameFilter(), d->nameFilters()[type]);
}

class SaveTypes : public RecorderFiles, public ::testing::WithParamInterface<SaveTypeCase> {};

TEST_P(SaveTypes, ReadBackWithTheLengthAndLevelsOfTheRecording)
{
    const SaveTypeCase& c = GetParam();
    // A chord: AAC codes it as tones (noise it would code as noise, which says nothing here).
    const std::string source = dir.path("chord.wav");
    ASSERT_TRUE(audiofiletest::writeFile(source, 0, audiofiletest::makeSignal("chord", 3 * kRate + 123)));
    ASSERT_NO_FATAL_FAILURE(open(source));
    clickAt(0.9);
    ui()->actionRemoveAfter->trigger();  // edited, and no longer a whole number of AAC packets
    ASSERT_TRUE(settle());
    const std::vector<float> recording = audio();
    ASSERT_EQ(recording.size() / 2, length());

    ui()->actionSaveAs->trigger();
    QFileDialog* d = controller->fileDialog();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->nameFilters().size(), 4);
    chooseType(d, c.filter);
    ASSERT_NO_FATAL_FAILURE(enterName(d, dir.path(c.typed)));
    accept(d);
    ASSERT_TRUE(waitUntil([&] { return controller->isFileIOActive(); }, 5s)) << "no save started";
    ASSERT_TRUE(settle());

    const std::string written = dir.path(c.file);
    ASSERT_TRUE(fs::exists(written)) << "files: " << ::testing::PrintToString(entries(dir.dir()));
    const char* const containers[] = {"wav", "aiff", "caf", "m4a"};
    EXPECT_EQ(containerOf(written), containers[c.type]);
    EXPECT_EQ(controller->currentFiletype(), c.type);
    EXPECT_EQ(controller->currentFilename().toStdString(), written);
    EXPECT_EQ(controller->lastSavedFilePath().toStdString(), written);
    EXPECT_EQ(title(), titleFor(c.file));
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(alerts.count(), 0u);
    expectSettledWindow("after the save");
    EXPECT_EQ(audio(), recording) << "saving changed the recording";

    const audiofiletest::ReadResult back = audiofiletest::readFile(written);
    ASSERT_TRUE(back.opened);
    if (c.type != 3) {
        // 16-bit PCM of audio that was read from 16-bit PCM: the same samples.
        EXPECT_EQ(back.fileSizeInFrames, static_cast<int64_t>(length()));
        EXPECT_EQ(back.frames, recording);
    } else {
        // AAC: the reader drops the encoder's priming and padding (the round trip gives back
        // exactly the frames written, 119180 here, not a whole number of 1024-frame packets);
        // the container's count stated ahead of decoding may at most round up to one packet.
        EXPECT_EQ(back.frames.size() / 2, length());
        EXPECT_GE(back.fileSizeInFrames, static_cast<int64_t>(length()));
        EXPECT_LT(back.fileSizeInFrames, static_cast<int64_t>(length()) + 1024);
        // Levels: 192 kbit/s AAC keeps the chord's power to about 0.002 dB per channel.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(20 * std::log10(rms(back.frames, ch) / rms(recording, ch)), 0.0, 0.05) << "channel " << ch;
    }

    // Save now writes the same file in the same type, without asking.
    ui()->actionRemoveBefore->trigger();
    ASSERT_TRUE(settle());
    ui()->actionSave->trigger();
    EXPECT_TRUE(controller->fileDialog() == nullptr || !controller->fileDialog()->isVisible());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(containerOf(written), containers[c.type]);
    EXPECT_EQ(audiofiletest::readFile(written).frames.size() / 2, length());
}

INSTANTIATE_TEST_SUITE_P(
    Window, SaveTypes,
    ::testing::Values(SaveTypeCase{"Wav", 0, "take", "take.wav", 0}, SaveTypeCase{"Aiff", 1, "take", "take.aiff", 1},
                      SaveTypeCase{"Caf", 2, "take", "take.caf", 2}, SaveTypeCase{"M4a", 3, "take", "take.m4a", 3},
                      SaveTypeCase{"TypedM4aOverWavFilter", 0, "typed.m4a", "typed.m4a", 3},
                      SaveTypeCase{"TypedAifOverM4aFilter", 3, "typed.aif", "typed.aif", 1},
                      SaveTypeCase{"TypedOtherExtensionGetsTheFilters", 2, "take.mp3", "take.mp3.caf", 2}),
    [](const ::testing::TestParamInfo<SaveTypeCase>& info) { return std::string(info.param.name); });

// ---- Files that give no audio ----

enum class Bad { Missing, Empty, TruncatedWav, Unreadable, Folder, RandomBytes };

struct BadCase {
    const char* name;
    Bad kind;
    const char* file;
    const char* reason;  // the informative text of the alert
};
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

enum class Mode { Open, Import };

constexpr const char* kNotAudio = "It is not an audio file of a type Quon can read, or it is damaged.";

const BadCase kBadCases[] = {
    {"Missing", Bad::Missing, "missing.wav", "The file does not exist."},
    {"Empty", Bad::Empty, "empty.wav", kNotAudio},
    {"TruncatedWav", Bad::TruncatedWav, "cut.wav", kNotAudio},
    {"Unreadable", Bad::Unreadable, "locked.wav", "You do not have permission to read or change this file or folder."},
    {"Folder", Bad::Folder, "folder.wav", "It is a folder, not an audio file."},
    {"RandomCaf", Bad::RandomBytes, "noise.caf", kNotAudio},
    {"RandomAif", Bad::RandomBytes, "noise.aif", kNotAudio},
    {"RandomAiff", Bad::RandomBytes, "noise.aiff", kNotAudio},
    {"RandomWav", Bad::RandomBytes, "noise.wav", kNotAudio},
    {"RandomMp3", Bad::RandomBytes, "noise.mp3", kNotAudio},
    {"RandomMp4", Bad::RandomBytes, "noise.mp4", kNotAudio},
    {"RandomM4a", Bad::RandomBytes, "noise.m4a", kNotAudio},
    {"RandomM4r", Bad::RandomBytes, "noise.m4r", kNotAudio},
    {"RandomAac", Bad::RandomBytes, "noise.aac", kNotAudio},
};

class BadInputs : public RecorderFiles, public ::testing::WithParamInterface<std::tuple<BadCase, Mode>> {};

TEST_P(BadInputs, AlertAndLeaveTheWindowAsItWas)
{
    const BadCase& c = std::get<0>(GetParam());
    const Mode mode = std::get<1>(GetParam());
    if (c.kind == Bad::Unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a file of mode 000";
    AudioFixture two;
    if (mode == Mode::Import) {
        // An opened file with a step to redo: the failed import must keep that too.
        two = makeWav(dir, "two.wav", 2 * kRate, 30);
        ASSERT_NO_FATAL_FAILURE(open(two.path));
        clickAt(0.25);
        ui()->actionRemoveAfter->trigger();
        ASSERT_TRUE(settle());
        ui()->actionUndo->trigger();
        ASSERT_TRUE(settle());
        clickAt(0.5);
    }
    const std::string path = dir.path(c.file);
    switch (c.kind) {
    case Bad::Missing:
        break;
    case Bad::Empty:
        audiofiletest::writeBytes(path, {});
        break;
    case Bad::TruncatedWav: {
        // Cut inside the header: the format chunk is there, the data chunk is not.
        const AudioFixture whole = makeWav(dir, "whole.wav", kRate, 31);
        std::vector<uint8_t> bytes = audiofiletest::fileBytes(whole.path);
        bytes.resize(30);
        audiofiletest::writeBytes(path, bytes);
        break;
    }
    case Bad::Unreadable:
        makeWav(dir, c.file, kRate, 32);
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        break;
    case Bad::Folder:
        fs::create_directory(path);
        break;
    case Bad::RandomBytes: {
        std::mt19937 rng(77);
        std::vector<uint8_t> bytes(64 * 1024);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        audiofiletest::writeBytes(path, bytes);
        break;
    }
    }
    alerts.clear();

    if (mode == Mode::Open)
        startOpening(path);
    else
        controller->importFileNamed(QString::fromStdString(path));
    ASSERT_TRUE(settle(30s)) << "the load did not end";

    const std::vector<CapturedAlert> shown = alerts.alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, quoted(c.file) + (mode == Mode::Open ? " could not be opened." : " could not be imported."));
    EXPECT_EQ(shown[0].informative, c.reason);
    expectSettledWindow("after the failed load");
    if (mode == Mode::Open) {
        expectEmptyUnnamedWindow();
    } else {
        EXPECT_EQ(audio(), two.frames);
        EXPECT_FALSE(controller->isDocumentEdited());
        EXPECT_FALSE(controller->undoManager()->canUndo());
        EXPECT_FALSE(ui()->actionUndo->isEnabled());
        EXPECT_EQ(title(), titleFor("two.wav"));
        EXPECT_EQ(controller->currentFilename().toStdString(), two.path);
        EXPECT_EQ(controller->recordingPosition(), kRate);
        EXPECT_EQ(redoText(), "Redo Remove After Marker");
        ui()->actionRedo->trigger();
        ASSERT_TRUE(settle());
        EXPECT_EQ(audio(), slice(two.frames, 0, kRate / 2));
    }
    if (c.kind == Bad::Unreadable)
        ::chmod(path.c_str(), 0600);
}

INSTANTIATE_TEST_SUITE_P(Window, BadInputs, ::testing::Combine(::testing::ValuesIn(kBadCases), ::testing::Values(Mode::Open, Mode::Import)),
                         [](const ::testing::TestParamInfo<std::tuple<BadCase, Mode>>& info) {
                             return std::string(std::get<1>(info.param) == Mode::Open ? "Open" : "Import") +
                                    std::get<0>(info.param).name;
                         });

// A file is read for what it holds, whatever its name says.
struct DisguiseCase {
    const char* name;
    const char* content;  // "wav", "mp3" or "m4a"
    const char* file;
};
void PrintTo(const DisguiseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisguisedFiles : public RecorderFiles, public ::testing::WithParamInterface<DisguiseCase> {};

TEST_P(DisguisedFiles, LoadByTheirContent)
{
    const DisguiseCase& c = GetParam();
    const std::string path = dir.path(c.file);
    const std::string content = c.content;
    const std::vector<float> chord = audiofiletest::makeSignal("chord", 2 * kRate);
    if (content == "wav")
        ASSERT_TRUE(audiofiletest::writeFile(path, 0, chord));
    else if (content == "m4a")
        ASSERT_TRUE(audiofiletest::writeFile(path, 3, chord));
    else
        ASSERT_TRUE(audiofiletest::run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=2\""
                                       " -c:a libmp3lame -b:a 128k -f mp3 " + audiofiletest::shellQuote(path)));
    const std::vector<float> decoded = audiofiletest::readFile(path).frames;
    ASSERT_GT(decoded.size() / 2, kRate);
    alerts.clear();

    ASSERT_NO_FATAL_FAILURE(open(path));
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_EQ(audio(), decoded);
    EXPECT_EQ(title(), titleFor(c.file));
    EXPECT_EQ(controller->currentFilename().toStdString(), path);
    EXPECT_FALSE(controller->isDocumentEdited());
    expectSettledWindow("after the load");
}

INSTANTIATE_TEST_SUITE_P(Window, DisguisedFiles,
                         ::testing::Values(DisguiseCase{"WavNamedMp3", "wav", "wave.mp3"},
                                           DisguiseCase{"Mp3NamedWav", "mp3", "mpeg.wav"},
                                           DisguiseCase{"M4aNamedAiff", "m4a", "aac.aiff"}),
                         [](const ::testing::TestParamInfo<DisguiseCase>& info) { return std::string(info.param.name); });

// ---- Saves that cannot be made ----

enum class Place { MissingFolder, ReadOnlyFolder, ReadOnlyFileSystem, FullDisk, TheOpenedFile };

struct SavePlaceCase {
    const char* name;
    Place place;
    const char* reason;  // the start of the informative text; null: the save succeeds
};
void PrintTo(const SavePlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavePlaces : public RecorderFiles, public ::testing::WithParamInterface<SavePlaceCase> {};

TEST_P(SavePlaces, FailWithoutTouchingTheTargetOrSucceedOverTheOpenedFile)
{
    const SavePlaceCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.place == Place::ReadOnlyFolder && root)
        GTEST_SKIP() << "running as root, which writes into a folder of mode 0555";
    if ((c.place == Place::ReadOnlyFileSystem || c.place == Place::FullDisk) && !root)
        GTEST_SKIP() << "mounting a small tmpfs needs root";

    // 10 s of 16-bit stereo: 1.7 MB, more than the full disk's 1 MB.
    const AudioFixture ten = makeWav(dir, "ten.wav", 10 * kRate, 40);
    ASSERT_NO_FATAL_FAILURE(open(ten.path));
    clickAt(0.05);
    ui()->actionRemoveBefore->trigger();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(controller->isDocumentEdited());
    const std::vector<float> recording = audio();

    std::string folder = dir.path("place");
    std::unique_ptr<TmpfsMount> mount;
    std::vector<uint8_t> oldTarget(100 * 1024);
    std::mt19937 rng(41);
    for (uint8_t& b : oldTarget)
        b = static_cast<uint8_t>(rng());
    bool targetExisted = true;
    switch (c.place) {
    case Place::MissingFolder:
        folder = dir.path("no/such/folder");
        targetExisted = false;
        break;
    case Place::ReadOnlyFolder:
        fs::create_directory(folder);
        audiofiletest::writeBytes(folder + "/out.wav", oldTarget);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        break;
    case Place::ReadOnlyFileSystem:
        mount = std::make_unique<TmpfsMount>(folder, "size=1m");
        if (!mount->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        audiofiletest::writeBytes(folder + "/out.wav", oldTarget);
        ASSERT_TRUE(mount->remountReadOnly()) << std::strerror(errno);
        break;
    case Place::FullDisk:
        mount = std::make_unique<TmpfsMount>(folder, "size=1m");
        if (!mount->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        audiofiletest::writeBytes(folder + "/out.wav", oldTarget);
        break;
    case Place::TheOpenedFile:
        folder = dir.dir();
        break;
    }
    const std::string target = c.place == Place::TheOpenedFile ? ten.path : folder + "/out.wav";
    const std::vector<std::string> before = entries(folder);
    alerts.clear();

    controller->saveFileNamed(QString::fromStdString(target), 0);
    EXPECT_TRUE(controller->isFileIOActive());
    EXPECT_FALSE(controller->loadingIndicator()->isHidden());
    EXPECT_FALSE(controller->playButtonView()->isEnabled());
    ASSERT_TRUE(settle()) << "the save did not end";

    expectSettledWindow("after the save");
    EXPECT_EQ(audio(), recording) << "the recording changed";
    EXPECT_EQ(entries(folder), before) << "a file was left behind, or one went";
    if (c.reason == nullptr) {
        EXPECT_EQ(alerts.count(), 0u);
        EXPECT_FALSE(controller->isDocumentEdited());
        EXPECT_EQ(controller->currentFiletype(), 0);
        const audiofiletest::ReadResult back = audiofiletest::readFile(target);
        EXPECT_EQ(back.frames, recording);
    } else {
        const std::vector<CapturedAlert> shown = alerts.alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, quoted("out.wav") + " could not be saved.");
        EXPECT_EQ(shown[0].informative.rfind(c.reason, 0), 0u) << shown[0].informative;
        EXPECT_TRUE(controller->isDocumentEdited());
        EXPECT_EQ(controller->currentFiletype(), -1);
        if (targetExisted)
            EXPECT_EQ(audiofiletest::fileBytes(target), oldTarget);
        else
            EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(title(), titleFor("ten.wav"));
    EXPECT_EQ(controller->currentFilename().toStdString(), ten.path);
    if (c.place == Place::ReadOnlyFolder)
        ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Window, SavePlaces,
    ::testing::Values(SavePlaceCase{"MissingFolder", Place::MissingFolder, "The folder does not exist."},
                      SavePlaceCase{"ReadOnlyFolder", Place::ReadOnlyFolder, "You do not have permission to read or change this file or folder."},
                      SavePlaceCase{"ReadOnlyFileSystem", Place::ReadOnlyFileSystem, "You do not have permission to read or change this file or folder."},
                      SavePlaceCase{"FullDisk", Place::FullDisk, "There is not enough space left on the disk."},
                      SavePlaceCase{"TheOpenedFile", Place::TheOpenedFile, nullptr}),
    [](const ::testing::TestParamInfo<SavePlaceCase>& info) { return std::string(info.param.name); });

// A save over a symbolic link writes the file it names, in that file's folder; the link stays
// and the window keeps the name it was saved under.
TEST_F(RecorderFiles, SaveOverALinkWritesTheFileItNames)
{
    const AudioFixture two = makeWav(dir, "two.wav", 2 * kRate, 45);
    ASSERT_NO_FATAL_FAILURE(open(two.path));
    const std::vector<float> recording = audio();
    fs::create_directories(dir.path("music"));
    fs::create_directories(dir.path("desk"));
    const std::string real = dir.path("music/song.wav");
    audiofiletest::writeBytes(real, std::vector<uint8_t>(1000, 7));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.path("desk/song.wav");
    ASSERT_EQ(::symlink("../music/song.wav", link.c_str()), 0);
    alerts.clear();

    controller->saveFileNamed(QString::fromStdString(link), 0);
    ASSERT_TRUE(settle()) << "the save did not end";
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), "../music/song.wav");
    EXPECT_EQ(entries(dir.path("desk")), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(entries(dir.path("music")), std::vector<std::string>{"song.wav"});
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(audiofiletest::readFile(real).frames, recording);
    EXPECT_EQ(controller->currentFilename().toStdString(), link);
    EXPECT_EQ(title(), titleFor("song.wav"));
    EXPECT_FALSE(controller->isDocumentEdited());
}

// ---- The close question's Save ----

class CloseQuestion : public RecorderFiles {
protected:
    // An edited window of an opened file is closed and the question answered with Save: the
    // Save As dialog comes (an opened file has no save type yet).
    QFileDialog* answerSave()
    {
        const AudioFixture three = makeWav(dir, "three.wav", 3 * kRate, 50);
        open(three.path);
        clickAt(0.5);
        ui()->actionRemoveAfter->trigger();
        EXPECT_TRUE(settle());
        EXPECT_TRUE(controller->isDocumentEdited());
        window->close();
        if (!waitUntil([&] { return controller->saveQuestion() && controller->saveQuestion()->isVisible(); }, 3s))
            return nullptr;
        EXPECT_FALSE(controller->isClosed());
        for (QAbstractButton* b : controller->saveQuestion()->buttons())
            if (b->text() == QStringLiteral("&Save"))
                b->click();
        if (!waitUntil([&] { return controller->fileDialog() && controller->fileDialog()->isVisible(); }, 3s))
            return nullptr;
        return controller->fileDialog();
    }
};

TEST_F(CloseQuestion, SaveWritesTheFileThenTheWindowCloses)
{
    QFileDialog* d = answerSave();
    ASSERT_TRUE(d) << "no Save As dialog after Save";
    const uint64_t frames = length();
    const std::vector<float> recording = audio();
    const std::string path = dir.path("closing.wav");
    ASSERT_NO_FATAL_FAILURE(enterName(d, path));
    accept(d);
    ASSERT_TRUE(waitUntil([&] { return controller->isClosed(); }, 30s)) << "the window did not close after the save";
    const audiofiletest::ReadResult back = audiofiletest::readFile(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.frames.size() / 2, frames);
    EXPECT_EQ(back.frames, recording);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(CloseQuestion, CancelInTheSaveDialogKeepsTheWindowOpenAndEdited)
{
    QFileDialog* d = answerSave();
    ASSERT_TRUE(d) << "no Save As dialog after Save";
    static_cast<QDialog*>(d)->reject();
    ASSERT_TRUE(waitUntil([&] { return controller->fileDialog() == nullptr; }, 3s));
    EXPECT_FALSE(controller->isClosed());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(controller->saveQuestion(), nullptr);
    expectSettledWindow("after the cancelled dialog");

    // The close was called off: a later save leaves the window open.
    const std::string later = dir.path("later.wav");
    controller->saveFileNamed(QString::fromStdString(later), 0);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fs::exists(later));
    EXPECT_FALSE(controller->isDocumentEdited());
    waitUntil([&] { return controller->isClosed(); }, 300ms);
    EXPECT_FALSE(controller->isClosed());
    EXPECT_TRUE(window->isVisible());
}

// ---- The waveform picture ----

struct PictureCase {
    const char* name;
    const char* chosen;   // the path given, under the scratch folder
    const char* written;  // the file that must be there; null: none, and an alert
};
void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaveformPicture : public RecorderFiles, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(WaveformPicture, IsAPngOfTheViewOrAnAlert)
{
    const PictureCase& c = GetParam();
    const AudioFixture two = makeWav(dir, "two.wav", 2 * kRate, 60);
    ASSERT_NO_FATAL_FAILURE(open(two.path));
    alerts.clear();
    const bool ok = controller->dumpWaveformTo(QString::fromStdString(dir.path(c.chosen)));
    if (c.written == nullptr) {
        EXPECT_FALSE(ok);
        const std::vector<CapturedAlert> shown = alerts.alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].message.find(quoted("x.png")), std::string::npos) << shown[0].message;
        EXPECT_EQ(shown[0].informative, "The folder does not exist.");
        EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"two.wav"}));
        return;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(alerts.count(), 0u);
    QImage picture(QString::fromStdString(dir.path(c.written)));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), controller->wfView()->size() * controller->wfView()->devicePixelRatioF());
    EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"two.wav", c.written}));
    // The waveform of noise is drawn: the picture is not one flat colour along its middle.
    const QColor first = picture.pixelColor(0, picture.height() / 2);
    bool varied = false;
    for (int x = 0; x < picture.width() && !varied; ++x)
        varied = picture.pixelColor(x, picture.height() / 2) != first;
    EXPECT_TRUE(varied);
}

INSTANTIATE_TEST_SUITE_P(Window, WaveformPicture,
                         ::testing::Values(PictureCase{"PngAppended", "x", "x.png"}, PictureCase{"PngKept", "x.png", "x.png"},
                                           PictureCase{"MissingFolder", "no/such/x", nullptr}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// ---- Commands while a load runs ----

TEST_F(RecorderFiles, CommandsWhileALoadRunsAreIgnored)
{
    const AudioFixture base = makeWav(dir, "base.wav", 4 * kRate, 70);
    // Ten minutes of noise: its load takes long enough to be seen running.
    const std::string longPath = dir.path("long.wav");
    ASSERT_TRUE(audiofiletest::run("ffmpeg -v error -y -f lavfi -i \"anoisesrc=d=600:c=pink:r=44100:a=0.2:seed=7\" -ac 2"
                                   " -c:a pcm_s16le " + audiofiletest::shellQuote(longPath)));
    uint64_t longFrames = 0;
    {
        OSStatus status = 0;
        auto reader = QVAudioFileReader::createQuiet(longPath, status);
        ASSERT_TRUE(reader);
        longFrames = static_cast<uint64_t>(reader->fileSizeInFrames());
    }
    ASSERT_EQ(longFrames, 600 * kRate);
    const std::vector<float> longStart = slice(audiofiletest::readFile(longPath, kRate, kRate).frames, 0, kRate);

    ASSERT_NO_FATAL_FAILURE(open(base.path));
    clickAt(0.5);
    ui()->actionRemoveAfter->trigger();
    ASSERT_TRUE(settle());
    const std::vector<float> cut = audio();
    ASSERT_EQ(cut.size() / 2, 2 * kRate);
    clickAt(0.5);  // the marker stands inside the recording
    alerts.clear();

    controller->importFileNamed(QString::fromStdString(longPath));
    ASSERT_TRUE(waitUntil([&] { return controller->loadingIndicator()->value() > 0; }, 30s));
    ASSERT_TRUE(controller->isFileIOActive());
    ASSERT_LT(controller->loadingIndicator()->value(), 1000) << "the load ended before the commands came";
    for (QAction* a : {ui()->actionUndo, ui()->actionRedo, ui()->actionRemoveAfter, ui()->actionRemoveBefore,
                       ui()->actionImport, ui()->actionSave, ui()->actionSaveAs, ui()->actionExportWaveform})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    const std::string during = dir.path("during.wav");
    controller->undo(nullptr);
    controller->redo(nullptr);
    controller->undoManager()->undo();
    controller->removeAfterMarker(nullptr);
    controller->removeBeforeMarker(nullptr);
    controller->saveFileNamed(QString::fromStdString(during), 0);
    controller->saveFile(nullptr);
    controller->saveFileAs(nullptr);
    controller->importFileNamed(QString::fromStdString(base.path));
    controller->openFileNamed(QString::fromStdString(base.path));
    controller->importFile(nullptr);
    EXPECT_FALSE(controller->dumpWaveformTo(QString::fromStdString(dir.path("during"))));
    for (QAction* a : {ui()->actionUndo, ui()->actionRedo, ui()->actionRemoveAfter, ui()->actionRemoveBefore,
                       ui()->actionImport, ui()->actionSave, ui()->actionSaveAs})
        a->trigger();
    EXPECT_EQ(controller->fileDialog(), nullptr);
    EXPECT_TRUE(controller->isFileIOActive());

    ASSERT_TRUE(settle(240s)) << "the load did not end";
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"base.wav", "long.wav"}));
    // The import went on from the marker, untouched by what came while it ran.
    EXPECT_EQ(length(), kRate + longFrames);
    EXPECT_EQ(audioAt(0, kRate), slice(cut, 0, kRate));
    EXPECT_EQ(audioAt(kRate, kRate), longStart);
    EXPECT_EQ(undoText(), "Undo Import File");
    EXPECT_TRUE(controller->isDocumentEdited());
    expectSettledWindow("after the load");

    // One step back is the cut recording, not the file as opened.
    ui()->actionUndo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(audio(), cut);
    EXPECT_TRUE(controller->isDocumentEdited());
}


// ---- Closing while a load or save runs ----

class CloseDuringFileWork : public RecorderFiles {
protected:
    // Lets the window go as the application does: the test's reference is dropped and only
    // the window's own keeps the controller, which must then be destroyed on this (the main)
    // thread once the window has closed; a debug build asserts that.
    std::weak_ptr<DWRecorderWindowController> letGo()
    {
        std::weak_ptr<DWRecorderWindowController> weak = controller;
        controller.reset();
        return weak;
    }
};

// A close during a save waits for it: the window closes only once the file has been written
// whole, with nothing hidden left beside it, and the controller goes on the main thread.
TEST_F(CloseDuringFileWork, ACloseDuringASaveWaitsForTheWholeFile)
{
    const AudioFixture source = makeWav(dir, "source.wav", 60 * kRate, 80);
    ASSERT_NO_FATAL_FAILURE(open(source.path));
    const std::string take = controller->buffer()->takePath();
    const std::string target = dir.path("out.m4a");
    controller->saveFileNamed(QString::fromStdString(target), 3);
    ASSERT_TRUE(controller->isFileIOActive());
    window->close();
    EXPECT_TRUE(window->isVisible()) << "the window closed under its save";
    EXPECT_FALSE(controller->isClosed());
    EXPECT_TRUE(controller->isCloseHeldForFileIO());
    std::weak_ptr<DWRecorderWindowController> weak = letGo();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 120s)) << "the window did not close after its save";
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_EQ(entries(dir.dir()), (std::vector<std::string>{"out.m4a", "source.wav"}));
    const audiofiletest::ReadResult back = audiofiletest::readFile(target);
    ASSERT_TRUE(back.opened);
    EXPECT_NEAR(static_cast<double>(back.frames.size() / 2), 60.0 * kRate, 2048);
    EXPECT_FALSE(fs::exists(take));
}

// A close during a load calls it off, at whatever moment it comes: the window closes soon after,
// without an alert, and the controller goes on the main thread, never on a load thread.
TEST_F(CloseDuringFileWork, ACloseDuringALoadCallsItOffAtAnyMoment)
{
    const AudioFixture source = makeWav(dir, "source.wav", 40 * kRate, 81);
    for (int delayMs : {0, 5, 20, 60, 150, 400}) {
        SCOPED_TRACE("close after " + std::to_string(delayMs) + " ms");
        if (!controller) {
            controller = DWRecorderWindowController::create();
            controller->showWindow(nullptr);
            window = controller->window();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        alerts.clear();
        const std::string take = controller->buffer()->takePath();
        startOpening(source.path);
        waitUntil([] { return false; }, std::chrono::milliseconds(delayMs));
        window->close();
        std::weak_ptr<DWRecorderWindowController> weak = letGo();
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 60s)) << "the window did not close";
        EXPECT_EQ(alerts.count(), 0u);
        EXPECT_FALSE(fs::exists(take));
        window = nullptr;
    }
}

// ---- Files cut off in their data ----

// A file whose header states more than it holds opens with what is there and one alert that
// tells how much that is; a whole file, and an M4A file less than a second short (within what
// its stated length and the decoder may differ by), with none.
struct CutFileCase {
    const char* name;
    const char* file;
    const char* command;    // makes the fixture at %s
    int64_t rate;           // the file's rate
    int64_t bytesPerFrame;  // 0: compressed
    int64_t seconds;        // the fixture's length
    // How it is cut: to keepBytes bytes; else (linear PCM) to keptSeconds of audio; else to
    // the share keptFraction of its bytes; nothing of it when all are 0.
    int64_t keepBytes;
    double keptSeconds;
    double keptFraction;
    const char* readText;    // what the alert says could be read; nullptr: no alert
    const char* statedText;  // and the length it says the file has
};
void PrintTo(const CutFileCase& c, std::ostream* os)
{
    *os << c.name;
}

#define QUON_TWO_TONES "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10\""
const CutFileCase kCutFiles[] = {
    {"Wav1000Bytes", "cut.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 10 sine 440", 44100, 4, 10, 1000, 0, 0, "0:00", "0:10"},
    {"WavWhole", "whole.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 10 sine 440", 44100, 4, 10, 0, 0, 0, nullptr, nullptr},
    {"Aiff", "cut.aiff", "ffmpeg -v error -y " QUON_TWO_TONES " -c:a pcm_s16be %s", 44100, 4, 10, 0, 7.5, 0, "0:07", "0:10"},
    {"Caf", "cut.caf", "ffmpeg -v error -y " QUON_TWO_TONES " -c:a pcm_s24le %s", 44100, 6, 10, 0, 3.5, 0, "0:03", "0:10"},
    {"M4a", "cut.m4a", "ffmpeg -v error -y " QUON_TWO_TONES " -c:a aac -b:a 128k -movflags +faststart %s", 44100, 0, 10, 0,
     0, 0.5, "0:04", "0:10"},
    {"M4aAFractionOfASecondShort", "short.m4a",
     "ffmpeg -v error -y " QUON_TWO_TONES " -c:a aac -b:a 128k -movflags +faststart %s", 44100, 0, 10, 0, 0, 0.97, nullptr,
     nullptr},
    {"WavOfAnHour", "hour.wav", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=8000:d=3725 -c:a pcm_u8 %s", 8000, 1, 3725, 0, 5.5, 0, "0:00:05",
     "1:02:05"},
};
#undef QUON_TWO_TONES

class CutFiles : public RecorderFiles, public ::testing::WithParamInterface<std::tuple<CutFileCase, Mode>> {};

TEST_P(CutFiles, OpenWhatIsThereWithOneAlert)
{
    const CutFileCase& c = std::get<0>(GetParam());
    const Mode mode = std::get<1>(GetParam());
    const std::string path = dir.path(c.file);
    std::string command = c.command;
    command.replace(command.find("%s"), 2, audiofiletest::shellQuote(path));
    ASSERT_TRUE(audiofiletest::run(command)) << command;
    {
        OSStatus status = 0;
        auto reader = QVAudioFileReader::createQuiet(path, status);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->fileSizeInFrames(), c.seconds * c.rate);
    }
    // The start of the whole file, for what the cut one must read as.
    const std::vector<float> whole = audiofiletest::readFile(path, kRate, 20 * kRate).frames;
    const auto size = static_cast<int64_t>(fs::file_size(path));
    // Linear PCM: the audio is the last chunk of these files, so the frames left are known.
    const int64_t dataStart = size - c.seconds * c.rate * c.bytesPerFrame;
    int64_t cut = size;
    if (c.keepBytes > 0)
        cut = c.keepBytes;
    else if (c.keptSeconds > 0)
        cut = dataStart + static_cast<int64_t>(c.keptSeconds * static_cast<double>(c.rate)) * c.bytesPerFrame;
    else if (c.keptFraction > 0)
        cut = static_cast<int64_t>(c.keptFraction * static_cast<double>(size));
    fs::resize_file(path, static_cast<uintmax_t>(cut));

    // An import goes in at the marker, at the end of a two-second file.
    uint64_t at = 0;
    if (mode == Mode::Import) {
        const AudioFixture two = makeWav(dir, "two.wav", 2 * kRate, 40);
        ASSERT_NO_FATAL_FAILURE(open(two.path));
        clickAt(1.0);
        at = controller->recordingPosition();
        ASSERT_EQ(at, 2 * kRate);
    }
    alerts.clear();
    if (mode == Mode::Open)
        ASSERT_NO_FATAL_FAILURE(open(path));
    else
        ASSERT_NO_FATAL_FAILURE(import(path));

    const uint64_t read = length() - at;
    if (c.bytesPerFrame > 0) {
        const uint64_t there = static_cast<uint64_t>((cut - dataStart) / c.bytesPerFrame);
        if (c.rate == static_cast<int64_t>(kRate)) {
            EXPECT_EQ(read, there);
        } else {
            EXPECT_NEAR(static_cast<double>(read), static_cast<double>(there) * kRate / static_cast<double>(c.rate), 2.0);
        }
    } else {
        EXPECT_NEAR(static_cast<double>(read), c.keptFraction * static_cast<double>(c.seconds * kRate), 0.15 * kRate);
    }
    // What is there reads as in the whole file; resampled, up to the resampler's reach of the cut.
    const uint64_t same = c.rate == static_cast<int64_t>(kRate) ? read : read - std::min<uint64_t>(read, 2000);
    EXPECT_EQ(audioAt(at, same), slice(whole, 0, same)) << "what is there is read as in the whole file";
    if (mode == Mode::Open) {
        EXPECT_EQ(title(), titleFor(c.file));
        EXPECT_EQ(controller->currentFilename().toStdString(), path);
    } else {
        EXPECT_EQ(undoText(), "Undo Import File");
    }
    const std::vector<CapturedAlert> shown = alerts.alerts();
    if (c.readText == nullptr) {
        EXPECT_EQ(shown.size(), 0u) << (shown.empty() ? "" : shown[0].message);
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, "The file " + quoted(c.file) + " ends early: only " + c.readText + " of " +
                                        c.statedText + " could be read.");
        EXPECT_EQ(shown[0].informative, mode == Mode::Open ? "The part that could be read has been opened."
                                                           : "The part that could be read has been imported.");
    }
    expectSettledWindow("after the load");
}

INSTANTIATE_TEST_SUITE_P(Window, CutFiles,
                         ::testing::Combine(::testing::ValuesIn(kCutFiles), ::testing::Values(Mode::Open, Mode::Import)),
                         [](const ::testing::TestParamInfo<std::tuple<CutFileCase, Mode>>& info) {
                             return std::string(std::get<1>(info.param) == Mode::Open ? "Open" : "Import") +
                                    std::get<0>(info.param).name;
                         });

}  // namespace
