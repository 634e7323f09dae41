#include "storage/QVTakeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kInfoName = "info";
constexpr const char* kInfoNewName = "info.new";
constexpr const char* kFolderPrefix = "take-";

// Makes every missing level of an absolute path, each new one 0700. False when a level cannot
// be made or is not a directory.
bool makeDirectories(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string level = path.substr(0, i);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the info file and renames it into place; its descriptor stays open for
// QVTakeFolder::syncSetup, which makes it durable. -1 on failure.
int writeInfo(int dirFd, int64_t startedAt)
{
    const int fd = ::openat(dirFd, kInfoNewName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    char text[32];
    const int len = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(startedAt));
    if (::write(fd, text, static_cast<size_t>(len)) != len || ::renameat(dirFd, kInfoNewName, dirFd, kInfoName) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The info file's time; false when the folder has none (it is still being set up, or its
// creator died before it was).
bool readInfo(int dirFd, int64_t& startedAt)
{
    const int fd = ::openat(dirFd, kInfoName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    startedAt = got > 0 ? std::strtoll(text, nullptr, 10) : 0;
    // A crash before the file's contents reached the disk can leave it empty: the folder's
    // own time stands in.
    struct stat st;
    if (got <= 0 && ::fstat(dirFd, &st) == 0)
        startedAt = static_cast<int64_t>(st.st_mtime);
    return true;
}

}  // namespace

std::string QVTakeFolder::takesDirectory()
{
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/quon/takes";
    if (!makeDirectories(dir))
        return {};
    return dir + "/";
}

QVTakeFolder::QVTakeFolder(std::string path, int dirFd, int64_t startedAt)
    : path_(std::move(path)), dirFd_(dirFd), startedAt_(startedAt)
{
}

std::unique_ptr<QVTakeFolder> QVTakeFolder::create()
{
    std::unique_ptr<QVTakeFolder> folder;
    try {
        const std::string dir = takesDirectory();
        if (dir.empty())
            return nullptr;
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Everything that allocates comes first: from mkdtemp on, nothing may throw.
        folder.reset(new QVTakeFolder(dir + kFolderPrefix + "XXXXXX/", -1, now));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::string& path = folder->path_;
    path.pop_back();  // the template ends in XXXXXX; capacity for the '/' stays
    if (!::mkdtemp(path.data()))
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Blocking: a scan in another process may hold the new folder's lock for a moment, and
    // lets go of it as soon as it sees the folder has no info file yet.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        if (fd >= 0)
            ::close(fd);
        ::rmdir(path.c_str());
        return nullptr;
    }
    path.push_back('/');
    folder->dirFd_ = fd;
    folder->infoFd_ = writeInfo(fd, folder->startedAt_);
    if (folder->infoFd_ < 0) {
        folder->removeAll();
        return nullptr;
    }
    return folder;
}

std::unique_ptr<QVTakeFolder> QVTakeFolder::claim(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int64_t startedAt = 0;
    // A folder removed after it was opened has no links left; one without an info file is
    // still being set up by its creator (or was never finished): both are left alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 || st.st_uid != ::getuid() ||
        !readInfo(fd, startedAt)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<QVTakeFolder>(new QVTakeFolder(path + "/", fd, startedAt));
}

std::vector<std::unique_ptr<QVTakeFolder>> QVTakeFolder::claimUnowned()
{
    std::vector<std::unique_ptr<QVTakeFolder>> found;
    try {
        const std::string dir = takesDirectory();
        if (dir.empty())
            return found;
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return found;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, kFolderPrefix, std::strlen(kFolderPrefix)) == 0)
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
        for (const std::string& name : names)
            if (auto folder = claim(dir + name))
                found.push_back(std::move(folder));
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a->startedAt_ != b->startedAt_ ? a->startedAt_ < b->startedAt_ : a->path_ < b->path_;
        });
    } catch (const std::bad_alloc&) {
    }
    return found;
}

QVTakeFolder::~QVTakeFolder()
{
    if (infoFd_ >= 0)
        ::close(infoFd_);
    if (dirFd_ >= 0)
        ::close(dirFd_);
}

bool QVTakeFolder::syncSetup()
{
    if (infoFd_ < 0 || dirFd_ < 0)
        return true;
    if (::fdatasync(infoFd_) != 0 || ::fsync(dirFd_) != 0)
        return false;
    ::close(infoFd_);
    infoFd_ = -1;
    return true;
}

const std::string& QVTakeFolder::path() const
{
    return path_;
}

int64_t QVTakeFolder::startedAt() const
{
    return startedAt_;
}

void QVTakeFolder::removeAll()
{
    if (dirFd_ < 0)
        return;
    // Everything in the folder is ours: the files this class and the buffer made. The usual
    // ones go first, by name, which needs no memory.
    // (An entry that is an empty folder goes too: a damaged take may hold one where a file
    // should be.)
    const auto remove = [this](const char* name) {
        if (::unlinkat(dirFd_, name, 0) != 0 && (errno == EISDIR || errno == EPERM))
            ::unlinkat(dirFd_, name, AT_REMOVEDIR);
    };
    for (const char* name : {kAudioName, kJournalName, kInfoName, kInfoNewName})
        remove(name);
    const int listFd = ::dup(dirFd_);
    if (listFd >= 0) {
        if (DIR* d = ::fdopendir(listFd)) {
            std::vector<std::string> names;
            try {
                while (const dirent* e = ::readdir(d))
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        names.emplace_back(e->d_name);
            } catch (const std::bad_alloc&) {
            }
            ::closedir(d);
            for (const std::string& name : names)
                remove(name.c_str());
        } else {
            ::close(listFd);
        }
    }
    ::rmdir(path_.c_str());  // the trailing '/' is fine for a directory
    if (infoFd_ >= 0)
        ::close(infoFd_);
    infoFd_ = -1;
    ::close(dirFd_);
    dirFd_ = -1;
}
