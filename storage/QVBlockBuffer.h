#pragma once
// The buffer of every recorder window. Samples live in a file that only grows: every write is
// appended at its end, and a list of blocks maps the buffer's byte addresses onto ranges of the
// file. Overwrites, cuts, undo and redo change only the list, so no edit copies audio and any
// saved list stays readable.
//
// The file is either an unlinked temporary file (create()) or, for a take (createTake(),
// recoverTake()), the "audio" file of a take folder beside a journal of every change of the
// list, from which recoverTake() rebuilds the buffer after a crash.
//
// Threads: writes come from the audio input thread or a loader, reads from the output thread,
// background queues and the main thread; cuts, waypoints, undo and redo from the main thread
// (asserted in debug builds), optimize from the main thread or from inside a write. Every
// operation takes bufferLock itself unless its comment says otherwise.

#include "storage/QVAudioBufferBase.h"
#include "storage/QVBlock.h"
#include "storage/QVBufferState.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeJournal.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where a linear address is stored. When no block holds it, notFound is true and the other
// two fields are 0.
struct QVBlockLookup {
    uint64_t fileOffset;
    uint64_t bytesInBlock;  // from the address to the end of its block
    bool notFound;
};

// A snapshot of the bookkeeping, for tests and diagnostics.
struct QVBlockBufferCounters {
    uint64_t f_write_pos;
    uint64_t bufferFillSize;
    uint64_t blocksAddedSinceOptimization;
    uint64_t waypointPos;
    uint64_t prevWaypointPos;
    uint64_t waypointCount;
    bool hasRedoState;
};

class QVBlockBuffer;

// What recoverTake() found.
struct QVTakeRecovery {
    std::shared_ptr<QVBlockBuffer> buffer;  // empty when nothing could be recovered
    int64_t startedAt = 0;                  // seconds since the epoch
    uint64_t recordsReplayed = 0;
    bool journalDamaged = false;  // a torn or failing record ended the replay early
    bool audioShort = false;      // the audio file held less than the journal said
    bool refused = false;         // the replay went well, and accept refused it
    bool lackedResources = false; // memory or a thread ran out: the take itself may be fine
    std::string why;              // when buffer is empty: what was wrong, for the log
    // When buffer is empty: the folder as it was given, still claimed, every file untouched.
    std::unique_ptr<QVTakeFolder> folder;
};

