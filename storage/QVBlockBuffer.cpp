#include "storage/QVBlockBuffer.h"

#include "platform/QVThreadCheck.h"
#include "storage/QVFileIO.h"
#include "storage/QVTemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMergeEveryWrites = 21;
// A reservation leaves at least this much of the disk free beside it, and never takes more
// than half of what is free.
constexpr uint64_t kReserveLeavesFree = uint64_t{1} << 30;

}  // namespace

std::shared_ptr<QVBlockBuffer> QVBlockBuffer::create()
{
    try {
        std::shared_ptr<QVBlockBuffer> buffer(new QVBlockBuffer());
        if (!buffer->openTempFile())
            return nullptr;
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;  // the buffer, its lists or the file's name
    }
}

bool QVBlockBuffer::openTempFile()
{
    waypointStack.reserve(32);
    blocklist_.reserve(256);
    splitScratch_.reserve(32);

    std::string path = QVTemporaryDirectory() + "quonXXXXXX";
    const std::string pathTemplate = path;

    // Created exclusively (mode 0600) and unlinked at once: the file never shows in the
    // directory and goes away with its last descriptor. Nothing from here on allocates
    // (and so throws) before the file belongs to the buffer.
    int fd = -1;
    if (path.size() < 4096)
        fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(path.c_str());
        f_file = ::fdopen(fd, "w+");
        if (!f_file)
            ::close(fd);
    }
    if (!f_file) {
        QVShowTempFileOpenFailure(pathTemplate);
        return false;
    }
    f_file_name = std::move(path);
    fd_ = ::fileno(f_file);
    return true;
}

QVBlockBuffer::~QVBlockBuffer()
{
    journal_.reset();  // stops its thread
    if (f_file)
        std::fclose(f_file);
    if (journalFd_ >= 0)
        ::close(journalFd_);
    if (folder_)
        folder_->removeAll();
}

void QVBlockBuffer::journal(QVTakeJournal::Type type, uint64_t a, uint64_t b, uint64_t c)
{
    if (journal_)
        journal_->append(QVTakeJournal::Record{type, a, b, c});
}

void QVBlockBuffer::syncEdit()
{
    // An edit does not wait for a long write-back (a load's audio): its record follows it to
    // the disk on the journal's thread right after.
    if (journal_)
        journal_->syncUnlessLong();
}

void QVBlockBuffer::syncTake()
{
    if (journal_)
        journal_->sync();
}

void QVBlockBuffer::syncTakeUnlessLong()
{
    syncEdit();
}

void QVBlockBuffer::holdTimedSyncs(bool hold)
{
    if (journal_)
        journal_->holdTimedSyncs(hold);
}

void QVBlockBuffer::syncTakeSoon()
{
    if (journal_)
        journal_->syncSoon();
}

std::string QVBlockBuffer::takePath() const
{
    return folder_ ? folder_->path() : std::string();
}

void QVBlockBuffer::writeData(const void* data, uint64_t offset, uint32_t size)
{
    const uint64_t A = offset;
    const uint64_t n = size;
    const uint64_t bEnd = A + n;
    if (bEnd < A)
        return;  // the end lies past what any address can name: nothing is stored
    bool merge = false;
    uint64_t stored = n;
    {
        // Writers take turns, so that each appends where the last one ended and the journal
        // keeps the file's order. The file write itself runs outside bufferLock: the page
        // cache can hold it up for tens of milliseconds while the take's sync writes back
        // (hundreds seen under load), and readers (the waveform's pass, which a paint waits
        // for) must not wait with it. The new bytes lie past every block until the list
        // takes them in below.
        std::lock_guard writer(writeLock_);
        if (writeFailure_.failed() || (journal_ && journal_->audioSyncFailure() != 0))
            return;  // refused: nothing may land after what a failure left out
        const uint64_t fileOffset = f_write_pos;  // moved only under writeLock_
        int error = 0;
        if (n > 0) {
            uint64_t written = 0;
            error = QVWriteFullyCounted(fd_, static_cast<const char*>(data), n, fileOffset, written);
            if (error != 0) {
                // Whole frames from the start are kept; a torn frame at their end is written
                // over by the next append.
                const uint64_t bpf = format_.mBytesPerFrame;
                stored = std::min(written, n) / bpf * bpf;
            }
        }
        std::lock_guard guard(bufferLock);
        if (error != 0)
            writeFailure_ = QVWriteFailure{error, A, stored};
        if (error == 0 || stored > 0) {
            merge = writeBlocksLocked(A, stored, fileOffset);
            journal(QVTakeJournal::Type::Write, A, stored, fileOffset);
        }
        if (error != 0 && stored == 0)
            return;  // nothing of it is stored: nothing to tell
    }
    if (merge) {
        std::lock_guard guard(bufferLock);
        optimizeLocked();
        journal(QVTakeJournal::Type::Optimize);
    }
    tellDelegateDidWrite(data, offset, static_cast<uint32_t>(stored));
}

