// File ▸ Open Recent in a real recorder window of the application delegate (offscreen, private
// sound server), on a list of recently used files of the test's own (XDG_DATA_HOME): Quon's
// files newest first, a deleted one left out, another Quon's entry there at the next opening of
// the menu, and Clear Menu taking Quon off its entries only.

#include "app/DovanAppDelegate.h"
#include "app/QVRecentFiles.h"
#include "app/QVRecentFilesMenu.h"
#include "recorder/DWRecorderWindowController.h"
#include "views/QVRecorderWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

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

std::vector<QVRecorderWindow*> shownWindows()
{
    std::vector<QVRecorderWindow*> shown;
    for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows())
        if (w->isVisible())
            shown.push_back(w);
    return shown;
}

QString q(const fs::path& p)
{
    return QFile::decodeName(p.c_str());
}

std::string uriOf(const fs::path& p)
{
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s = uri != nullptr ? uri : "";
    g_free(uri);
    return s;
}

// Who uses each entry of the list, as GLib reads it: uri -> applications.
std::map<std::string, std::set<std::string>> usersOf(const fs::path& list)
{
    std::map<std::string, std::set<std::string>> users;
    GBookmarkFile* file = g_bookmark_file_new();
    if (g_bookmark_file_load_from_file(file, list.c_str(), nullptr)) {
        gsize n = 0;
        gchar** uris = g_bookmark_file_get_uris(file, &n);
        for (gsize i = 0; i < n; ++i) {
            gsize k = 0;
            gchar** apps = g_bookmark_file_get_applications(file, uris[i], &k, nullptr);
            auto& set = users[uris[i]];
            for (gsize j = 0; j < k; ++j)
                set.insert(apps[j]);
            g_strfreev(apps);
        }
        g_strfreev(uris);
    }
    g_bookmark_file_free(file);
    return users;
}

class RecentMenu : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
        std::string pattern = (fs::temp_directory_path() / "quon-recent-menu.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        const char* old = std::getenv("XDG_DATA_HOME");
        savedDataHome = old != nullptr ? old : "";
        ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
        list = dir / "share" / "recently-used.xbel";
        delegate = std::make_unique<DovanAppDelegate>();
        delegate->setQuitHandler([] {});
    }
    void TearDown() override
    {
        for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows()) {
            if (auto* c = dynamic_cast<DWRecorderWindowController*>(w->delegate()))
                c->setDocumentEdited(false);
            w->close();
        }
        EXPECT_TRUE(waitUntil([] { return shownWindows().empty(); }));
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        fs::remove_all(dir);
    }
    // The window's Open Recent menu, opened (and closed again) as a user opens it.
    QVRecentFilesMenu* openedMenu(QVRecorderWindow* window)
    {
        auto* menu = window->findChild<QVRecentFilesMenu*>(QStringLiteral("menuOpenRecent"));
        if (menu == nullptr)
            return nullptr;
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        waitUntil([&] { return menu->isVisible(); }, 2000);
        menu->hide();
        return menu;
    }
    // The menu's files (their paths) in order, and whether Clear Menu may be used.
    static QStringList filesIn(QVRecentFilesMenu* menu)
    {
        QStringList files;
        for (QAction* a : menu->actions())
            if (a->data().isValid())
                files << a->data().toString();
        return files;
    }
    void writeSound(const fs::path& p) { std::ofstream(p) << "RIFF"; }

    fs::path dir, list;
    std::string savedDataHome;
    std::unique_ptr<DovanAppDelegate> delegate;
};

}  // namespace

TEST_F(RecentMenu, ListsQuonsFilesNewestFirstFollowsOtherQuonsAndClearsOnlyQuonsEntries)
{
    const fs::path a = dir / "a.wav", b = dir / "b & c.wav", shared = dir / "shared.wav", notes = dir / "notes.txt";
    const fs::path fromOther = dir / "from other quon.wav";
    for (const fs::path& p : {a, b, shared, fromOther})
        writeSound(p);
    std::ofstream(notes) << "text";
    // Another program's list: its own text file, and shared.wav, which Quon uses as well.
    {
        fs::create_directories(list.parent_path());
        GBookmarkFile* other = g_bookmark_file_new();
        for (const fs::path& p : {notes, shared}) {
            g_bookmark_file_set_mime_type(other, uriOf(p).c_str(), "text/plain");
            g_bookmark_file_add_application(other, uriOf(p).c_str(), "gedit", "gedit %u");
        }
        ASSERT_TRUE(g_bookmark_file_to_file(other, list.c_str(), nullptr));
        g_bookmark_file_free(other);
    }
    delegate->noteRecentFile(q(shared));
    delegate->recentFiles()->waitForPendingUpdates();

    // Two files opened, one after the other.
    delegate->applicationOpenFiles(qApp, {q(a)});
    delegate->applicationOpenFiles(qApp, {q(b)});
    ASSERT_TRUE(waitUntil([] { return shownWindows().size() == 2; }));
    QVRecorderWindow* window = shownWindows().front();
    QVRecentFilesMenu* menu = openedMenu(window);
    ASSERT_NE(menu, nullptr) << "File ▸ Open Recent is in every window's menu bar";
    EXPECT_EQ(filesIn(menu), (QStringList{q(b), q(a), q(shared)}));
    // Its place: right after Open; the '&' of a name is no shortcut mark.
    auto* fileMenu = window->findChild<QMenu*>(QStringLiteral("menuFile"));
    ASSERT_NE(fileMenu, nullptr);
    const QList<QAction*> fileItems = fileMenu->actions();
    const qsizetype openAt = fileItems.indexOf(window->findChild<QAction*>(QStringLiteral("actionOpen")));
    ASSERT_GE(openAt, 0);
    EXPECT_EQ(fileItems.value(openAt + 1), menu->menuAction());
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("b && c.wav"));
    EXPECT_EQ(menu->actions().last()->text().remove(QLatin1Char('&')), QStringLiteral("Clear Menu"));
    EXPECT_TRUE(menu->clearAction()->isEnabled());

    // A file deleted since is left out.
    fs::remove(a);
    EXPECT_EQ(filesIn(openedMenu(window)), (QStringList{q(b), q(shared)}));

    // Another Quon adds a file: it is there the next time the menu opens.
    QVRecentFiles otherQuon(QVRecentFiles::userListPath());
    otherQuon.addFile(q(fromOther));
    otherQuon.waitForPendingUpdates();
    menu = openedMenu(window);
    EXPECT_EQ(filesIn(menu), (QStringList{q(fromOther), q(b), q(shared)}));

    // Choosing an entry opens it in a window of its own.
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(waitUntil([] { return shownWindows().size() == 3; }));

    // Clear Menu: Quon's entries go, the other program's stay whole (shared.wav for gedit only).
    menu->clearAction()->trigger();
    const auto users = usersOf(list);
    EXPECT_EQ(users, (std::map<std::string, std::set<std::string>>{{uriOf(notes), {"gedit"}},
                                                                  {uriOf(shared), {"gedit"}}}));
    menu = openedMenu(window);
    EXPECT_TRUE(filesIn(menu).isEmpty());
    EXPECT_FALSE(menu->clearAction()->isEnabled());
    // Another window's menu says the same.
    EXPECT_TRUE(filesIn(openedMenu(shownWindows().back())).isEmpty());
}