class QVBlockBuffer final : public QVAudioBufferBase {
public:
    // An empty buffer on a new unlinked temporary file, or empty: after the error alert when
    // no temporary file can be made, without one when memory runs out. Any thread.
    static std::shared_ptr<QVBlockBuffer> create();
    // An empty journaled buffer in a new take folder. While it lives, its audio and journal
    // reach the disk (fdatasync) at most about a second after they were written, and before
    // every edit (cut, merge pass called from outside a write, waypoint, undo, redo) returns,
    // unless that would mean waiting for a long write-back of audio (a load's: see
    // QVTakeJournal::syncUnlessLong): then the edit reaches the disk right after it.
    // Destroying the buffer removes the folder. When no take folder can be made: a buffer as
    // create() gives, and tookFolder() reports false. Any thread.
    static std::shared_ptr<QVBlockBuffer> createTake();
    // Rebuilds the buffer a crashed run left in the folder: replays the journal up to its last
    // good record and keeps only what the audio file holds. A damaged journal tail is kept
    // aside in the folder ("journal-damaged-*") and the journal cut back to its good records,
    // so that what is journaled from now on follows them. The recovered buffer owns the folder
    // from then on, journals further changes into it, and removes it when destroyed. Empty
    // buffer only when the folder holds nothing readable (why says what; the folder comes
    // back untouched). When accept is given, it sees the replayed buffer before anything in
    // the folder is touched; refused, the folder comes back untouched (refused set). What to
    // make of a take is storage/QVTakeRecoveryPolicy's to say. Any thread.
    static QVTakeRecovery recoverTake(std::unique_ptr<QVTakeFolder> folder,
                                      const std::function<bool(const QVBlockBuffer&)>& accept = {});
    // Hands the take's folder back with every file kept (the journal synced first), as a
    // crash would leave it: the buffer no longer journals and removes nothing when it goes.
    // Empty without a folder. Only while no other thread uses the buffer.
    std::unique_ptr<QVTakeFolder> releaseTakeFolder();
    // Forces audio and journal to the disk now (at a pause, after an import). Not the audio
    // input thread. Nothing for a buffer without a take folder.
    void syncTake();
    // The same, but as an edit does: without waiting for a long write-back (at a pause).
    void syncTakeUnlessLong();
    // Starts the same on the take's syncing thread and returns at once (after a load: an
    // hour's audio takes a second or more to reach the disk, which the main thread must not
    // wait for). Any thread.
    void syncTakeSoon();
    // While a load of a file runs (begin true, then false once, when it ends): the take's
    // audio and journal reach the disk at the edits and syncs asked for, and at the end
    // (syncTakeSoon), not every second (QVTakeJournal::holdTimedSyncs). The file being loaded
    // is still on the disk: a crash during the load loses the load, never what was recorded
    // before it, which is synced at once. Any thread. Nothing without a take folder.
    void holdTimedSyncs(bool hold);
    bool tookFolder() const { return folder_ != nullptr; }
    // The take folder's path ("" without one), for diagnostics and tests.
    std::string takePath() const;
    ~QVBlockBuffer() override;
    QVBlockBuffer(const QVBlockBuffer&) = delete;
    QVBlockBuffer& operator=(const QVBlockBuffer&) = delete;

    // Appends the bytes to the file and maps [offset, offset + size) onto them; runs the merge
    // pass after every 21st write; then tells the delegate, with the lock released.
    // When the file takes only part of the bytes (a full disk) or none, only the whole frames
    // it took are mapped, journaled and reported (those bytes are in the file: the rest of the
    // write is dropped, and what it would have covered stays as it was), and the failure
    // sticks (writeFailure): until it is cleared, writes are refused without touching the file.
    void writeData(const void* data, uint64_t offset, uint32_t size) override;
    // Sets aside room on the disk for about `bytes` more of appended audio (a load that knows
    // its length), so that the appends that follow land in blocks the file system has already
    // allocated: an hour's audio appended into a growing file costs the file system several
    // times what the copy itself does. The file's size stays what has been written, so a
    // crash leaves nothing unwritten inside it. Only where the disk keeps well more than that
    // free (what a recording needs is never taken by it); nothing when that cannot be done.
    // The loader's thread, before its writes.
    void reserveForAppend(uint64_t bytes);
    // Gives back to the disk what reserveForAppend set aside and the appends have not used
    // (a load that was cancelled, or shorter than its file said). The loader's thread, after
    // its writes.
    void releaseReservation();
    // The write failure that stands, or the take journal's: a failed sync of the audio file,
    // after which the take journals nothing more and takes no more writes for good.
    QVWriteFailure writeFailure() const override;
    // Takes writes again after a write failure (the owner starts a new recording or load);
    // a failure of the take journal's audio sync stays. Not the audio input thread.
    void clearWriteFailure();
    // The folder that holds the buffer's file (the take folder, or the temporary folder), for
    // telling the user where a write failed; no trailing '/'.
    std::string storageFolder() const;
    // Copies up to size bytes from offset, block by block, stopping at the fill size or at a
    // gap. Refused (null, 0, 0) at or beyond the fill size or on an empty list.
    QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) override;
    // The same, saying why a read came out short.
    struct BlockRead {
        uint64_t bytes = 0;
        // A block maps the byte after the last one copied, but the file gave less than the
        // block holds (the file was cut or damaged, or the read failed): no gap, lost audio.
        bool shortInBlock = false;
        int error = 0;  // errno of the failed read; 0 when the file simply ended early
        bool refused = true;  // at or beyond the fill size, or an empty list (readDataInto's null)
    };
    BlockRead readBlocksInto(void* dest, uint64_t size, uint64_t offset);
    void cutoffBufferAfterPosition(uint64_t frame) override;
    void cutoffBufferBeforePosition(uint64_t frame) override;
    void reverseBuffer() override;  // does nothing in this class
    void setWaypoint() override;
    void undo() override;
    void redo() override;
    // Mean of the two samples of the frame; 1.0 where no whole frame is stored.
    double powerAtPosition(uint64_t frame) override;
    // Every cut, undo and redo counts one (a merge pass or a waypoint changes no content).
    uint64_t contentEdits() const override { return contentEdits_.load(); }

    // The merge pass: joins neighbours in list order that continue each other both in the
    // buffer and in the file.
    void optimize();
    // Takes no lock: the caller holds bufferLock (or is the only thread using the buffer).
    QVBlockLookup getFileOffsetForLinearAddress(uint64_t address) const;
    // A copy of the current block list, in list order.
    std::vector<QVBlock> blocklist() const;
    // Copies of the saved states, bottom of the stack first.
    std::vector<std::shared_ptr<const QVBufferState>> waypoints() const;
    // The state that the last undo replaced, or empty.
    std::shared_ptr<const QVBufferState> savedRedoState() const;
    QVBlockBufferCounters counters() const;
    // Deletes the file at path, ignoring any error; nothing for an empty path.
    static void removeTempFile(const std::string& path);

