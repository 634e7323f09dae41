#include "app/QVRecentFiles.h"

#include "platform/QVDispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kApplicationName = "Quon";
constexpr const char* kApplicationExec = "quon %u";
// A list larger than this is not read (desktops keep theirs far smaller).
constexpr off_t kLargestList = 64 * 1024 * 1024;

struct BookmarkFileDeleter {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct DateTimeDeleter {
    void operator()(GDateTime* t) const { g_date_time_unref(t); }
};
struct StrvDeleter {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using BookmarkFile = std::unique_ptr<GBookmarkFile, BookmarkFileDeleter>;
using GChars = std::unique_ptr<gchar, GFreeDeleter>;

enum class ReadResult { Read, Missing, Refused };

// Reads the list without following a link and only when it is a plain file: a link (to
// /dev/null, as some users keep it) or anything else is the user's to keep.
ReadResult readList(const QByteArray& path, std::string& contents)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Refused;
    struct stat st {};
    ReadResult result = ReadResult::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestList) {
        result = ReadResult::Refused;
    } else {
        contents.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != contents.size())
            result = ReadResult::Refused;  // changed under us; next time
    }
    ::close(fd);
    return result;
}

// Loads the list into bookmarks; Refused also for a list that is no bookmark file. An empty
// file holds nobody's entries: it is read as an empty list, like a missing one is.
ReadResult loadList(const QString& listPath, GBookmarkFile* bookmarks)
{
    std::string contents;
    const ReadResult result = readList(QFile::encodeName(listPath), contents);
    if (result != ReadResult::Read || contents.empty())
        return result;
    GError* error = nullptr;
    if (!g_bookmark_file_load_from_data(bookmarks, contents.data(), contents.size(), &error)) {
        g_error_free(error);
        return ReadResult::Refused;
    }
    return ReadResult::Read;
}

QVRecentFiles::Outcome writeList(const QString& listPath, GBookmarkFile* bookmarks)
{
    gsize length = 0;
    GError* error = nullptr;
    GChars data(g_bookmark_file_to_data(bookmarks, &length, &error));
    if (!data) {
        g_error_free(error);
        return QVRecentFiles::Outcome::WriteFailed;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(listPath).absolutePath());
    if (g_mkdir_with_parents(folder.constData(), 0700) != 0)
        return QVRecentFiles::Outcome::WriteFailed;
    // A new file beside the list, renamed over it: readers see the old list or the new one.
    // Private to the user, as the files it names are.
    if (!g_file_set_contents_full(QFile::encodeName(listPath).constData(), data.get(), static_cast<gssize>(length),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
        g_error_free(error);
        return QVRecentFiles::Outcome::WriteFailed;
    }
    return QVRecentFiles::Outcome::Recorded;
}

bool isPlainFile(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

QVRecentFiles::QVRecentFiles(QString listPath) : fixedListPath_(std::move(listPath)) {}

QVRecentFiles::~QVRecentFiles()
{
    waitForPendingUpdates();
}

QString QVRecentFiles::userListPath()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/recently-used.xbel");
}

QString QVRecentFiles::mimeTypeForPath(const QString& path)
{
    // The types the desktop entry announces, as the shared MIME database names them.
    static const std::pair<const char*, const char*> known[] = {
        {"wav", "audio/x-wav"},  {"aif", "audio/x-aiff"}, {"aiff", "audio/x-aiff"}, {"aifc", "audio/x-aiff"},
        {"caf", "audio/x-caf"},  {"m4a", "audio/mp4"},    {"m4r", "audio/x-m4r"},   {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},    {"aac", "audio/aac"},
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& [extension, type] : known) {
        if (suffix == QLatin1String(extension))
            return QString::fromLatin1(type);
    }
    const QMimeType guessed = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return guessed.isValid() ? guessed.name() : QStringLiteral("application/octet-stream");
}

QVRecentFiles::Outcome QVRecentFiles::recordFiles(const QString& listPath, const QStringList& paths)
{
    // Only files that are there: a load that found nothing leaves no entry behind.
    std::vector<std::pair<GChars, QByteArray>> entries;  // URI, MIME type
    for (const QString& path : paths) {
        const QByteArray local = QFile::encodeName(path);
        if (!isPlainFile(local))
            continue;
        GChars uri(g_filename_to_uri(local.constData(), nullptr, nullptr));
        if (uri)
            entries.emplace_back(std::move(uri), mimeTypeForPath(path).toUtf8());
    }
    if (entries.empty())
        return Outcome::NothingNew;

    BookmarkFile bookmarks(g_bookmark_file_new());
    if (loadList(listPath, bookmarks.get()) == ReadResult::Refused)
        return Outcome::Unreadable;

    std::unique_ptr<GDateTime, DateTimeDeleter> start(g_date_time_new_now_utc());
    GTimeSpan step = 0;
    for (const auto& [uri, mimeType] : entries) {
        // The files of one batch a microsecond apart, in the order they were used: the newest
        // is the last, as Open Recent lists them.
        std::unique_ptr<GDateTime, DateTimeDeleter> now(g_date_time_add(start.get(), step++));
        const bool isNew = !g_bookmark_file_has_item(bookmarks.get(), uri.get());
        g_bookmark_file_set_mime_type(bookmarks.get(), uri.get(), mimeType.constData());
        if (isNew)
            g_bookmark_file_set_added_date_time(bookmarks.get(), uri.get(), now.get());
        guint used = 0;
        if (!g_bookmark_file_get_application_info(bookmarks.get(), uri.get(), kApplicationName, nullptr, &used,
                                                  nullptr, nullptr))
            used = 0;
        g_bookmark_file_set_application_info(bookmarks.get(), uri.get(), kApplicationName, kApplicationExec,
                                             static_cast<int>(used + 1), now.get(), nullptr);
        g_bookmark_file_set_modified_date_time(bookmarks.get(), uri.get(), now.get());
        g_bookmark_file_set_visited_date_time(bookmarks.get(), uri.get(), now.get());
    }

    return writeList(listPath, bookmarks.get());
}

QStringList QVRecentFiles::applicationFilesIn(const QString& listPath, int limit)
{
    BookmarkFile bookmarks(g_bookmark_file_new());
    if (loadList(listPath, bookmarks.get()) != ReadResult::Read)
        return {};
    struct Entry {
        QString path;
        gint64 usedAt;  // when Quon last used it, in microseconds
    };
    std::vector<Entry> entries;
    gsize count = 0;
    std::unique_ptr<gchar*, StrvDeleter> uris(g_bookmark_file_get_uris(bookmarks.get(), &count));
    for (gsize i = 0; i < count; ++i) {
        const gchar* uri = uris.get()[i];
        GDateTime* stamp = nullptr;  // owned by the list
        if (!g_bookmark_file_get_application_info(bookmarks.get(), uri, kApplicationName, nullptr, nullptr, &stamp,
                                                  nullptr))
            continue;
        GChars local(g_filename_from_uri(uri, nullptr, nullptr));
        if (!local || !isPlainFile(QByteArray(local.get())))
            continue;
        entries.push_back({QFile::decodeName(local.get()), stamp ? g_date_time_to_unix(stamp) * 1000000 + g_date_time_get_microsecond(stamp) : 0});
    }
    // Newest first; of two used at the same moment, the one later in the list.
    std::reverse(entries.begin(), entries.end());
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.usedAt > b.usedAt; });
    QStringList paths;
    for (auto it = entries.begin(); it != entries.end() && paths.size() < limit; ++it)
        paths << it->path;
    return paths;
}

