#include "platform/QVReplacementFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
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
    temp_ = (folder_ == "/" ? std::string() : folder_) + "/." + nameOf(target_) + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(Step::Create, errno);
        return;
    }
    struct stat existing {};
    ::fchmod(fd_, ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode());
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
    ::close(fd_);
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        fail(Step::Rename, errno);
        ::unlink(temp_.c_str());
        return false;
    }
    // The new name itself reaches the disk.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void QVReplacementFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
}
