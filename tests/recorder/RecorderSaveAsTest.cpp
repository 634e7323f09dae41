// Where a recorder window's Save As dialog starts and the name it offers, in a fresh home of the
// test's own (HOME, XDG_CONFIG_HOME with a user-dirs.dirs naming the Music folder): the home
// while the Music folder is missing, then the Music folder, the window's own folder, the folder
// of the last save (kept in the settings for the next window), and "Recording <time>" with the
// chosen type's extension. Against the private sound server (a take is recorded).

#include "SoundTestSupport.h"

#include "recorder/DWRecorderWindowController.h"
#include "recorder/QVSaveLocation.h"
#include "ui_DNRecorderWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 5s)
{
    return snd::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cond();
        },
        timeout);
}

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

class SaveAs : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A fresh home before anything reads the settings or the desktop's folders.
        std::string pattern = (fs::temp_directory_path() / "quon-save-as.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home() = pattern;
        fs::create_directories(home() / ".config");
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home() / ".local/state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
        std::ofstream(home() / ".config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
        static int argc = 1;
        static char name[] = "test_recorder_save_as";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    static void TearDownTestSuite() { fs::remove_all(home()); }
    static fs::path& home()
    {
        static fs::path path;
        return path;
    }

    void TearDown() override
    {
        for (auto& c : controllers) {
            if (QFileDialog* d = c->fileDialog())
                d->reject();
            c->setDocumentEdited(false);
            c->window()->close();
        }
        std::vector<std::weak_ptr<DWRecorderWindowController>> gone(controllers.begin(), controllers.end());
        controllers.clear();
        EXPECT_TRUE(waitUntil([&] {
            for (auto& w : gone)
                if (!w.expired())
                    return false;
            return true;
        }));
    }

    std::shared_ptr<DWRecorderWindowController> newWindow()
    {
        auto c = DWRecorderWindowController::create();
        c->showWindow(nullptr);
        controllers.push_back(c);
        return c;
    }
    // The Save As dialog of the window: its folder and the name it offers.
    static std::pair<QString, QString> saveAsOf(DWRecorderWindowController& c)
    {
        c.ui()->actionSaveAs->trigger();
        QFileDialog* dialog = c.fileDialog();
        if (dialog == nullptr)
            return {};
        const QString folder = dialog->directory().absolutePath();
        const QStringList chosen = dialog->selectedFiles();
        const QString name = chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).fileName();
        return {folder, name};
    }
    static void closeDialog(DWRecorderWindowController& c)
    {
        if (QFileDialog* d = c.fileDialog())
            d->reject();
        waitUntil([&] { return c.fileDialog() == nullptr; });
    }

    std::vector<std::shared_ptr<DWRecorderWindowController>> controllers;
};

}  // namespace

TEST_F(SaveAs, StartsInTheWindowsFolderTheLastSavesTheMusicFolderOrHome)
{
    const QString tunes = q(home() / "Tunes");
    // No settings yet, and the Music folder that user-dirs.dirs names does not exist: home.
    auto first = newWindow();
    EXPECT_EQ(saveAsOf(*first).first, q(home()));
    closeDialog(*first);

    // Once it exists, the Music folder.
    fs::create_directories(home() / "Tunes");
    EXPECT_EQ(saveAsOf(*first).first, tunes);
    closeDialog(*first);

    // A save elsewhere: that folder is kept for the next window (and the next start).
    fs::create_directories(home() / "takes/today");
    ASSERT_TRUE(waitUntil([&] { return first->recorder() != nullptr; }, 3s)) << "is the test sound server running?";
    first->ui()->actionRecord->trigger();
    ASSERT_TRUE(waitUntil([&] { return first->recordingPosition() >= 4410; }));
    first->ui()->actionRecord->trigger();
    first->saveFileNamed(q(home() / "takes/today/one.wav"), 0);
    ASSERT_TRUE(waitUntil([&] { return !first->isFileIOActive() && first->lastSavedFilePath().endsWith("one.wav"); }));
    ASSERT_TRUE(fs::exists(home() / "takes/today/one.wav"));
    EXPECT_EQ(QSettings(QStringLiteral("org.quon_recorder.Quon"), QStringLiteral("org.quon_recorder.Quon"))
                  .value(QVSaveLocation::kLastSaveFolderKey)
                  .toString(),
              q(home() / "takes/today"));
    auto second = newWindow();
    EXPECT_EQ(saveAsOf(*second).first, q(home() / "takes/today"));
    closeDialog(*second);

    // A window with a file of its own starts in that file's folder, and offers the file's name.
    fs::create_directories(home() / "elsewhere");
    first->saveFileNamed(q(home() / "elsewhere/two.aiff"), 1);
    ASSERT_TRUE(waitUntil([&] { return !first->isFileIOActive() && first->lastSavedFilePath().endsWith("two.aiff"); }));
    fs::remove_all(home() / "takes");
    const auto [ownFolder, ownName] = saveAsOf(*first);
    EXPECT_EQ(ownFolder, q(home() / "elsewhere"));
    EXPECT_EQ(ownName, QStringLiteral("two.aiff"));
    closeDialog(*first);

    // The last save's folder gone: the Music folder again.
    fs::remove_all(home() / "elsewhere");
    auto third = newWindow();
    EXPECT_EQ(saveAsOf(*third).first, tunes);
    closeDialog(*third);
}

TEST_F(SaveAs, ANewTakeIsOfferedUnderItsStartTimeWithTheChosenTypesExtension)
{
    const QRegularExpression pattern(QStringLiteral("^Recording (\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d)\\.wav$"));
    auto c = newWindow();
    // Nothing recorded yet: the time is now.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    auto [folder, name] = saveAsOf(*c);
    QRegularExpressionMatch match = pattern.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    const QDateTime offered = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    EXPECT_GE(offered, before.addMSecs(-before.time().msec()));
    EXPECT_LE(offered, QDateTime::currentDateTime());
    // Another type chosen: its extension.
    QFileDialog* dialog = c->fileDialog();
    ASSERT_NE(dialog, nullptr);
    const QString m4a = dialog->nameFilters().at(3);
    dialog->selectNameFilter(m4a);
    emit dialog->filterSelected(m4a);
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), name.chopped(3) + QStringLiteral("m4a"));
    closeDialog(*c);

    // A take recorded: the time it was begun, whenever Save As comes.
    ASSERT_TRUE(waitUntil([&] { return c->recorder() != nullptr; }, 3s)) << "is the test sound server running?";
    const QDateTime began = QDateTime::currentDateTime();
    c->ui()->actionRecord->trigger();
    ASSERT_TRUE(waitUntil([&] { return c->recordingPosition() >= 4410; }));
    c->ui()->actionRecord->trigger();
    snd::sleepMs(1100);
    std::tie(folder, name) = saveAsOf(*c);
    match = pattern.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    const QDateTime takeTime = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    EXPECT_EQ(takeTime.toSecsSinceEpoch(), QDateTime::fromSecsSinceEpoch(c->takeBeganAt()).toSecsSinceEpoch());
    EXPECT_LE(std::abs(takeTime.secsTo(began)), 1);
    closeDialog(*c);
}
