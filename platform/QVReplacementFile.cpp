#include "platform/QVReplacementFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int kMaxLinks = 40;
constexpr int kMaxNameTries = 100;

std::atomic<bool> unnamedAllowed{true};

// The hidden name beside the target, without its six-character suffix.
std::string hiddenPrefix(const std::string& folder, const std::string& target)
{
    return (folder == "/" ? std::string() : folder) + "/." + nameOf(target) + ".";
}

// Six letters or digits, different at each call.
std::string randomSuffix()
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the clock will do, since a name already taken is only retried.
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mixed = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                                   static_cast<unsigned long long>(::getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mixed);
            mixed >>= 8;
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kChars[b % (sizeof kChars - 1)];
    return suffix;
}

}  // namespace

std::string QVReplacementFile::resolveLinks(const std::string& path, int& error)
{
    error = 0;
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;  // a file, a folder, or nothing: where the chain ends
        if (hops == kMaxLinks)
            break;
        std::string destination(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t n = 0;
        while ((n = ::readlink(current.c_str(), destination.data(), destination.size())) >= 0 &&
               static_cast<size_t>(n) == destination.size())
            destination.resize(destination.size() * 2);  // the link changed while it was read
        if (n <= 0) {
            error = n < 0 ? errno : ENOENT;
            return std::string();
        }
        destination.resize(static_cast<size_t>(n));
        current = destination.front() == '/' ? destination : folderOf(current) + "/" + destination;
    }
    error = ELOOP;
    return std::string();
}

mode_t QVReplacementFile::newFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

void QVReplacementFile::setUnnamedFilesAllowed(bool allowed)
{
    unnamedAllowed.store(allowed);
}

QVReplacementFile::QVReplacementFile(const std::string& target)
{
    int error = 0;
    target_ = resolveLinks(target, error);
    if (target_.empty()) {
        target_ = target;
        fail(Step::Create, error);
        return;
    }
    folder_ = folderOf(target_);
    if (!(unnamedAllowed.load() && createUnnamed()) && !createNamed())
        return;
    struct stat existing {};
    ::fchmod(fd_, ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode());
}

bool QVReplacementFile::createUnnamed()
{
    // Refused where the filesystem cannot do it (EOPNOTSUPP; EISDIR or EINVAL from kernels and
    // filesystems that do not know the flag); any other failure the named file meets again and
    // reports.
    const int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A library opens the file by a name that only /proc gives it; so does the link at the commit.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(procPath.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = procPath;
    unnamed_ = true;
    return true;
}

bool QVReplacementFile::createNamed()
{
    path_ = hiddenPrefix(folder_, target_) + "XXXXXX";
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(Step::Create, errno);
        return false;
    }
    return true;
}

QVReplacementFile::~QVReplacementFile()
{
    discard();
}

void QVReplacementFile::fail(Step step, int error)
{
    failedStep_ = step;
    error_ = error != 0 ? error : EIO;
}

bool QVReplacementFile::commit()
{
    if (fd_ < 0)
        return false;
    if (::fsync(fd_) != 0) {
        fail(Step::Sync, errno);
        discard();
        return false;
    }
    if (unnamed_) {
        if (!linkUnnamed()) {
            discard();
            return false;
        }
        ::close(fd_);  // synced already: nothing of the data is left for the close to report
        fd_ = -1;
        path_.clear();  // the descriptor's entry names nothing of ours from now on
    } else {
        ::close(fd_);
        fd_ = -1;
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            fail(Step::Rename, errno);
            ::unlink(path_.c_str());
            return false;
        }
    }
    // The new name itself reaches the disk.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool QVReplacementFile::linkUnnamed()
{
    // No target: the file takes its name in one step, and never under any other.
    if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST) {
        fail(Step::Rename, errno);
        return false;
    }
    // A link never takes a name that is there already, so a hidden name another process holds
    // (or makes meanwhile) is only passed over.
    const std::string prefix = hiddenPrefix(folder_, target_);
    std::string hidden;
    int error = EEXIST;
    for (int tries = 0; tries < kMaxNameTries && error == EEXIST; ++tries) {
        hidden = prefix + randomSuffix();
        error = ::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error != 0) {
        fail(Step::Rename, error);
        return false;
    }
    // From the link to the rename the complete file has a hidden name as well: the one moment
    // in which a kill leaves something beside the target.
    const bool renamed = ::rename(hidden.c_str(), target_.c_str()) == 0;
    if (!renamed) {
        fail(Step::Rename, errno);
        ::unlink(hidden.c_str());
    }
    return renamed;
}

void QVReplacementFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (unnamed_)
            path_.clear();  // a file without a name goes with its descriptor
        else
            ::unlink(path_.c_str());
    }
}
