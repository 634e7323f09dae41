#include "storage/QVTakeJournal.h"

#include "storage/QVFileIO.h"
#include "storage/QVTakeFolder.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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

// What the journal and its thread share. The descriptors are the journal's own copies, so a
// sync that outlives the owner never writes to a descriptor the owner closed (or that the
// process has given to another file since).
struct QVTakeJournal::Shared {
    Shared(int journal, int audio) : journalFd(journal), audioFd(audio) {}
    ~Shared()
    {
        if (journalFd >= 0)
            ::close(journalFd);
        if (audioFd >= 0 && audioFd != journalFd)
            ::close(audioFd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    bool syncSetupLocked();
    void sync();
    void run();

    const int journalFd;
    const int audioFd;

    std::mutex pendingLock;  // everything down to folderInUse; the thread waits on wake
    std::condition_variable wake;
    std::vector<unsigned char> pending;
    bool dirty = false;
    uint64_t audioPending = 0;  // bytes of audio written since the last sync took its records
    uint64_t audioFlushing = 0;  // bytes of audio the running sync writes back
    bool stop = false;
    bool soon = false;          // syncSoon: the next sync without the wait
    int holds = 0;              // holdTimedSyncs: the thread syncs only when asked
    bool threadSyncing = false;  // the thread is in a sync
    bool folderInUse = false;    // a sync is using newFolder (which the owner's buffer owns)

    std::mutex syncLock;  // one sync at a time, so records reach the file in order
    std::vector<unsigned char> writing;
    bool setupPending = false;  // the header, and newFolder, are not synced yet
    std::atomic<int> audioSyncFailure{0};
    QVTakeFolder* newFolder = nullptr;
};

QVTakeJournal::QVTakeJournal(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<QVTakeJournal> QVTakeJournal::start(int journalFd, int audioFd, QVTakeFolder* newFolder)
{
    try {
        const int journalCopy = ::fcntl(journalFd, F_DUPFD_CLOEXEC, 0);
        if (journalCopy < 0)
            return nullptr;
        const int audioCopy = audioFd == journalFd ? journalCopy : ::fcntl(audioFd, F_DUPFD_CLOEXEC, 0);
        std::shared_ptr<Shared> shared;
        try {
            shared = std::make_shared<Shared>(journalCopy, audioCopy);
        } catch (const std::bad_alloc&) {
            ::close(journalCopy);
            if (audioCopy >= 0 && audioCopy != journalCopy)
                ::close(audioCopy);
            return nullptr;
        }
        if (audioCopy < 0)
            return nullptr;
        std::unique_ptr<QVTakeJournal> journal(new QVTakeJournal(shared));
        shared->pending.reserve(64 * 1024);
        shared->writing.reserve(64 * 1024);
        struct stat st;
        if (::fstat(journalCopy, &st) != 0)
            return nullptr;
        if (st.st_size == 0) {
            if (!QVWriteFully(journalCopy, kMagic, sizeof kMagic, 0))
                return nullptr;
            shared->setupPending = true;
        }
        if (newFolder) {
            shared->newFolder = newFolder;
            shared->setupPending = true;
        }
        shared->soon = shared->setupPending;
        journal->thread_ = std::thread([shared] { shared->run(); });
        return journal;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;  // no thread
    }
}

QVTakeJournal::~QVTakeJournal()
{
    bool leave = false;
    {
        std::lock_guard guard(shared_->pendingLock);
        shared_->stop = true;
        // A long write-back of the thread's goes on by itself (on its own descriptors); a
        // short sync is waited for, and so is one using the folder, which goes with the owner.
        leave = shared_->threadSyncing && !shared_->folderInUse && shared_->audioFlushing > kLongWriteBack;
    }
    shared_->wake.notify_one();
    if (!thread_.joinable())
        return;
    if (leave)
        thread_.detach();
    else
        thread_.join();
}

void QVTakeJournal::append(const Record& record)
{
    unsigned char bytes[kMaxRecordSize];
    const size_t n = encode(record, bytes);
    bool first = false;
    {
        std::lock_guard guard(shared_->pendingLock);
        // Reserved ahead; grows only when the disk falls more than a second behind.
        shared_->pending.insert(shared_->pending.end(), bytes, bytes + n);
        first = !shared_->dirty;
        shared_->dirty = true;
        if (record.type == Type::Write)
            shared_->audioPending += record.b;
    }
    if (first)
        shared_->wake.notify_one();
}

void QVTakeJournal::sync()
{
    shared_->sync();
}

bool QVTakeJournal::syncUnlessLong()
{
    {
        std::lock_guard guard(shared_->pendingLock);
        if (shared_->audioFlushing > kLongWriteBack || shared_->audioPending > kLongWriteBack) {
            shared_->soon = true;
            shared_->wake.notify_one();
            return false;
        }
    }
    shared_->sync();
    return true;
}

int QVTakeJournal::audioSyncFailure() const
{
    return shared_->audioSyncFailure.load(std::memory_order_acquire);
}

void QVTakeJournal::holdTimedSyncs(bool hold)
{
    {
        std::lock_guard guard(shared_->pendingLock);
        shared_->holds += hold ? 1 : -1;
        if (shared_->holds < 0)
            shared_->holds = 0;
        // What came before the hold keeps its promise of reaching the disk within a second.
        if (hold && shared_->dirty)
            shared_->soon = true;
    }
    shared_->wake.notify_one();
}

void QVTakeJournal::syncSoon()
{
    {
        std::lock_guard guard(shared_->pendingLock);
        shared_->soon = true;
    }
    shared_->wake.notify_one();
}

// The header and the new folder's entries come before any record: a record on the disk in
// a journal or folder that is not would be lost with them.
bool QVTakeJournal::Shared::syncSetupLocked()
{
    if (!setupPending)
        return true;
    if (::fdatasync(journalFd) != 0)
        return false;
    if (newFolder) {
        {
            std::lock_guard guard(pendingLock);
            if (stop)
                return false;  // the owner is removing the folder
            folderInUse = true;
        }
        const bool synced = newFolder->syncSetup();
        std::lock_guard guard(pendingLock);
        folderInUse = false;
        if (!synced)
            return false;
    }
    setupPending = false;
    newFolder = nullptr;
    return true;
}

void QVTakeJournal::Shared::sync()
{
    std::lock_guard syncGuard(syncLock);
    const bool setUp = syncSetupLocked();
    bool audio = false;
    {
        std::lock_guard guard(pendingLock);
        // After a failed write, writing still holds its records; the new ones follow them.
        if (writing.empty())
            writing.swap(pending);
        else
            writing.insert(writing.end(), pending.begin(), pending.end());
        pending.clear();
        dirty = false;
        audio = audioPending > 0;
        audioFlushing = audioPending;
        audioPending = 0;
    }
    // The audio that the records refer to was written before they were appended. When no
    // audio came since the last sync (edits after a pause), only the journal is synced. A
    // failed audio sync may have lost any of the audio written since the last one (and a
    // later sync would not say so again): no record of it, or after it, is written.
    if (audio) {
        if (audioSyncFailure.load(std::memory_order_relaxed) == 0 && ::fdatasync(audioFd) != 0)
            audioSyncFailure.store(errno != 0 ? errno : EIO, std::memory_order_release);
        std::lock_guard guard(pendingLock);
        audioFlushing = 0;
    }
    if (audioSyncFailure.load(std::memory_order_relaxed) != 0) {
        writing.clear();
        return;
    }
    if (writing.empty() || !setUp)
        return;  // (without the setup, the records wait for the next sync)
    // Appends at the file's end (the descriptor is not O_APPEND: the end is its length). A
    // write that fails part way is cut off again, so that no half record stays between good
    // ones, and its records are tried again at the next sync.
    struct stat st;
    if (::fstat(journalFd, &st) != 0)
        return;
    const auto end = static_cast<uint64_t>(st.st_size);
    if (QVWriteFully(journalFd, reinterpret_cast<const char*>(writing.data()), writing.size(), end) &&
        ::fdatasync(journalFd) == 0) {
        writing.clear();
    } else if (::ftruncate(journalFd, static_cast<off_t>(end)) != 0) {
        // The half record stays; a replay ends before it, and what follows is kept aside.
    }
}

void QVTakeJournal::Shared::run()
{
    std::unique_lock guard(pendingLock);
    while (!stop) {
        wake.wait(guard, [this] { return stop || soon || (dirty && holds == 0); });
        if (stop)
            break;
        // Gathers what comes in the next moment into one sync, unless asked for one now.
        wake.wait_for(guard, kSyncDelay, [this] { return stop || soon; });
        if (stop)
            break;
        if (holds > 0 && !soon)
            continue;  // held meanwhile: the records wait to be asked for
        soon = false;
        threadSyncing = true;
        guard.unlock();
        sync();
        guard.lock();
        threadSyncing = false;
    }
}
