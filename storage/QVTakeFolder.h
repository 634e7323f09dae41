#pragma once
// One take's private folder under takesDirectory(): the append-only sample file ("audio"), the
// journal of its block list ("journal") and a small "info" file with the time the take was
// begun. The folder is flock'ed (LOCK_EX) by this object for as long as it lives, so a folder
// whose lock is free belongs to no running process.
//
// A folder counts as a take only once its "info" file exists; that file is written (and
// renamed into place) while the creator already holds the lock, so a scan in another process
// never claims a folder that is still being set up.
//
// Threads: any; one object is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVTakeFolder {
public:
    // $XDG_STATE_HOME/quon/takes/ (XDG_STATE_HOME defaults to ~/.local/state), every level it
    // makes created 0700, with a trailing '/'. Empty when no home can be found.
    static std::string takesDirectory();
    // A new locked folder (mkdtemp, 0700); empty on failure.
    static std::unique_ptr<QVTakeFolder> create();
    // The folders whose lock is free (no running process owns them), now locked by the
    // returned objects, oldest first. Folders another process holds are skipped, never touched.
    static std::vector<std::unique_ptr<QVTakeFolder>> claimUnowned();
    ~QVTakeFolder();  // unlocks; keeps every file
    QVTakeFolder(const QVTakeFolder&) = delete;
    QVTakeFolder& operator=(const QVTakeFolder&) = delete;

    // The folder's path, with a trailing '/'.
    const std::string& path() const;
    int64_t startedAt() const;  // seconds since the epoch, when the take was begun
    // Deletes its files and the folder, then unlocks. The object is left without a folder.
    void removeAll();

    // The folder's descriptor (O_DIRECTORY), for openat; -1 after removeAll.
    int directoryFd() const { return dirFd_; }
    // A new folder's info file and entries (with the files made in it so far) are written but
    // not yet synced: create() leaves the syncs, some milliseconds, to the take's journal
    // thread. This syncs the info file, then the folder; true when done (or nothing was left).
    // Not at the same time as removeAll.
    bool syncSetup();

    static constexpr const char* kAudioName = "audio";
    static constexpr const char* kJournalName = "journal";

private:
    QVTakeFolder(std::string path, int dirFd, int64_t startedAt);
    static std::unique_ptr<QVTakeFolder> claim(const std::string& path);

    std::string path_;
    int dirFd_ = -1;
    int infoFd_ = -1;  // the info file until syncSetup made it durable
    int64_t startedAt_ = 0;
};
