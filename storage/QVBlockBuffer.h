#pragma once
// The buffer of every recorder window. Samples live in an unlinked temporary file that only
// grows: every write is appended at its end, and a list of blocks maps the buffer's byte
// addresses onto ranges of the file. Overwrites, cuts, undo and redo change only the list, so
// no edit copies audio and any saved list stays readable.
//
// Threads: writes come from the audio input thread or a loader, reads from the output thread,
// background queues and the main thread; cuts, waypoints, undo and redo from the main thread
// (asserted in debug builds), optimize from the main thread or from inside a write. Every
// operation takes bufferLock itself unless its comment says otherwise.

#include "storage/QVAudioBufferBase.h"
#include "storage/QVBlock.h"
#include "storage/QVBufferState.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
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

class QVBlockBuffer final : public QVAudioBufferBase {
public:
    // An empty buffer on a new unlinked temporary file, or empty: after the error alert when
    // no temporary file can be made, without one when memory runs out. Any thread.
    static std::shared_ptr<QVBlockBuffer> create();
    ~QVBlockBuffer() override;
    QVBlockBuffer(const QVBlockBuffer&) = delete;
    QVBlockBuffer& operator=(const QVBlockBuffer&) = delete;

    // Appends the bytes to the file and maps [offset, offset + size) onto them; runs the merge
    // pass after every 21st write; then tells the delegate, with the lock released.
    void writeData(const void* data, uint64_t offset, uint32_t size) override;
    // Copies up to size bytes from offset, block by block, stopping at the fill size or at a
    // gap. Refused (null, 0, 0) at or beyond the fill size or on an empty list.
    QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) override;
    void cutoffBufferAfterPosition(uint64_t frame) override;
    void cutoffBufferBeforePosition(uint64_t frame) override;
    void reverseBuffer() override;  // does nothing in this class
    void setWaypoint() override;
    void undo() override;
    void redo() override;
    // Mean of the two samples of the frame; 1.0 where no whole frame is stored.
    double powerAtPosition(uint64_t frame) override;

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
    void rebuildIndex() const;
    void restoreState(const QVBufferState& state);

    // Sorted view of the non-empty blocks, for lookups. Rebuilt after the list changes.
    struct IndexEntry {
        uint64_t linearStart;
        uint64_t linearEnd;
        uint64_t fileOffset;
    };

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

    int fd_ = -1;                          // the stream's descriptor, for positioned I/O
    std::vector<QVBlock> splitScratch_;    // blocks split off by a write, reused
    mutable std::vector<IndexEntry> index_;
    mutable bool indexDirty_ = true;
};