void QVBlockBuffer::reserveForAppend(uint64_t bytes)
{
    if (bytes == 0 || fd_ < 0)
        return;
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) != 0)
        return;
    const uint64_t freeBytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (freeBytes < kReserveLeavesFree || bytes > (freeBytes - kReserveLeavesFree) / 2)
        return;
    std::lock_guard writer(writeLock_);
    // KEEP_SIZE: allocated past the end of the file, its size unchanged. A file system that
    // cannot (or a failure) leaves the appends as they were.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(f_write_pos), static_cast<off_t>(bytes)) == 0)
        reserved_ = true;
}

void QVBlockBuffer::releaseReservation()
{
    std::lock_guard writer(writeLock_);
    if (!reserved_)
        return;
    reserved_ = false;
    // Setting the size the file has drops the blocks allocated past its end.
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        (void)::ftruncate(fd_, st.st_size);
}

QVWriteFailure QVBlockBuffer::writeFailure() const
{
    std::lock_guard guard(bufferLock);
    if (writeFailure_.failed())
        return writeFailure_;
    if (journal_) {
        if (const int error = journal_->audioSyncFailure(); error != 0)
            return QVWriteFailure{error, bufferFillSize.load(std::memory_order_relaxed), 0};
    }
    return {};
}

void QVBlockBuffer::clearWriteFailure()
{
    std::lock_guard writer(writeLock_);
    std::lock_guard guard(bufferLock);
    writeFailure_ = QVWriteFailure{};
}

