// The recently used files, read back with GLib as the desktop's other programs read them: the
// entries Quon adds, the other programs' entries it keeps, and the lists it leaves alone.

#include "app/QVRecentFiles.h"

#include <QDir>
#include <QFile>

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One folder per test, gone afterwards.
class Folder {
public:
    Folder()
    {
        // mkdtemp replaces the X's inside pattern itself, so after the call pattern holds the name
        // of the folder made; if it fails, path is empty.
        std::string pattern = (fs::temp_directory_path() / "quon-recent.XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// Decodes the path's bytes as Qt does for file names, so that a name with "ü" reaches
// QVRecentFiles intact.
QString q(const fs::path& p)
{
    return QFile::decodeName(p.c_str());
}

// The key under which a list holds a file: "b c#1 ü.aiff" ends as "b%20c%231%20%C3%BC.aiff". GLib
// wants an absolute path and gives null for others, which becomes an empty string here.
std::string uriOf(const fs::path& p)
{
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s = uri != nullptr ? uri : "";
    g_free(uri);
    return s;
}

// A file that does not exist reads as an empty string, which the comparisons of the unused link
// target rely on.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four bytes are enough: the tests need a file that exists, and its type is expected from the
// extension, not the content.
void touch(const fs::path& p)
{
    std::ofstream(p) << "RIFF";
}

// A list parsed by GLib itself, so the checks do not depend on Quon's own reading of the format.
// It owns the GBookmarkFile; when loading fails, loaded is false and message keeps GLib's reason
// after the GError is freed.
struct Bookmarks {
    explicit Bookmarks(const fs::path& list)
    {
        GError* error = nullptr;
        if (!g_bookmark_file_load_from_file(file, list.c_str(), &error)) {
            loaded = false;
            message = error->message;
            g_error_free(error);
        }
    }
    ~Bookmarks() { g_bookmark_file_free(file); }
    std::string mimeType(const std::string& uri) const
    {
        gchar* m = g_bookmark_file_get_mime_type(file, uri.c_str(), nullptr);
        std::string s = m != nullptr ? m : "";
        g_free(m);
        return s;
    }
    struct App {
        std::string exec;
        unsigned count = 0;
        gint64 stamp = 0;
    };
    // Gives one program's record within an entry, or nullopt if that program never registered the
    // file. The command is copied before it is freed; the time still belongs to the bookmark file
    // and must not be released here.
    std::optional<App> app(const std::string& uri, const char* name) const
    {
        gchar* exec = nullptr;
        unsigned count = 0;
        GDateTime* stamp = nullptr;
        if (!g_bookmark_file_get_application_info(file, uri.c_str(), name, &exec, &count, &stamp, nullptr))
            return std::nullopt;
        App a{exec, count, g_date_time_to_unix(stamp)};
        g_free(exec);
        return a;
    }
    // Takes any of GLib's three time getters, as they share one signature. A missing time becomes
    // -1, which lies before every time the tests expect and so fails their checks.
    gint64 time(const std::string& uri, GDateTime* (*get)(GBookmarkFile*, const char*, GError**)) const
    {
        GDateTime* t = get(file, uri.c_str(), nullptr);
        return t != nullptr ? g_date_time_to_unix(t) : -1;
    }

    GBookmarkFile* file = g_bookmark_file_new();
    bool loaded = true;
    std::string message;
};

constexpr gint64 kLongAgo = 1704164645;  // 2024-01-02T03:04:05Z

// Another program's list: a text file of its own, and a.wav, which it used before Quon did.
void writeOtherProgramsList(const fs::path& list, const fs::path& notes, const fs::path& shared)
{
    GBookmarkFile* other = g_bookmark_file_new();
    GDateTime* then = g_date_time_new_from_unix_utc(kLongAgo);
    // Both entries carry a gedit record with count 3 and the old time, so a later change to either
    // by Quon would show.
    for (const fs::path& p : {notes, shared}) {
        const std::string uri = uriOf(p);
        g_bookmark_file_set_mime_type(other, uri.c_str(), p == notes ? "text/plain" : "audio/x-wav");
        g_bookmark_file_set_application_info(other, uri.c_str(), "gedit", "gedit %u", 3, then, nullptr);
        g_bookmark_file_set_added_date_time(other, uri.c_str(), then);
        g_bookmark_file_set_modified_date_time(other, uri.c_str(), then);
        g_bookmark_file_set_visited_date_time(other, uri.c_str(), then);
    }
    // Title, group and private flag are details Quon has no use for when it adds a file; they are
    // set here so the test can tell whether rewriting the list drops them.
    g_bookmark_file_set_title(other, uriOf(notes).c_str(), "Notes");
    g_bookmark_file_add_group(other, uriOf(notes).c_str(), "Editors");
    g_bookmark_file_set_is_private(other, uriOf(notes).c_str(), TRUE);
    ASSERT_TRUE(g_bookmark_file_to_file(other, list.c_str(), nullptr));
    g_date_time_unref(then);
    g_bookmark_file_free(other);
}

// Runs the same three additions from three starting points: no folder for the list, a list of zero
// bytes, and a list another program wrote. An empty file counts as a list with no entries, unlike
// the damaged ones in the next test.
TEST(RecentFiles, EachFileIsAddedWithItsTypeProgramAndTimesAndOtherEntriesStay)
{
    enum class Start { MissingFolder, EmptyList, OtherProgramsList };
    for (Start start : {Start::MissingFolder, Start::EmptyList, Start::OtherProgramsList}) {
        SCOPED_TRACE(static_cast<int>(start));
        Folder dir;
        const fs::path a = dir.path / "a.wav";
        const fs::path odd = dir.path / "b c#1 ü.aiff";  // escaped in the URI
        const fs::path notes = dir.path / "notes.txt";
        touch(a);
        touch(odd);
        touch(notes);
        // With "share/new" two levels of folders are missing, so creating just the last one would
        // not be enough.
        const fs::path list = dir.path / (start == Start::MissingFolder ? "share/new" : "share") / "recently-used.xbel";
        if (start != Start::MissingFolder)
            fs::create_directories(list.parent_path());
        if (start == Start::EmptyList)
            std::ofstream{list};
        if (start == Start::OtherProgramsList)
            writeOtherProgramsList(list, notes, a);

        // Whole seconds, rounded down, so a stamp cut to the second still passes: a start at 100.9
        // gives 100. The end gets one second more, so a stamp rounded up passes as well.
        const gint64 before = g_get_real_time() / G_USEC_PER_SEC;
        {
            QVRecentFiles recent(q(list));
            recent.addFile(q(a));
            recent.addFile(q(odd));
            recent.addFile(q(a));  // again: one entry, used twice
            // The additions may still be pending when addFile returns, so the test waits before it
            // asks for the outcome and reads the list.
            recent.waitForPendingUpdates();
            EXPECT_EQ(recent.lastOutcome(), QVRecentFiles::Outcome::Recorded);
        }
        const gint64 after = g_get_real_time() / G_USEC_PER_SEC + 1;

        Bookmarks read(list);
        ASSERT_TRUE(read.loaded) << read.message;
        const bool shared = start == Start::OtherProgramsList;
        // Two entries for a.wav and the odd name, although a.wav was added twice; notes.txt makes
        // the third in the other program's list.
        EXPECT_EQ(g_bookmark_file_get_size(read.file), shared ? 3 : 2);
        struct Want {
            fs::path path;
            const char* mime;
            unsigned count;
        };
        // The count is Quon's own: a.wav has 2 even in the shared list, where gedit's record of
        // the same file says 3.
        for (const Want& w : {Want{a, "audio/x-wav", 2}, Want{odd, "audio/x-aiff", 1}}) {
            SCOPED_TRACE(w.path.filename().string());
            const std::string uri = uriOf(w.path);
            ASSERT_TRUE(g_bookmark_file_has_item(read.file, uri.c_str()));
            // Turning the URI back must give the very path, which shows that the escapes lose
            // nothing.
            gchar* back = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
            EXPECT_STREQ(back, w.path.c_str());
            g_free(back);
            EXPECT_EQ(read.mimeType(uri), w.mime);
            const std::optional<Bookmarks::App> quon = read.app(uri, "Quon");
            ASSERT_TRUE(quon.has_value());
            EXPECT_EQ(quon->exec, "quon " + uri);  // "quon %u" with the URI put in
            EXPECT_EQ(quon->count, w.count);
            EXPECT_GE(quon->stamp, before);
            EXPECT_LE(quon->stamp, after);
            // Only a.wav in the shared list was there before, so its time stays 1704164645; every
            // other entry must have been added between before and after.
            const gint64 added = read.time(uri, g_bookmark_file_get_added_date_time);
            if (shared && w.path == a)
                EXPECT_EQ(added, kLongAgo) << "an entry that was there keeps its time of adding";
            else
                EXPECT_TRUE(added >= before && added <= after) << added;
            // Unlike the time of adding, these two move to the present on each use, for the shared
            // entry too.
            for (auto get : {g_bookmark_file_get_modified_date_time, g_bookmark_file_get_visited_date_time}) {
                const gint64 t = read.time(uri, get);
                EXPECT_TRUE(t >= before && t <= after) << t;
                EXPECT_GE(t, added);
            }
        }
        if (shared) {
            // The other program's entries, and its part of the shared one, as it wrote them.
            const std::string notesUri = uriOf(notes);
            ASSERT_TRUE(g_bookmark_file_has_item(read.file, notesUri.c_str()));
            gchar* title = g_bookmark_file_get_title(read.file, notesUri.c_str(), nullptr);
            EXPECT_STREQ(title, "Notes");
            g_free(title);
            EXPECT_EQ(read.mimeType(notesUri), "text/plain");
            EXPECT_TRUE(g_bookmark_file_has_group(read.file, notesUri.c_str(), "Editors", nullptr));
            EXPECT_TRUE(g_bookmark_file_get_is_private(read.file, notesUri.c_str(), nullptr));
            // Quon was never given notes.txt, so it must not have registered itself there while
            // rewriting the list.
            EXPECT_FALSE(read.app(notesUri, "Quon").has_value());
            for (const fs::path& p : {notes, a}) {
                const std::optional<Bookmarks::App> gedit = read.app(uriOf(p), "gedit");
                ASSERT_TRUE(gedit.has_value()) << p;
                EXPECT_EQ(gedit->count, 3u);
                EXPECT_EQ(gedit->stamp, kLongAgo);
            }
        }
        // The list of what the user opened is the user's alone.
        struct stat st {};
        ASSERT_EQ(::stat(list.c_str(), &st), 0);
        // The mask drops the file type and leaves the permissions. The empty list was created with
        // the default mode, usually wider than 0600, so there the update has to narrow it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(RecentFiles, AListThatIsNoBookmarkFileIsLeftAsItIs)
{
    enum class Kind { Corrupt, TruncatedXml, LinkToAList, Folder_ };
    for (Kind kind : {Kind::Corrupt, Kind::TruncatedXml, Kind::LinkToAList, Kind::Folder_}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Folder dir;
        const fs::path a = dir.path / "a.wav";
        touch(a);
        const fs::path list = dir.path / "recently-used.xbel";
        const fs::path target = dir.path / "elsewhere.xbel";
        switch (kind) {
        case Kind::Corrupt: {
            // The bytes begin with a zero, so the length is passed along: built from the pointer
            // alone the string would be empty, and an empty list is accepted.
            static const char garbage[] = "\x00\xff<xbel\x01 not xml";
            std::ofstream(list, std::ios::binary) << std::string(garbage, sizeof garbage - 1);
            break;
        }
        case Kind::TruncatedXml:
            std::ofstream(list) << "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"><bookmark href=\"file:///x\" added=";
            break;
        case Kind::LinkToAList:
            // Some users point the list elsewhere (or at /dev/null) to keep it as it is.
            std::ofstream(target) << "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\"></xbel>\n";
            // The target is a valid list, so the refusal can only come from the link itself.
            fs::create_symlink(target, list);
            break;
        case Kind::Folder_:
            fs::create_directory(list);
            break;
        }
        const std::string listBefore = kind == Kind::Folder_ ? "" : readAll(list);
        const std::string targetBefore = readAll(target);

        // The file to add exists, so the outcome is due to the list and not to a missing file.
        EXPECT_EQ(QVRecentFiles::recordFiles(q(list), {q(a)}), QVRecentFiles::Outcome::Unreadable);
        EXPECT_EQ(readAll(target), targetBefore);
        // An update that wrote a new file and renamed it over the list would replace the link by a
        // plain file, which comparing the contents alone could miss.
        if (kind == Kind::LinkToAList)
            EXPECT_TRUE(fs::is_symlink(list));
        else if (kind == Kind::Folder_)
            EXPECT_TRUE(fs::is_directory(list));
        else
            EXPECT_EQ(readAll(list), listBefore);
        // Nothing was left behind beside it either (no temporary file).
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path))
            ++entries;
        // The audio file and the list make two; the link's target is the third.
        EXPECT_EQ(entries, kind == Kind::LinkToAList ? 3u : 2u);
    }
}

// A path that is missing and a folder named like an audio file are both passed over. With nothing
// left to add, the list is not even created.
TEST(RecentFiles, FilesThatAreNotThereAddNothing)
{
    Folder dir;
    const fs::path list = dir.path / "recently-used.xbel";
    fs::create_directory(dir.path / "folder.wav");
    EXPECT_EQ(QVRecentFiles::recordFiles(q(list), {q(dir.path / "gone.wav"), q(dir.path / "folder.wav")}),
              QVRecentFiles::Outcome::NothingNew);
    EXPECT_FALSE(fs::exists(list));
}

// The paths need not exist, since only the name is looked at. Case does not matter, and a name
// without an extension gets the general binary type.
TEST(RecentFiles, TheTypeComesFromTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/m/a.wav", "audio/x-wav"}, {"/m/A.WAV", "audio/x-wav"}, {"/m/a.aif", "audio/x-aiff"},
        {"/m/a.caf", "audio/x-caf"}, {"/m/a.m4a", "audio/mp4"},   {"/m/a.mp3", "audio/mpeg"},
        {"/m/a.flac", "audio/flac"}, {"/m/no-extension", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(QVRecentFiles::mimeTypeForPath(QString::fromUtf8(path)).toStdString(), type) << path;
}

TEST(RecentFiles, TheUsersListFollowsXdgDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(QVRecentFiles::userListPath(), QStringLiteral("/srv/data/recently-used.xbel"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(QVRecentFiles::userListPath(), QDir::homePath() + QStringLiteral("/.local/share/recently-used.xbel"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(QVRecentFiles::userListPath(), QDir::homePath() + QStringLiteral("/.local/share/recently-used.xbel"));
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (old != nullptr)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
