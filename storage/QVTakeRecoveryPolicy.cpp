#include "storage/QVTakeRecoveryPolicy.h"

#include "storage/QVAudioBufferInterface.h"
#include "storage/QVFileIO.h"
#include "storage/QVTakeJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A new file of the folder named PREFIX-XXXXXX holding bytes, on the disk when this returns;
// its name (in the folder) or "" on failure (the half-written file is ours and goes again).
std::string writeNewFile(const QVTakeFolder& folder, const char* prefix, const std::vector<unsigned char>& bytes)
{
    std::string path = folder.path() + prefix + "-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    const bool ok =
        QVWriteFully(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0) && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path.substr(folder.path().size());
}

// Replaces the folder's journal with one that describes its audio file as one plain take:
// writes of all its whole frames in file order, then a merge pass that joins them. The old
// journal, when there is one with anything in it, is kept aside first. On failure the
// folder's files are as they were (but for a copy of the old journal) and why says what.
bool rewriteJournalFromAudio(const QVTakeFolder& folder, std::string& why)
{
    const int dir = folder.directoryFd();
    const Fd audio(::openat(dir, QVTakeFolder::kAudioName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (audio.fd < 0) {
        why = reason("the audio file cannot be opened");
        return false;
    }
    if (::fstat(audio.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the audio file is not a file";
        return false;
    }
    const uint64_t bpf = QVBufferFormat().mBytesPerFrame;
    const uint64_t bytes = static_cast<uint64_t>(st.st_size) / bpf * bpf;
    if (bytes == 0) {
        why = "the audio file holds no whole frame";
        return false;
    }
    // Its first and last frames can be read: a file the disk cannot give back is no take.
    char frame[16];
    if (QVReadFully(audio.fd, frame, bpf, 0) != bpf || QVReadFully(audio.fd, frame, bpf, bytes - bpf) != bpf) {
        why = reason("the audio file cannot be read");
        return false;
    }

    {
        const Fd old(::openat(dir, QVTakeFolder::kJournalName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat js;
        if (old.fd >= 0 && ::fstat(old.fd, &js) == 0 && js.st_size > 0) {
            std::vector<unsigned char> kept(static_cast<size_t>(js.st_size));
            kept.resize(QVReadFully(old.fd, reinterpret_cast<char*>(kept.data()), kept.size(), 0));
            if (writeNewFile(folder, "journal-damaged", kept).empty()) {
                why = reason("the journal cannot be kept aside");
                return false;
            }
        } else if (old.fd < 0 && errno != ENOENT) {
            why = reason("the journal cannot be opened");
            return false;
        }
    }

    std::vector<unsigned char> journal(QVTakeJournal::kMagic, QVTakeJournal::kMagic + sizeof QVTakeJournal::kMagic);
    unsigned char record[QVTakeJournal::kMaxRecordSize];
    for (uint64_t at = 0; at < bytes;) {
        const uint64_t n = std::min(QVTakeRecoveryPolicy::kAudioFileChunk, bytes - at);
        const size_t len = QVTakeJournal::encode(QVTakeJournal::Record{QVTakeJournal::Type::Write, at, n, at}, record);
        journal.insert(journal.end(), record, record + len);
        at += n;
    }
    const size_t len = QVTakeJournal::encode(QVTakeJournal::Record{QVTakeJournal::Type::Optimize}, record);
    journal.insert(journal.end(), record, record + len);

    // Written whole under a name of its own, then renamed over the old one: a crash leaves
    // either journal, never half of the new one.
    const std::string name = writeNewFile(folder, "journal-new", journal);
    if (name.empty()) {
        why = reason("a new journal cannot be written");
        return false;
    }
    if (::renameat(dir, name.c_str(), dir, QVTakeFolder::kJournalName) != 0) {
        why = reason("the new journal cannot take the old one's place");
        ::unlinkat(dir, name.c_str(), 0);
        return false;
    }
    ::fsync(dir);
    return true;
}

}  // namespace

bool QVTakeRecoveryPolicy::holdsAudio(const QVTakeFolder& folder)
{
    if (folder.directoryFd() < 0)
        return false;
    struct stat audio {};
    if (::fstatat(folder.directoryFd(), QVTakeFolder::kAudioName, &audio, AT_SYMLINK_NOFOLLOW) != 0)
        return errno != ENOENT;
    return !S_ISREG(audio.st_mode) || audio.st_size > 0;
}

std::vector<std::unique_ptr<QVTakeFolder>> QVTakeRecoveryPolicy::claimTakesToOffer()
{
    std::vector<std::unique_ptr<QVTakeFolder>> takes = QVTakeFolder::claimUnowned();
    std::erase_if(takes, [](const std::unique_ptr<QVTakeFolder>& take) {
        if (holdsAudio(*take))
            return false;
        take->removeAll();
        return true;
    });
    return takes;
}

bool QVTakeRecoveryPolicy::offersUndo(const QVBlockBuffer& buffer)
{
    const QVBlockBufferCounters c = buffer.counters();
    return c.waypointCount > 0 && !c.hasRedoState;
}

bool QVTakeRecoveryPolicy::offersAudio(const QVBlockBuffer& buffer)
{
    if (buffer.bufferFillSizeInFrames() > 0)
        return true;
    if (!offersUndo(buffer))
        return false;
    // The state an undo restores (QVBlockBuffer::undo): the one below the current position.
    const QVBlockBufferCounters c = buffer.counters();
    const std::vector<std::shared_ptr<const QVBufferState>> states = buffer.waypoints();
    const uint64_t at = c.waypointPos > 0 ? c.waypointPos - 1 : 0;
    return at < states.size() && states[at]->bufferFillSize() >= buffer.format().mBytesPerFrame;
}

QVTakeRecoveryPolicy::Recovered QVTakeRecoveryPolicy::recover(std::unique_ptr<QVTakeFolder> folder)
{
    Recovered out;
    if (!folder) {
        out.why = "no folder";
        return out;
    }
    try {
        out.path = folder->path();
        out.startedAt = folder->startedAt();
    } catch (const std::bad_alloc&) {
        out.why = "out of memory";
        return out;  // the folder goes unclaimed, every file kept
    }
    if (!holdsAudio(*folder)) {
        folder->removeAll();
        out.outcome = Outcome::Empty;
        return out;
    }

    // The replay is used when it gives the take's audio; otherwise it leaves the folder as it
    // was, and the audio file stands in.
    QVTakeRecovery replay = QVBlockBuffer::recoverTake(std::move(folder), offersAudio);
    if (replay.buffer) {
        out.outcome = Outcome::Replayed;
        out.buffer = std::move(replay.buffer);
        out.recordsReplayed = replay.recordsReplayed;
        out.journalDamaged = replay.journalDamaged;
        out.audioShort = replay.audioShort;
        return out;
    }
    folder = std::move(replay.folder);
    try {
        const std::string why = !replay.refused      ? replay.why
                                : replay.journalDamaged ? "its journal is damaged before any of its audio"
                                                        : "its journal replays to no audio";
        out.why = why;
        // Short of memory or a thread, the journal may well be good: the take waits, as it was,
        // for the next start.
        if (!folder || replay.lackedResources)
            return out;

        // The journal is no help: the audio file on its own, as one plain take.
        std::string failed;
        if (!rewriteJournalFromAudio(*folder, failed)) {
            out.why = why + "; " + failed;
            return out;  // the folder goes unclaimed, every file kept
        }
        QVTakeRecovery fromAudio = QVBlockBuffer::recoverTake(std::move(folder), offersAudio);
        if (!fromAudio.buffer) {
            out.why = why + "; the audio file does not replay: " + fromAudio.why;
            return out;  // unclaimed as fromAudio goes, every file kept
        }
        out.outcome = Outcome::FromAudioFile;
        out.buffer = std::move(fromAudio.buffer);
    } catch (const std::bad_alloc&) {
        // Whatever is left of the take goes unclaimed, every file kept.
        out.outcome = Outcome::Unrecoverable;
        out.buffer.reset();
    }
    return out;
}

void QVTakeRecoveryPolicy::discard(std::unique_ptr<QVTakeFolder> folder)
{
    if (folder)
        folder->removeAll();
}

void QVTakeRecoveryPolicy::keep(std::unique_ptr<QVTakeFolder> folder)
{
    folder.reset();  // unclaimed; every file kept
}
