#include "storage/QVTakeJournal.h"

#include "storage/QVFileIO.h"
#include "storage/QVTakeFolder.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr uint16_t kMarker = 0x5154;
constexpr auto kSyncDelay = std::chrono::milliseconds(500);

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

void putU64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t getU64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void putU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

size_t payloadSize(QVTakeJournal::Type type)
{
    switch (type) {
    case QVTakeJournal::Type::Write:
        return 24;
    case QVTakeJournal::Type::CutAfter:
    case QVTakeJournal::Type::CutBefore:
        return 8;
    case QVTakeJournal::Type::Optimize:
    case QVTakeJournal::Type::Waypoint:
    case QVTakeJournal::Type::Undo:
    case QVTakeJournal::Type::Redo:
        return 0;
    }
    return SIZE_MAX;
}

}  // namespace

uint32_t QVCrc32c(const void* data, size_t size, uint32_t crc)
{
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

size_t QVTakeJournal::encode(const Record& record, unsigned char* out)
{
    const size_t payload = payloadSize(record.type);
    out[0] = static_cast<unsigned char>(record.type);
    out[1] = static_cast<unsigned char>(payload);
    out[2] = static_cast<unsigned char>(kMarker & 0xFF);
    out[3] = static_cast<unsigned char>(kMarker >> 8);
    const uint64_t values[3] = {record.a, record.b, record.c};
    for (size_t i = 0; i < payload / 8; ++i)
        putU64(out + 4 + 8 * i, values[i]);
    putU32(out + 4 + payload, QVCrc32c(out, 4 + payload));
    return 4 + payload + 4;
}

size_t QVTakeJournal::decode(const unsigned char* p, size_t n, Record& record)
{
    if (n < 8)
        return 0;
    const auto type = static_cast<Type>(p[0]);
    const size_t payload = payloadSize(type);
    if (payload == SIZE_MAX || p[1] != payload || p[2] != (kMarker & 0xFF) || p[3] != (kMarker >> 8) ||
        n < 4 + payload + 4)
        return 0;
    if (getU32(p + 4 + payload) != QVCrc32c(p, 4 + payload))
        return 0;
    uint64_t values[3] = {0, 0, 0};
    for (size_t i = 0; i < payload / 8; ++i)
        values[i] = getU64(p + 4 + 8 * i);
    record = Record{type, values[0], values[1], values[2]};
    return 4 + payload + 4;
}

std::unique_ptr<QVTakeJournal> QVTakeJournal::start(int journalFd, int audioFd, QVTakeFolder* newFolder)
{
    try {
        std::unique_ptr<QVTakeJournal> journal(new QVTakeJournal(journalFd, audioFd));
        journal->pending_.reserve(64 * 1024);
        journal->writing_.reserve(64 * 1024);
        struct stat st;
        if (::fstat(journalFd, &st) != 0)
            return nullptr;
        if (st.st_size == 0) {
            if (!QVWriteFully(journalFd, kMagic, sizeof kMagic, 0))
                return nullptr;
            journal->setupPending_ = true;
        }
        if (newFolder) {
            journal->newFolder_ = newFolder;
            journal->setupPending_ = true;
        }
        journal->soon_ = journal->setupPending_;
        journal->thread_ = std::thread([j = journal.get()] { j->run(); });
        return journal;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;  // no thread
    }
}

QVTakeJournal::~QVTakeJournal()
{
    {
        std::lock_guard guard(pendingLock_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void QVTakeJournal::append(const Record& record)
{
    unsigned char bytes[kMaxRecordSize];
    const size_t n = encode(record, bytes);
    bool first = false;
    {
        std::lock_guard guard(pendingLock_);
        // Reserved ahead; grows only when the disk falls more than a second behind.
        pending_.insert(pending_.end(), bytes, bytes + n);
        first = !dirty_;
        dirty_ = true;
        if (record.type == Type::Write && record.b > 0)
            audioDirty_ = true;
    }
    if (first)
        wake_.notify_one();
}

// The header and the new folder's entries come before any record: a record on the disk in
// a journal or folder that is not would be lost with them.
bool QVTakeJournal::syncSetupLocked()
{
    if (!setupPending_)
        return true;
    if (::fdatasync(journalFd_) != 0 || (newFolder_ && !newFolder_->syncSetup()))
        return false;
    setupPending_ = false;
    newFolder_ = nullptr;
    return true;
}

void QVTakeJournal::sync()
{
    std::lock_guard syncGuard(syncLock_);
    const bool setUp = syncSetupLocked();
    bool audio = false;
    {
        std::lock_guard guard(pendingLock_);
        // After a failed write, writing_ still holds its records; the new ones follow them.
        if (writing_.empty())
            writing_.swap(pending_);
        else
            writing_.insert(writing_.end(), pending_.begin(), pending_.end());
        pending_.clear();
        dirty_ = false;
        audio = audioDirty_;
        audioDirty_ = false;
    }
    // The audio that the records refer to was written before they were appended. When no
    // audio came since the last sync (edits after a pause), only the journal is synced. A
    // failed audio sync may have lost any of the audio written since the last one (and a
    // later sync would not say so again): no record of it, or after it, is written.
    if (audio && audioSyncFailure_.load(std::memory_order_relaxed) == 0 && ::fdatasync(audioFd_) != 0)
        audioSyncFailure_.store(errno != 0 ? errno : EIO, std::memory_order_release);
    if (audioSyncFailure_.load(std::memory_order_relaxed) != 0) {
        writing_.clear();
        return;
    }
    if (writing_.empty() || !setUp)
        return;  // (without the setup, the records wait for the next sync)
    // Appends at the file's end (the descriptor is not O_APPEND: the end is its length). A
    // write that fails part way is cut off again, so that no half record stays between good
    // ones, and its records are tried again at the next sync.
    struct stat st;
    if (::fstat(journalFd_, &st) != 0)
        return;
    const auto end = static_cast<uint64_t>(st.st_size);
    if (QVWriteFully(journalFd_, reinterpret_cast<const char*>(writing_.data()), writing_.size(), end) &&
        ::fdatasync(journalFd_) == 0) {
        writing_.clear();
    } else if (::ftruncate(journalFd_, static_cast<off_t>(end)) != 0) {
        // The half record stays; a replay ends before it, and what follows is kept aside.
    }
}

void QVTakeJournal::syncSoon()
{
    {
        std::lock_guard guard(pendingLock_);
        soon_ = true;
    }
    wake_.notify_one();
}

void QVTakeJournal::run()
{
    std::unique_lock guard(pendingLock_);
    while (!stop_) {
        wake_.wait(guard, [this] { return stop_ || dirty_ || soon_; });
        if (stop_)
            break;
        // Gathers what comes in the next moment into one sync, unless asked for one now.
        wake_.wait_for(guard, kSyncDelay, [this] { return stop_ || soon_; });
        soon_ = false;
        guard.unlock();
        sync();
        guard.lock();
    }
}
