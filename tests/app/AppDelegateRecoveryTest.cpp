// The question about the takes a run left behind, asked by the application delegate with real
// recorder windows (offscreen, private sound server): each answer, for a set of takes of every
// kind (clean, no audio bytes, a damaged journal, cut to nothing, one that cannot be read).
//
// The takes are left as a crashed run leaves them (files on the disk, nothing holding their
// folders); the storage tests and the end-to-end crash script make them with real kills.

#include "app/DovanAppDelegate.h"
#include "recorder/DWApplicationServices.h"
#include "recorder/DWRecorderWindowController.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeJournal.h"
#include "storage/QVTakeRecoveryPolicy.h"
#include "support/AlertCapture.h"
#include "views/QVRecorderWindow.h"
#include "waveform/QVWaveformSummary.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunk = 4096 * 8;  // bytes: 4096 frames

bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

DWRecorderWindowController* controllerOf(QVRecorderWindow* window)
{
    return dynamic_cast<DWRecorderWindowController*>(window->delegate());
}

std::vector<QVRecorderWindow*> shownWindows()
{
    std::vector<QVRecorderWindow*> shown;
    for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows())
        if (w->isVisible())
            shown.push_back(w);
    return shown;
}

void appendChunks(QVBlockBuffer& b, int count, uint8_t seed)
{
    std::vector<uint8_t> bytes(kChunk);
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(seed + i + k * 3);
        b.writeData(bytes.data(), b.counters().bufferFillSize, kChunk);
    }
}

// Every file of a folder with its contents; empty when the folder is gone.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string text;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        files[e.path().filename().string()] = text;
    }
    return files;
}

// The kinds of take the question is about.
enum Kind { Clean, NoAudio, DamagedJournal, CutToNothing, Unreadable };

// A take left as a crashed run leaves it; its folder's path.
std::string leaveTake(Kind kind)
{
    std::shared_ptr<QVBlockBuffer> b = QVBlockBuffer::createTake();
    EXPECT_TRUE(b && b->tookFolder());
    if (!b || !b->tookFolder())
        return {};
    switch (kind) {
    case Clean:
        b->setWaypoint();
        appendChunks(*b, 4, 1);
        break;
    case NoAudio:
        break;
    case DamagedJournal:
        appendChunks(*b, 8, 50);
        break;
    case CutToNothing:
        b->setWaypoint();
        appendChunks(*b, 3, 90);
        b->setWaypoint();
        b->cutoffBufferAfterPosition(0);
        break;
    case Unreadable:
        appendChunks(*b, 2, 120);
        break;
    }
    b->syncTake();
    const std::string path = b->takePath();
    b->releaseTakeFolder();
    b.reset();
    const std::string journal = path + QVTakeFolder::kJournalName;
    const std::string audio = path + QVTakeFolder::kAudioName;
    if (kind == DamagedJournal) {
        // A bit flipped in the first record: the replay keeps nothing.
        std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(sizeof QVTakeJournal::kMagic + 6);
        const char c = static_cast<char>(f.get() ^ 0x04);
        f.seekp(sizeof QVTakeJournal::kMagic + 6);
        f.put(c);
    } else if (kind == Unreadable) {
        // An audio "file" that cannot be read, and a journal no replay takes.
        fs::remove(audio);
        fs::create_directory(audio);
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << "NOT A JOURNAL OF OURS";
    }
    return path;
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

class AppDelegateRecovery : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::string dataHome = (fs::temp_directory_path() / "quon-app-data.XXXXXX").string();
        if (::mkdtemp(dataHome.data()) != nullptr)
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        static int argc = 1;
        static char name[] = "test_app_delegate";
        static char* argv[] = {name};
        if (QApplication::instance() == nullptr) {
            new QApplication(argc, argv);
            QApplication::setApplicationName(QStringLiteral("Quon"));
        }
    }

    void SetUp() override
    {
        std::string dir = (fs::temp_directory_path() / "quon-app-takes.XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        state_ = dir;
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
        delegate = std::make_unique<DovanAppDelegate>();
        delegate->setQuitHandler([] {});
    }

    void TearDown() override
    {
        closeWindows();
        delegate.reset();
        ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(state_);
    }

    void closeWindows()
    {
        for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows()) {
            if (DWRecorderWindowController* c = controllerOf(w))
                c->setDocumentEdited(false);
            w->close();
        }
        ASSERT_TRUE(waitUntil([] { return shownWindows().empty(); }));
        // The controllers, and with them the takes' buffers, go once the closes are handled.
        ASSERT_TRUE(waitUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return DovanAppDelegate::recorderWindows().empty();
        }));
    }

    std::set<std::string> takeFolders() const
    {
        std::set<std::string> found;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(QVTakeFolder::takesDirectory(), ec))
            found.insert(e.path().string() + "/");
        return found;
    }

    // Launches as the program does; the question must be asked about `offered` takes.
    QMessageBox* launchAndExpectQuestion(int offered)
    {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        QMessageBox* box = delegate->takesQuestion();
        EXPECT_NE(box, nullptr);
        EXPECT_EQ(delegate->unownedTakeCount(), static_cast<size_t>(offered));
        EXPECT_TRUE(shownWindows().empty()) << "a window opened before the answer";
        return box;
    }

    void answer(QMessageBox* box, const QString& button)
    {
        QAbstractButton* b = buttonNamed(box, button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        b->click();
        ASSERT_TRUE(waitUntil([&] { return delegate->takesQuestion() == nullptr || !delegate->takesQuestion()->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return delegate->unownedTakeCount() == 0 && !shownWindows().empty(); }));
    }

    std::string state_;
    std::unique_ptr<DovanAppDelegate> delegate;
};

