#pragma once
// The append-only journal of a take's block list: one checksummed record per change of the
// list (write, cut, merge pass, waypoint, undo, redo), in the order the changes were made, so
// that replaying the records on an empty buffer rebuilds the same list, saved states and
// counters.
//
// File layout: an 8-byte magic, then records. A record is
//   u8 type, u8 payload length (0, 8 or 24), u16 marker, payload (little-endian u64s),
//   u32 CRC-32C of everything before it in the record.
// A reader stops at the first record that is short, malformed or fails its checksum.
//
// Writing: append() encodes a record into a memory area (no system call; called under the
// buffer's lock, so records keep the order of the changes). sync() moves the area to the
// file: the first one syncs the header (and a new take's folder) before anything else; then
// fdatasync of the audio file if a write came since its last one (every record
// appended so far refers only to audio already written to it), then the journal write and
// its fdatasync. A background thread runs
// sync() at most half a second after the first record that is not yet on the disk.
//
// A long write-back (the audio of a load: a gigabyte and more for an hour) is never waited for
// by an edit: syncUnlessLong() hands the sync to the thread instead, which runs it right after
// the write-back; and the journal's destruction leaves a sync that is under way to finish on
// its thread (on descriptors of its own) instead of waiting for it.
//
// Threads: append() from any thread (callers serialise it with their own lock); sync() and
// syncUnlessLong() from any thread; the rest from the owner.

#include <cstdint>
#include <memory>
#include <thread>

class QVTakeFolder;

uint32_t QVCrc32c(const void* data, size_t size, uint32_t crc = 0);

class QVTakeJournal {
public:
    enum class Type : uint8_t {
        Write = 1,      // a = linear address, b = size, c = file offset
        CutAfter = 2,   // a = frame
        CutBefore = 3,  // a = frame
        Optimize = 4,
        Waypoint = 5,
        Undo = 6,
        Redo = 7,
    };
    struct Record {
        Type type;
        uint64_t a = 0;
        uint64_t b = 0;
        uint64_t c = 0;
    };

    static constexpr char kMagic[8] = {'Q', 'V', 'T', 'A', 'K', 'E', 'J', '1'};
    static constexpr size_t kMaxRecordSize = 4 + 24 + 4;

    // A journal that appends to journalFd at its end and syncs audioFd with it, with its
    // syncing thread running; empty when memory or the thread cannot be had. Neither
    // descriptor is owned. A new (empty) file gets the magic first. A new take's folder, when
    // given, has its setup synced (QVTakeFolder::syncSetup) by the first sync, before any
    // record; it must outlive the journal. The thread makes that first sync at once, so that
    // the caller (a window being opened) does not wait for the disk.
    static std::unique_ptr<QVTakeJournal> start(int journalFd, int audioFd, QVTakeFolder* newFolder = nullptr);
    // Stops the thread. What sync() has not moved to the file yet is dropped: the owner either
    // removes the take or has synced it. A sync the thread is running goes on without the
    // owner, who may close its descriptors and remove the folder at once.
    ~QVTakeJournal();
    QVTakeJournal(const QVTakeJournal&) = delete;
    QVTakeJournal& operator=(const QVTakeJournal&) = delete;

    // Under the caller's lock. Never blocks on disk I/O.
    void append(const Record& record);
    // Everything appended so far reaches the disk before this returns.
    void sync();
    // The same, unless that means waiting for a long write-back of audio (one running, or
    // more than kLongWriteBack bytes of audio not synced yet): then the thread is asked to
    // sync right after it, and this returns false at once.
    bool syncUnlessLong();
    static constexpr uint64_t kLongWriteBack = 4 * 1024 * 1024;
    // While held (holds nest), the thread syncs only when asked (sync, syncUnlessLong,
    // syncSoon), not half a second after every record: for a load of a file that stays on the
    // disk, whose audio need not reach the disk before the load ends, and whose writes a sync
    // writing back beside them makes several times as costly. Records from before the hold
    // are synced at once. Any thread.
    void holdTimedSyncs(bool hold);
    // Wakes the syncing thread to sync now, without the half second it waits to gather
    // records; returns at once.
    void syncSoon();
    // The errno of a failed sync of the audio file, or 0. Once the audio file failed to reach
    // the disk, nothing more is written to the journal (not the records that waited for that
    // sync either): a replay then ends before any record whose audio may be missing. Any thread.
    int audioSyncFailure() const;

    // Encodes one record; returns its length (at most kMaxRecordSize).
    static size_t encode(const Record& record, unsigned char* out);
    // Decodes the record at p (n bytes available); its length, or 0 when it is torn or damaged.
    static size_t decode(const unsigned char* p, size_t n, Record& record);

private:
    struct Shared;
    explicit QVTakeJournal(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;  // also held by the thread while it runs
    std::thread thread_;
};
