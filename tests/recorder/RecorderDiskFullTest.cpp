// The recorder window when the disk under its take fills up: a small real tmpfs is both the
// state folder (where takes live) and the temporary folder, so that neither the take nor the
// fallback file has room. A recording, an open and an import each stop with one alert that
// names the folder and the reason, keeping exactly what reached the disk; a save that finds
// audio missing from a block fails and leaves the old file alone. A real controller and window
// on the offscreen platform against the private sound server; needs root for the mount.
#include "audiofile/AudioFileTestSupport.h"
#include "SoundTestSupport.h"

#include "recorder/DWRecorderWindowController.h"
#include "storage/QVTakeFolder.h"
#include "support/AlertCapture.h"
#include "support/TmpfsMount.h"
#include "ui_DNRecorderWindow.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <sys/mount.h>

#include <unistd.h>

using namespace std::chrono_literals;
using audiofiletest::ScratchDir;
using State = DWRecorderWindowController::TransportState;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRate = 44100;

QApplication* app()
{
    return testApplication<QApplication>("test_recorder_disk_full");
}

std::string quoted(const std::string& s)
{
    return "\u201c" + s + "\u201d";
}

// Sets an environment variable for as long as it lives.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvOverride()
    {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    return snd::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cond();
        },
        timeout);
}

std::vector<float> slice(const std::vector<float>& s, size_t first, size_t count)
{
    first = std::min(first, s.size() / 2);
    count = std::min(count, s.size() / 2 - first);
    return std::vector<float>(s.begin() + static_cast<long>(2 * first), s.begin() + static_cast<long>(2 * (first + count)));
}

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_FALSE(files.dir().empty());
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    // The window, with its take (or, failing that, its temporary file) on a 1 MiB tmpfs.
    void openWindowOnSmallDisk()
    {
        disk = std::make_unique<TmpfsMount>(files.path("disk"), "size=1m,mode=0700");
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk->error());
        state = std::make_unique<EnvOverride>("XDG_STATE_HOME", disk->path());
        tmp = std::make_unique<EnvOverride>("TMPDIR", disk->path());
        openWindow();
        ASSERT_TRUE(controller->buffer()->tookFolder());
        ASSERT_EQ(controller->buffer()->storageFolder().rfind(disk->path(), 0), 0u);
    }
    void openWindow()
    {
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
        tmp.reset();
        state.reset();
        disk.reset();
    }
    bool settle(std::chrono::milliseconds timeout = 30s)
    {
        return waitUntil([&] { return !controller->isFileIOActive() && controller->loadingIndicator()->isHidden(); },
                         timeout);
    }
    void startOpening(const std::string& path)
    {
        const QString file = QString::fromStdString(path);
        window->setWindowTitle(DWRecorderWindowController::windowTitleFor(QFileInfo(file).fileName()));
        controller->setCurrentFilename(file);
        controller->setCurrentFiletype(-1);
        controller->openFileNamed(file);
    }
    // A WAV of seeded noise outside the small disk, and what reading it delivers.
    std::vector<float> makeWav(const std::string& path, size_t frames, uint32_t seed)
    {
        EXPECT_TRUE(audiofiletest::writeFile(path, 0, snd::noise(frames, seed, 0.3f))) << path;
        return audiofiletest::readFile(path).frames;
    }
    uint64_t length() const { return controller->buffer()->bufferSizeInFrames(); }
    // Everything up to the fill size; fails the test where a block reads short.
    std::vector<float> audio() const
    {
        std::vector<float> out(2 * length());
        const QVBlockBuffer::BlockRead r = controller->buffer()->readBlocksInto(out.data(), out.size() * 4, 0);
        EXPECT_FALSE(r.shortInBlock) << "a block of the take is not all on the disk";
        EXPECT_EQ(r.bytes, length() * 8) << "the take has a hole";
        out.resize(r.bytes / 4);
        return out;
    }
    // The one alert a write failure gives: it names the folder and the reason.
    void expectOneDiskFullAlert(const std::string& message)
    {
        const std::vector<CapturedAlert> shown = alerts.alerts();
        std::string all;
        for (const CapturedAlert& a : shown)
            all += "\n  " + a.message + " / " + a.informative;
        ASSERT_EQ(shown.size(), 1u) << all;
        EXPECT_EQ(shown[0].message, message);
        EXPECT_NE(shown[0].message.find(quoted(controller->buffer()->storageFolder())), std::string::npos)
            << shown[0].message;
        EXPECT_EQ(shown[0].informative.rfind("No space left on device.", 0), 0u) << shown[0].informative;
    }
    std::string folderText() const { return quoted(controller->buffer()->storageFolder()); }
    Ui::DNRecorderWindow* ui() const { return controller->ui(); }

    ScratchDir files;  // outside the small disk: fixtures, the feeder's file, saved files
    std::unique_ptr<TmpfsMount> disk;
    std::unique_ptr<EnvOverride> state;
    std::unique_ptr<EnvOverride> tmp;
    std::shared_ptr<DWRecorderWindowController> controller;
    QWidget* window = nullptr;
    AlertCapture alerts;
};