private:
    QVBlockBuffer() = default;
    bool openTempFile();
    bool openTakeFiles(bool creating);
    void rebuildIndex() const;
    void restoreState(const QVBufferState& state);
    void journal(QVTakeJournal::Type type, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0);
    void syncEdit();

    // The list changes themselves, under bufferLock; shared by the live operations and the
    // replay of a journal.
    bool writeBlocksLocked(uint64_t A, uint64_t n, uint64_t fileOffset);  // true: merge pass due
    void optimizeLocked();
    void cutAfterLocked(uint64_t frame);
    void cutBeforeLocked(uint64_t frame);
    void setWaypointLocked();
    void undoLocked();
    void redoLocked();

    // Sorted view of the non-empty blocks, for lookups. Rebuilt after the list changes.
    struct IndexEntry {
        uint64_t linearStart;
        uint64_t linearEnd;
        uint64_t fileOffset;
    };

    std::mutex writeLock_;  // one write at a time; taken before bufferLock, never inside it
    // Read under bufferLock or writeLock_; moved under both, by a writer (or by the replay,
    // before the buffer is shared).
    uint64_t f_write_pos = 0;
    FILE* f_file = nullptr;
    std::string f_file_name;
    std::vector<QVBlock> blocklist_;
    std::vector<std::shared_ptr<const QVBufferState>> waypointStack;
    uint64_t waypointPos = 0;
    uint64_t prevWaypointPos = 0;
    std::shared_ptr<const QVBufferState> redoState;
    [[maybe_unused]] uint64_t redoWaypointPos = 0;  // kept with the saved states; nothing reads it
    uint64_t blocksAddedSinceOptimization = 0;
    std::atomic<uint64_t> contentEdits_{0};  // raised under bufferLock

    int fd_ = -1;                          // the stream's descriptor, for positioned I/O
    bool reserved_ = false;                // reserveForAppend set room aside (under writeLock_)
    std::vector<QVBlock> splitScratch_;    // blocks split off by a write, reused
    mutable std::vector<IndexEntry> index_;
    mutable bool indexDirty_ = true;

    // The write that failed, if any; set under both locks, read under either.
    QVWriteFailure writeFailure_;

    std::unique_ptr<QVTakeFolder> folder_;    // a take's folder, or none
    std::unique_ptr<QVTakeJournal> journal_;  // its journal while the buffer lives
    int journalFd_ = -1;
};