QVRecentFiles::Outcome QVRecentFiles::forgetApplicationFilesIn(const QString& listPath)
{
    BookmarkFile bookmarks(g_bookmark_file_new());
    switch (loadList(listPath, bookmarks.get())) {
    case ReadResult::Refused:
        return Outcome::Unreadable;
    case ReadResult::Missing:
        return Outcome::NothingNew;
    case ReadResult::Read:
        break;
    }
    gsize count = 0;
    std::unique_ptr<gchar*, StrvDeleter> uris(g_bookmark_file_get_uris(bookmarks.get(), &count));
    bool changed = false;
    for (gsize i = 0; i < count; ++i) {
        const gchar* uri = uris.get()[i];
        if (!g_bookmark_file_has_application(bookmarks.get(), uri, kApplicationName, nullptr))
            continue;
        g_bookmark_file_remove_application(bookmarks.get(), uri, kApplicationName, nullptr);
        gsize others = 0;
        std::unique_ptr<gchar*, StrvDeleter> left(g_bookmark_file_get_applications(bookmarks.get(), uri, &others, nullptr));
        if (others == 0)
            g_bookmark_file_remove_item(bookmarks.get(), uri, nullptr);
        changed = true;
    }
    return changed ? writeList(listPath, bookmarks.get()) : Outcome::NothingNew;
}

QString QVRecentFiles::currentListPath() const
{
    // The user's list is looked up on the main thread: the environment is read where it may
    // also be changed.
    return fixedListPath_.isEmpty() ? userListPath() : fixedListPath_;
}

std::shared_ptr<QVDispatchQueue> QVRecentFiles::ensureQueue()
{
    // With lock_ held.
    if (!queue_)
        queue_ = QVDispatchQueue::createSerial("recent-files");
    return queue_;
}

QStringList QVRecentFiles::applicationFiles(int limit)
{
    // After the updates queued so far, on the same queue: the list is never read half-way
    // through one of them.
    const QString listPath = currentListPath();
    std::shared_ptr<QVDispatchQueue> queue;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue = ensureQueue();
    }
    QStringList files;
    if (queue)
        queue->sync([&] { files = applicationFilesIn(listPath, limit); });
    else
        files = applicationFilesIn(listPath, limit);
    return files;
}

QVRecentFiles::Outcome QVRecentFiles::forgetApplicationFiles()
{
    const QString listPath = currentListPath();
    std::shared_ptr<QVDispatchQueue> queue;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue = ensureQueue();
    }
    Outcome outcome = Outcome::NothingNew;
    if (queue)
        queue->sync([&] { outcome = forgetApplicationFilesIn(listPath); });
    else
        outcome = forgetApplicationFilesIn(listPath);
    return outcome;
}

void QVRecentFiles::addFile(const QString& path)
{
    std::lock_guard<std::mutex> hold(lock_);
    pending_ << path;
    pendingListPath_ = currentListPath();
    if (scheduled_)
        return;
    if (!ensureQueue())
        return;
    scheduled_ = true;
    queue_->async([this] { runPending(); });
}

void QVRecentFiles::runPending()
{
    QStringList batch;
    QString listPath;
    {
        std::lock_guard<std::mutex> hold(lock_);
        batch.swap(pending_);
        listPath = pendingListPath_;
        scheduled_ = false;
    }
    const Outcome outcome = recordFiles(listPath, batch);
    std::lock_guard<std::mutex> hold(lock_);
    lastOutcome_ = outcome;
}

void QVRecentFiles::waitForPendingUpdates()
{
    std::shared_ptr<QVDispatchQueue> queue;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue = queue_;
    }
    if (queue)
        queue->sync([] {});
}

QVRecentFiles::Outcome QVRecentFiles::lastOutcome() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lastOutcome_;
}