std::string QVBlockBuffer::storageFolder() const
{
    std::string dir = folder_ ? folder_->path() : f_file_name.substr(0, f_file_name.rfind('/') + 1);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

bool QVBlockBuffer::writeBlocksLocked(uint64_t A, uint64_t n, uint64_t fileOffset)
{
    const uint64_t bEnd = A + n;
    // n is what the file holds (a write that fell short maps only what it stored), so the
    // journal's writes follow each other in the file as the replay requires.
    f_write_pos = fileOffset + n;
    if (bEnd > bufferFillSize.load(std::memory_order_relaxed))
        bufferFillSize.store(bEnd, std::memory_order_relaxed);
    // The four passes (covered blocks, tails, heads, splits) look at each block on its own
    // against the new one, so they run as one sweep that applies them in turn to every
    // block; removal keeps list order.
    splitScratch_.clear();
    bool changed = false;
    size_t w = 0;
    for (size_t r = 0; r < blocklist_.size(); ++r) {
        QVBlock x = blocklist_[r];
        if (x.linear_addr_start >= A && x.linearEnd() <= bEnd) {
            changed = true;
            continue;  // covered by the new block
        }
        if (x.linearEnd() >= A && x.linearEnd() <= bEnd)
            x.size = A - x.linear_addr_start;  // tail now ends where the new block begins
        if (x.linear_addr_start >= A && x.linear_addr_start <= bEnd) {
            const uint64_t d = bEnd - x.linear_addr_start;  // head now begins where it ends
            x.linear_addr_start += d;
            x.file_offset_start += d;
            x.size -= d;
        }
        if (x.linear_addr_start <= A && bEnd <= x.linearEnd()) {
            QVBlock y;  // what remains after the new block
            y.linear_addr_start = bEnd;
            y.size = x.linearEnd() - bEnd;
            y.file_offset_start = x.file_offset_start + x.size - y.size;
            x.size = x.size - y.size - n;
            splitScratch_.push_back(y);
        }
        changed = changed || x != blocklist_[r];
        blocklist_[w++] = x;
    }
    blocklist_.resize(w);
    blocklist_.insert(blocklist_.end(), splitScratch_.begin(), splitScratch_.end());
    blocklist_.push_back(QVBlock{A, fileOffset, n});
    // An append past every block leaves the lookup index sorted with the new block at
    // its end; anything else has it rebuilt at the next lookup.
    if (!indexDirty_ && !changed && splitScratch_.empty() && (index_.empty() || index_.back().linearEnd <= A)) {
        if (n > 0)
            index_.push_back(IndexEntry{A, bEnd, fileOffset});
    } else {
        indexDirty_ = true;
    }

    blocksAddedSinceOptimization += 1;
    return blocksAddedSinceOptimization >= kMergeEveryWrites;
}

void QVBlockBuffer::rebuildIndex() const
{
    index_.clear();
    for (const QVBlock& b : blocklist_)
        if (b.size > 0)
            index_.push_back(IndexEntry{b.linear_addr_start, b.linearEnd(), b.file_offset_start});
    std::sort(index_.begin(), index_.end(),
              [](const IndexEntry& a, const IndexEntry& b) { return a.linearStart < b.linearStart; });
    indexDirty_ = false;
}

QVBlockLookup QVBlockBuffer::getFileOffsetForLinearAddress(uint64_t address) const
{
    if (bufferFillSize.load(std::memory_order_relaxed) <= address)
        return QVBlockLookup{0, 0, true};
    if (indexDirty_)
        rebuildIndex();
    // Non-empty blocks never overlap, so at most one holds the address: the last one that
    // starts at or before it.
    auto it = std::upper_bound(index_.begin(), index_.end(), address,
                               [](uint64_t a, const IndexEntry& e) { return a < e.linearStart; });
    if (it == index_.begin())
        return QVBlockLookup{0, 0, true};
    --it;
    if (address >= it->linearEnd)
        return QVBlockLookup{0, 0, true};
    const uint64_t into = address - it->linearStart;
    return QVBlockLookup{it->fileOffset + into, it->linearEnd - address, false};
}

QVBufferReadResult QVBlockBuffer::readDataInto(void* dest, uint64_t size, uint64_t offset)
{
    const BlockRead read = readBlocksInto(dest, size, offset);
    if (read.refused)
        return QVBufferReadResult{nullptr, 0, 0};
    return QVBufferReadResult{static_cast<float*>(dest), read.bytes / format_.mBytesPerFrame, read.bytes};
}

QVBlockBuffer::BlockRead QVBlockBuffer::readBlocksInto(void* dest, uint64_t size, uint64_t offset)
{
    BlockRead read;
    if (bufferFillSize.load(std::memory_order_relaxed) <= offset)
        return read;
    std::lock_guard guard(bufferLock);
    if (blocklist_.empty())
        return read;
    read.refused = false;
    const uint64_t fill = bufferFillSize.load(std::memory_order_relaxed);
    char* p = static_cast<char*>(dest);
    uint64_t remaining = size;
    uint64_t off = offset;
    while (remaining > 0 && off < fill) {
        const QVBlockLookup found = getFileOffsetForLinearAddress(off);
        if (found.notFound || found.bytesInBlock == 0)
            break;
        const uint64_t want = std::min(remaining, found.bytesInBlock);
        const uint64_t got = QVReadFullyCounted(fd_, p, want, found.fileOffset, read.error);
        remaining -= got;
        read.bytes += got;
        if (got < want) {
            read.shortInBlock = true;
            break;
        }
        off += got;
        p += got;
    }
    return read;
}

void QVBlockBuffer::optimize()
{
    {
        std::lock_guard guard(bufferLock);
        optimizeLocked();
        journal(QVTakeJournal::Type::Optimize);
    }
    syncEdit();
}

void QVBlockBuffer::optimizeLocked()
{
    size_t w = 0;
    for (size_t r = 0; r < blocklist_.size(); ++r) {
        const QVBlock& c = blocklist_[r];
        if (w > 0) {
            QVBlock& prev = blocklist_[w - 1];
            if (prev.linearEnd() == c.linear_addr_start && prev.fileEnd() == c.file_offset_start) {
                prev.size += c.size;
                continue;
            }
        }
        blocklist_[w++] = c;
    }
    if (w != blocklist_.size()) {
        blocklist_.resize(w);
        indexDirty_ = true;
    }
    blocksAddedSinceOptimization = 0;
}

void QVBlockBuffer::cutoffBufferAfterPosition(uint64_t frame)
{
    QV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard guard(bufferLock);
        cutAfterLocked(frame);
        journal(QVTakeJournal::Type::CutAfter, frame);
    }
    syncEdit();
}

void QVBlockBuffer::cutAfterLocked(uint64_t frame)
{
    contentEdits_.fetch_add(1);
    const uint64_t pos = bytesOfFrames(frame);
    size_t w = 0;
    for (size_t r = 0; r < blocklist_.size(); ++r) {
        QVBlock x = blocklist_[r];
        if (x.linear_addr_start >= pos)
            continue;
        if (pos < x.linearEnd())
            x.size = pos - x.linear_addr_start;
        blocklist_[w++] = x;
    }
    blocklist_.resize(w);
    bufferFillSize.store(pos, std::memory_order_relaxed);
    indexDirty_ = true;
}

