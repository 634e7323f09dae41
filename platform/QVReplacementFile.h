#pragma once
// A file that replaces another only once it is complete: created exclusively beside the target
// (a hidden name that no other process can take), renamed over the target after a successful
// sync, removed otherwise. The target, if any, stays as it was until the rename.
//
// One thread at a time; the object may move between threads (made on one, committed on another).

#include <string>

#include <sys/types.h>

class QVReplacementFile {
public:
    // The step of the last failure.
    enum class Step { None, Create, Sync, Rename };

    // Creates the new file for target. It takes the permission bits of the file it replaces,
    // or those a new file gets from the process's umask.
    explicit QVReplacementFile(const std::string& target);
    // Discards the new file unless it was committed.
    ~QVReplacementFile();
    QVReplacementFile(const QVReplacementFile&) = delete;
    QVReplacementFile& operator=(const QVReplacementFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The new file's descriptor while it is open, else -1.
    int fd() const { return fd_; }
    // Where the new file can be opened by name while it is open (to write it through a library
    // that takes a path).
    const std::string& path() const { return temp_; }
    // The file that the commit replaces.
    const std::string& target() const { return target_; }
    // The failed step and its errno (Step::None and 0 while nothing failed).
    Step failedStep() const { return failedStep_; }
    int error() const { return error_; }

    // Syncs the data, renames the new file over the target and syncs the folder. False, with the
    // new file removed, when a step failed.
    bool commit();
    // Closes and removes the new file (nothing once committed or discarded).
    void discard();

    // The permission bits a new file gets from the process's umask (read without changing it).
    static mode_t newFileMode();

private:
    void fail(Step step, int error);

    std::string target_;
    std::string folder_;
    std::string temp_;
    int fd_ = -1;
    Step failedStep_ = Step::None;
    int error_ = 0;
};