// Recording fills the 1 MiB disk in about three seconds: the window pauses at once, with
// one alert, and the take holds the fed signal intact up to where the disk ended it.
TEST_F(DiskFull, RecordingPausesWithOneAlertAndKeepsWhatWasWritten)
{
    const std::vector<float> fed = snd::noise(8 * kRate, 61, 0.4f);
    snd::TempFile feed;  // made before TMPDIR points at the small disk
    feed.write(fed);
    snd::Referee referee;  // likewise (its recording is a file)
    ASSERT_NO_FATAL_FAILURE(openWindowOnSmallDisk());
    if (IsSkipped())
        return;

    ui()->actionRecord->trigger();
    ASSERT_EQ(controller->transportState(), State::Recording);
    snd::Child feeder = snd::feedMicAsync(feed);
    ASSERT_TRUE(waitUntil([&] { return controller->transportState() == State::Stopped; }, 8s))
        << "still recording at " << length() << " frames on a full disk";
    feeder.stop();
    // Ticks after the pause add nothing.
    snd::sleepMs(300);
    waitUntil([] { return false; }, 300ms);
    ASSERT_NO_FATAL_FAILURE(expectOneDiskFullAlert("Recording has been paused: the take could not be written to the folder " +
                                                   folderText() + "."));
    EXPECT_NE(alerts.alerts()[0].informative.find("Everything recorded until then has been kept."), std::string::npos);

    const uint64_t n = length();
    EXPECT_GT(n, kRate) << "the take before the disk filled";
    EXPECT_LT(n, 4 * kRate) << "more than a 1 MiB disk holds";
    const std::vector<float> take = audio();
    const long at = snd::findSignal(take, fed);
    ASSERT_GE(at, 0) << "the fed signal is not in the take";
    // A break the referee heard as well is the server's: reported, not counted.
    const size_t intact = snd::matchingFrames(take, static_cast<size_t>(at), fed);
    if (intact != n - static_cast<uint64_t>(at) && !snd::refereeSawBreak(referee.stop(), fed, intact)) {
        EXPECT_EQ(intact, n - static_cast<uint64_t>(at)) << "the take is not the fed signal up to its end";
    }
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_FALSE(controller->recButtonView()->isOn());
    EXPECT_EQ(controller->recordingPosition(), n);
    ASSERT_TRUE(controller->recorder());
    EXPECT_EQ(controller->recorder()->writingPosition(), n * 8);
    EXPECT_EQ(length(), n) << "the take grew after the pause";
}

// Opening and importing a file larger than the disk: one alert, only what the disk holds
// counted, the window's audio exactly the file's first frames.
TEST_F(DiskFull, AnOpenStopsWithAnAlertAndKeepsOnlyWhatIsOnTheDisk)
{
    const std::string path = files.path("ten.wav");
    const std::vector<float> file = makeWav(path, 10 * kRate, 62);  // 3.5 MB in the take
    ASSERT_NO_FATAL_FAILURE(openWindowOnSmallDisk());
    if (IsSkipped())
        return;

    startOpening(path);
    ASSERT_TRUE(settle()) << "the open did not end";
    ASSERT_NO_FATAL_FAILURE(expectOneDiskFullAlert(quoted("ten.wav") + " could not be opened completely: its audio could not be written to the folder " +
                                                   folderText() + "."));
    const uint64_t n = length();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 3 * kRate);
    EXPECT_EQ(audio(), slice(file, 0, n));
    // The window holds part of the file: no Save may write it over the whole one.
    EXPECT_TRUE(controller->currentFilename().isEmpty());
    EXPECT_EQ(controller->currentFiletype(), -1);
    EXPECT_EQ(window->windowTitle(), DWRecorderWindowController::windowTitleFor(QStringLiteral("Unnamed")));
    EXPECT_TRUE(controller->recButtonView()->isEnabled());
}