void QVBlockBuffer::cutoffBufferBeforePosition(uint64_t frame)
{
    QV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard guard(bufferLock);
        cutBeforeLocked(frame);
        journal(QVTakeJournal::Type::CutBefore, frame);
    }
    syncEdit();
}

void QVBlockBuffer::cutBeforeLocked(uint64_t frame)
{
    contentEdits_.fetch_add(1);
    // A position past the end drops everything, as the end itself does, rather than letting
    // the fill size wrap below zero.
    const uint64_t pos = std::min(bytesOfFrames(frame), bufferFillSize.load(std::memory_order_relaxed));
    size_t w = 0;
    for (size_t r = 0; r < blocklist_.size(); ++r) {
        QVBlock x = blocklist_[r];
        if (x.linearEnd() <= pos)
            continue;
        if (x.linear_addr_start < pos) {
            const uint64_t d = pos - x.linear_addr_start;
            x.linear_addr_start += d;
            x.file_offset_start += d;
            x.size -= d;
        }
        x.linear_addr_start -= pos;
        blocklist_[w++] = x;
    }
    blocklist_.resize(w);
    bufferFillSize.fetch_sub(pos, std::memory_order_relaxed);
    indexDirty_ = true;
}

void QVBlockBuffer::reverseBuffer() {}

void QVBlockBuffer::setWaypoint()
{
    QV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard guard(bufferLock);
        setWaypointLocked();
        journal(QVTakeJournal::Type::Waypoint);
    }
    syncEdit();
}

void QVBlockBuffer::setWaypointLocked()
{
    auto state = QVBufferState::create(blocklist_, bufferFillSize.load(std::memory_order_relaxed));
    waypointStack.insert(waypointStack.begin() + static_cast<std::ptrdiff_t>(waypointPos), std::move(state));
    waypointPos += 1;
}

void QVBlockBuffer::restoreState(const QVBufferState& state)
{
    contentEdits_.fetch_add(1);
    blocklist_.assign(state.blocklist().begin(), state.blocklist().end());
    if (blocklist_.capacity() < 256)
        blocklist_.reserve(256);
    bufferFillSize.store(state.bufferFillSize(), std::memory_order_relaxed);
    indexDirty_ = true;
}

void QVBlockBuffer::undo()
{
    QV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard guard(bufferLock);
        undoLocked();
        journal(QVTakeJournal::Type::Undo);
    }
    syncEdit();
}

void QVBlockBuffer::undoLocked()
{
    if (waypointStack.empty())
        return;
    redoState = QVBufferState::create(blocklist_, bufferFillSize.load(std::memory_order_relaxed));
    prevWaypointPos = waypointPos;
    if (waypointPos > 0)
        waypointPos -= 1;
    restoreState(*waypointStack[waypointPos]);
}

void QVBlockBuffer::redo()
{
    QV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard guard(bufferLock);
        redoLocked();
        journal(QVTakeJournal::Type::Redo);
    }
    syncEdit();
}

void QVBlockBuffer::redoLocked()
{
    if (!redoState)
        return;
    const std::shared_ptr<const QVBufferState> state = std::move(redoState);
    redoState.reset();
    restoreState(*state);
    waypointPos = prevWaypointPos;
}

double QVBlockBuffer::powerAtPosition(uint64_t frame)
{
    std::lock_guard guard(bufferLock);
    const QVBlockLookup found = getFileOffsetForLinearAddress(bytesOfFrames(frame));
    if (found.notFound || found.bytesInBlock <= 7)
        return 1.0;
    float samples[2];
    if (QVReadFully(fd_, reinterpret_cast<char*>(samples), sizeof samples, found.fileOffset) != sizeof samples)
        return 1.0;
    const float sum = samples[0] + samples[1];
    return static_cast<double>(sum) * 0.5;
}

std::vector<QVBlock> QVBlockBuffer::blocklist() const
{
    std::lock_guard guard(bufferLock);
    return blocklist_;
}

std::vector<std::shared_ptr<const QVBufferState>> QVBlockBuffer::waypoints() const
{
    std::lock_guard guard(bufferLock);
    return waypointStack;
}

std::shared_ptr<const QVBufferState> QVBlockBuffer::savedRedoState() const
{
    std::lock_guard guard(bufferLock);
    return redoState;
}

QVBlockBufferCounters QVBlockBuffer::counters() const
{
    std::lock_guard guard(bufferLock);
    return QVBlockBufferCounters{f_write_pos,
                                 bufferFillSize.load(std::memory_order_relaxed),
                                 blocksAddedSinceOptimization,
                                 waypointPos,
                                 prevWaypointPos,
                                 waypointStack.size(),
                                 redoState != nullptr};
}

void QVBlockBuffer::removeTempFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}