struct Takes {
    std::map<Kind, std::string> path;
    std::map<Kind, std::map<std::string, std::string>> before;
};

Takes leaveOneOfEach()
{
    Takes t;
    for (Kind k : {Clean, NoAudio, DamagedJournal, CutToNothing, Unreadable}) {
        t.path[k] = leaveTake(k);
        t.before[k] = snapshot(t.path[k]);
    }
    return t;
}

TEST_F(AppDelegateRecovery, RecoverOpensEveryTakeThatHoldsAudioAndNamesTheOneThatCannotBeRead)
{
    const Takes t = leaveOneOfEach();
    AlertCapture alerts;
    QMessageBox* box = launchAndExpectQuestion(4);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("4 recordings"))) << box->text().toStdString();
    EXPECT_FALSE(fs::exists(t.path.at(NoAudio))) << "a take without audio bytes is kept";
    answer(box, QStringLiteral("Recover"));

    // A window for each take with audio, titled as recovered takes are, edited; no empty one.
    std::map<std::string, DWRecorderWindowController*> byTake;
    for (QVRecorderWindow* w : shownWindows()) {
        DWRecorderWindowController* c = controllerOf(w);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("Quon - Recording of "))) << w->windowTitle().toStdString();
        EXPECT_TRUE(w->isWindowModified());
        byTake[c->buffer()->takePath()] = c;
    }
    ASSERT_EQ(byTake.size(), 3u);
    ASSERT_TRUE(byTake.count(t.path.at(Clean)) && byTake.count(t.path.at(DamagedJournal)) &&
                byTake.count(t.path.at(CutToNothing)));
    EXPECT_EQ(byTake[t.path.at(Clean)]->buffer()->bufferFillSizeInFrames(), 4u * 4096);
    // The damaged journal: every frame of its audio file.
    EXPECT_EQ(byTake[t.path.at(DamagedJournal)]->buffer()->bufferFillSizeInFrames(), 8u * 4096);
    EXPECT_TRUE(waitUntil([&] {
        return delegate->debugConsole()->toPlainText().contains(QStringLiteral("opens from its audio file"));
    })) << delegate->debugConsole()->toPlainText().toStdString();

    // The take cut to nothing opens empty, and its undo brings the audio back.
    DWRecorderWindowController* cut = byTake[t.path.at(CutToNothing)];
    EXPECT_EQ(cut->buffer()->bufferFillSizeInFrames(), 0u);
    QAction* undo = cut->window()->findChild<QAction*>(QStringLiteral("actionUndo"));
    ASSERT_NE(undo, nullptr);
    ASSERT_TRUE(waitUntil([&] { return undo->isEnabled(); })) << "no undo for the take cut to nothing";
    // Screenshots of the window before and after its undo, in the test's folder.
    EXPECT_TRUE(cut->window()->grab().toImage().save(QStringLiteral("recovered_cut_to_nothing.png")));
    undo->trigger();
    EXPECT_EQ(cut->buffer()->bufferFillSizeInFrames(), 3u * 4096);
    EXPECT_TRUE(cut->window()->isWindowModified()) << "the undo marked a take that has no file clean";
    ASSERT_TRUE(waitUntil([&] { auto s = cut->waveForm(); return s && s->elementCount() > 0; }))
        << "the waveform shows nothing of the audio the undo brought back";
    ASSERT_TRUE(waitUntil([&] { return !cut->loadingIndicator()->isVisible(); }));
    EXPECT_TRUE(cut->window()->grab().toImage().save(QStringLiteral("recovered_cut_undone.png")));

    // The take that cannot be read is named in one alert and kept as it was.
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].message, "A recording could not be recovered.");
    EXPECT_NE(alerts.alerts()[0].informative.find(t.path.at(Unreadable)), std::string::npos)
        << alerts.alerts()[0].informative;
    EXPECT_EQ(snapshot(t.path.at(Unreadable)), t.before.at(Unreadable));

    // Closing the windows removes their takes, and only theirs.
    closeWindows();
    EXPECT_TRUE(waitUntil([&] { return takeFolders() == std::set<std::string>{t.path.at(Unreadable)}; }))
        << takeFolders().size() << " take folders";
}

TEST_F(AppDelegateRecovery, LaterKeepsEveryTakeAsItWasAndDiscardDeletesThem)
{
    for (const char* button : {"Later", "Discard"}) {
        SCOPED_TRACE(button);
        TearDown();
        SetUp();
        const Takes t = leaveOneOfEach();
        AlertCapture alerts;
        QMessageBox* box = launchAndExpectQuestion(4);
        ASSERT_NE(box, nullptr);
        answer(box, QString::fromLatin1(button));
        // The plain launch's empty window, and nothing else.
        ASSERT_EQ(shownWindows().size(), 1u);
        EXPECT_EQ(shownWindows()[0]->windowTitle(), QStringLiteral("Quon - Unnamed[*]"));
        EXPECT_EQ(alerts.count(), 0u);
        closeWindows();
        EXPECT_FALSE(fs::exists(t.path.at(NoAudio)));
        if (std::string(button) == "Later") {
            for (Kind k : {Clean, DamagedJournal, CutToNothing, Unreadable})
                EXPECT_EQ(snapshot(t.path.at(k)), t.before.at(k)) << "take " << k << " changed";
            // ... and offered again at the next start.
            EXPECT_EQ(QVTakeRecoveryPolicy::claimTakesToOffer().size(), 4u);
        } else {
            EXPECT_TRUE(waitUntil([&] { return takeFolders().empty(); })) << *takeFolders().begin();
        }
    }
}

}  // namespace