TEST_F(DiskFull, AnImportStopsWithAnAlertAndIsOneUndoableStep)
{
    const std::string onePath = files.path("one.wav");
    const std::string tenPath = files.path("ten.wav");
    const std::vector<float> one = makeWav(onePath, kRate, 63);
    const std::vector<float> ten = makeWav(tenPath, 10 * kRate, 64);
    ASSERT_NO_FATAL_FAILURE(openWindowOnSmallDisk());
    if (IsSkipped())
        return;
    startOpening(onePath);
    ASSERT_TRUE(settle());
    ASSERT_EQ(alerts.count(), 0u) << alerts.alerts()[0].message;
    ASSERT_EQ(length(), kRate);
    controller->stopButton(nullptr);  // imports at the end

    controller->importFileNamed(QString::fromStdString(tenPath));
    ASSERT_TRUE(settle()) << "the import did not end";
    ASSERT_NO_FATAL_FAILURE(expectOneDiskFullAlert(quoted("ten.wav") + " could not be imported completely: its audio could not be written to the folder " +
                                                   folderText() + "."));
    const uint64_t n = length();
    EXPECT_GT(n, kRate);
    EXPECT_LT(n, 3 * kRate);
    const std::vector<float> now = audio();
    EXPECT_EQ(slice(now, 0, kRate), one);
    EXPECT_EQ(slice(now, kRate, n - kRate), slice(ten, 0, n - kRate));
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(ui()->actionUndo->text().toStdString(), "Undo Import File");
    ui()->actionUndo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(length(), kRate);
    EXPECT_EQ(audio(), one);
}

// The take's file cut under a block (as a damaged or truncated disk file would be): the save
// must not fill the missing audio with silence and report success.
TEST_F(DiskFull, ASaveThatFindsAudioMissingInABlockFailsAndLeavesTheOldFile)
{
    const std::string path = files.path("four.wav");
    makeWav(path, 4 * kRate, 65);
    // An ordinary disk here: the take's file is cut by hand.
    state = std::make_unique<EnvOverride>("XDG_STATE_HOME", files.path("state"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(controller->buffer()->tookFolder());
    startOpening(path);
    ASSERT_TRUE(settle());
    ASSERT_EQ(length(), 4 * kRate);
    ASSERT_EQ(::truncate((controller->buffer()->takePath() + QVTakeFolder::kAudioName).c_str(), 2 * kRate * 8), 0);

    const std::string target = files.path("out.wav");
    std::vector<uint8_t> old(50000);
    std::mt19937 rng(66);
    for (uint8_t& b : old)
        b = static_cast<uint8_t>(rng());
    audiofiletest::writeBytes(target, old);
    alerts.clear();
    controller->saveFileNamed(QString::fromStdString(target), 0);
    ASSERT_TRUE(settle()) << "the save did not end";

    const std::vector<CapturedAlert> shown = alerts.alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, quoted("out.wav") + " could not be saved.");
    EXPECT_EQ(shown[0].informative.rfind("Part of the recording could not be read back from the folder " +
                                             quoted(controller->buffer()->storageFolder()) + ".",
                                         0),
              0u)
        << shown[0].informative;
    EXPECT_EQ(audiofiletest::fileBytes(target), old) << "the old file was replaced";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(files.dir()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"four.wav", "out.wav", "state"})) << "something hidden was left beside the target";
    EXPECT_NE(controller->currentFilename().toStdString(), target);
}

}  // namespace

// The folder for takes cannot be made (its disk mounted read-only; a folder the user may not
// write to meets the same): the window records all the same, into a temporary file, and one
// alert, for the first window only, names the folder, the reason and what to do.
TEST_F(DiskFull, NoFolderForTakesIsToldOnceAndRecordingGoesOn)
{
    disk = std::make_unique<TmpfsMount>(files.path("readonly"), "size=64k,mode=0700");
    if (!disk->mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk->error());
    ASSERT_EQ(::mount("tmpfs", disk->path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    state = std::make_unique<EnvOverride>("XDG_STATE_HOME", disk->path());
    alerts.clear();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_FALSE(controller->buffer()->tookFolder());
    ASSERT_TRUE(waitUntil([&] { return alerts.count() > 0; }, 3s));
    const std::vector<CapturedAlert> shown = alerts.alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Quon cannot keep recordings safe from a crash.");
    EXPECT_EQ(shown[0].informative.rfind("Quon could not create its folder for takes, " +
                                             quoted(disk->path() + "/quon/takes") + ": Read-only file system. "
                                             "Recording works, but a crash would lose what has not been saved.",
                                         0),
              0u)
        << shown[0].informative;
    ui()->actionRecord->trigger();
    ASSERT_EQ(controller->transportState(), State::Recording);
    EXPECT_TRUE(waitUntil([&] { return controller->recordingPosition() >= kRate / 4; }, 5s));
    ui()->actionRecord->trigger();
    EXPECT_GE(length(), kRate / 4);

    // Another window: nothing more is said.
    settle();
    controller->setDocumentEdited(false);
    window->close();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QTest::qWait(300);
    EXPECT_EQ(alerts.count(), 1u);
}
