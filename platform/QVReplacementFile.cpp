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

}  // namespace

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

QVReplacementFile::QVReplacementFile(const std::string& target) : target_(target)
{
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
