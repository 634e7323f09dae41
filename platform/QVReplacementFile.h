#pragma once
// A file that replaces another only once it is complete. Where the target's filesystem can
// make a file without a name (O_TMPFILE: ext4, tmpfs, xfs, btrfs, ...), the new file has none
// until the commit links it into the folder and puts it over the target, so a kill, a crash or
// a power loss at any moment before leaves nothing beside the target. Elsewhere (or without
// /proc) it is created exclusively under a hidden name beside the target that no other process
// can take, renamed over the target after a successful sync and removed on every other path.
// The target, if any, stays as it was until the commit puts the new file in its place.
//
// One thread at a time; the object may move between threads (made on one, committed on another).

#include <string>

#include <sys/types.h>

class QVReplacementFile {
public:
    // The step of the last failure. Rename: putting the new file in the target's place (for a
    // file without a name, its link into the folder as well).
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
    // that takes a path): the hidden file's path, or for a file without a name the descriptor's
    // entry in /proc, which opens this same file (O_CREAT and O_TRUNC included: it is new and
    // empty until written).
    const std::string& path() const { return path_; }
    // The new file has no name in any folder until the commit (false for a hidden named file).
    bool isUnnamed() const { return unnamed_; }
    // The file that the commit replaces: the target as given, or the file its links end in.
    const std::string& target() const { return target_; }
    // Follows path's chain of symbolic links to the path it ends in (that need not exist); path
    // itself when it is no link. Empty, with error set (ELOOP for a chain too long or a loop),
    // when a link cannot be read.
    static std::string resolveLinks(const std::string& path, int& error);
    // The failed step and its errno (Step::None and 0 while nothing failed).
    Step failedStep() const { return failedStep_; }
    int error() const { return error_; }

    // Syncs the data, puts the new file in the target's place and syncs the folder. False, with
    // the new file removed, when a step failed.
    //
    // A file without a name is linked straight to the target's name when there is no target;
    // over an existing target it is linked under a hidden name and renamed over it (there is no
    // call that links over a name), so only a kill in the moment between those two calls can
    // leave the hidden name beside the complete target.
    bool commit();
    // Closes and removes the new file (nothing once committed or discarded).
    void discard();

    // The permission bits a new file gets from the process's umask (read without changing it).
    static mode_t newFileMode();

    // For tests: false makes every new file a hidden named one, as on a filesystem that cannot
    // make files without a name. Any thread; applies to files created afterwards.
    static void setUnnamedFilesAllowed(bool allowed);

private:
    bool createUnnamed();
    bool createNamed();
    bool linkUnnamed();
    void fail(Step step, int error);

    std::string target_;
    std::string folder_;
    std::string path_;  // what path() gives
    int fd_ = -1;
    bool unnamed_ = false;
    Step failedStep_ = Step::None;
    int error_ = 0;
};
