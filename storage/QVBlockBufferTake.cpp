// The take side of QVBlockBuffer: a buffer whose file and journal live in a take folder, and
// the replay that rebuilds one after a crash.

#include "storage/QVBlockBuffer.h"

#include "storage/QVFileIO.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file at fd; false when it cannot be read.
bool readWhole(int fd, std::vector<unsigned char>& out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    out.resize(static_cast<size_t>(st.st_size));
    const uint64_t got = QVReadFully(fd, reinterpret_cast<char*>(out.data()), out.size(), 0);
    out.resize(got);
    return true;
}

uint64_t fileSize(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Copies bytes [from, end) of the journal into a new "journal-damaged-*" file of the folder.
bool keepDamagedTail(const QVTakeFolder& folder, const std::vector<unsigned char>& bytes, size_t from)
{
    std::string path = folder.path() + "journal-damaged-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = QVWriteFully(fd, reinterpret_cast<const char*>(bytes.data() + from), bytes.size() - from, 0) &&
                    ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(path.c_str());  // our own, half-written copy
    return ok;
}

}  // namespace

bool QVBlockBuffer::openTakeFiles(bool creating)
{
    waypointStack.reserve(32);
    blocklist_.reserve(256);
    splitScratch_.reserve(32);
    const int dir = folder_->directoryFd();
    // A recovered folder may lack a file its run died before making: it is made empty.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | (creating ? O_EXCL : 0);
    const int audio = ::openat(dir, QVTakeFolder::kAudioName, flags, 0600);
    if (audio < 0)
        return false;
    f_file = ::fdopen(audio, "r+");
    if (!f_file) {
        ::close(audio);
        return false;
    }
    fd_ = audio;
    f_file_name = folder_->path() + QVTakeFolder::kAudioName;
    journalFd_ = ::openat(dir, QVTakeFolder::kJournalName, flags, 0600);
    return journalFd_ >= 0;
}

std::shared_ptr<QVBlockBuffer> QVBlockBuffer::createTake()
{
    std::unique_ptr<QVTakeFolder> folder = QVTakeFolder::create();
    if (folder) {
        try {
            std::shared_ptr<QVBlockBuffer> buffer(new QVBlockBuffer());
            // From here on the buffer removes the folder when it goes.
            buffer->folder_ = std::move(folder);
            if (buffer->openTakeFiles(true)) {
                // The journal's thread syncs the folder's entries once, at once.
                buffer->journal_ = QVTakeJournal::start(buffer->journalFd_, buffer->fd_, buffer->folder_.get());
                if (buffer->journal_)
                    return buffer;
            }
        } catch (const std::bad_alloc&) {
        }
        if (folder)
            folder->removeAll();
    }
    return create();
}

QVTakeRecovery QVBlockBuffer::recoverTake(std::unique_ptr<QVTakeFolder> folder,
                                         const std::function<bool(const QVBlockBuffer&)>& accept)
{
    QVTakeRecovery result;
    if (!folder) {
        result.why = "no folder";
        return result;
    }
    result.startedAt = folder->startedAt();
    std::shared_ptr<QVBlockBuffer> buffer;
    try {
        buffer.reset(new QVBlockBuffer());
        buffer->folder_ = std::move(folder);
        QVBlockBuffer& b = *buffer;
        // From here on, any early return must give the folder back untouched: take it out
        // of the buffer before the buffer goes, so that its destructor removes nothing.
        auto giveUp = [&](const char* why) {
            b.journal_.reset();
            result.folder = std::move(b.folder_);
            result.why = why;
            return std::move(result);
        };
        if (!b.openTakeFiles(false))
            return giveUp("the audio file or the journal cannot be opened");
        std::vector<unsigned char> bytes;
        if (!readWhole(b.journalFd_, bytes))
            return giveUp("the journal cannot be read");
        constexpr size_t magic = sizeof QVTakeJournal::kMagic;
        // A run that died while it wrote the header left a journal with no record: an empty take.
        bool noHeader = false;
        if (bytes.size() < magic) {
            if (!bytes.empty() && std::memcmp(bytes.data(), QVTakeJournal::kMagic, bytes.size()) != 0)
                return giveUp("the journal has no valid header");
            noHeader = true;
        } else if (std::memcmp(bytes.data(), QVTakeJournal::kMagic, magic) != 0) {
            return giveUp("the journal has no valid header");
        }
        const uint64_t audioSize = fileSize(b.fd_);
        const uint64_t bpf = b.format_.mBytesPerFrame;

        size_t pos = magic;
        size_t goodEnd = pos;        // where the good records end
        bool replaceLast = false;    // the last write was cut down to what the audio file holds
        QVTakeJournal::Record shortened{QVTakeJournal::Type::Write};
        while (pos < bytes.size()) {
            QVTakeJournal::Record r{};
            const size_t len = QVTakeJournal::decode(bytes.data() + pos, bytes.size() - pos, r);
            if (len == 0) {
                result.journalDamaged = true;
                break;
            }
            bool stop = false;
            switch (r.type) {
            case QVTakeJournal::Type::Write: {
                // Writes append in order, so each begins where the last ended; one that does
                // not is not a record this buffer wrote.
                if (r.c != b.f_write_pos || r.b > UINT32_MAX || r.a + r.b < r.a) {
                    result.journalDamaged = true;
                    stop = true;
                    break;
                }
                uint64_t n = r.b;
                if (r.c + n > audioSize) {
                    // Keep the whole frames the file holds, and nothing after them.
                    n = audioSize > r.c ? (audioSize - r.c) / bpf * bpf : 0;
                    result.audioShort = true;
                    stop = true;
                    replaceLast = true;
                    shortened = QVTakeJournal::Record{QVTakeJournal::Type::Write, r.a, n, r.c};
                    if (n == 0)
                        break;  // nothing of this write is there
                }
                b.writeBlocksLocked(r.a, n, r.c);
                break;
            }
            case QVTakeJournal::Type::CutAfter:
                b.cutAfterLocked(r.a);
                break;
            case QVTakeJournal::Type::CutBefore:
                b.cutBeforeLocked(r.a);
                break;
            case QVTakeJournal::Type::Optimize:
                b.optimizeLocked();
                break;
            case QVTakeJournal::Type::Waypoint:
                b.setWaypointLocked();
                break;
            case QVTakeJournal::Type::Undo:
                b.undoLocked();
                break;
            case QVTakeJournal::Type::Redo:
                b.redoLocked();
                break;
            }
            if (stop) {
                if (replaceLast && shortened.b > 0)
                    result.recordsReplayed += 1;
                break;
            }
            pos += len;
            goodEnd = pos;
            result.recordsReplayed += 1;
        }

        if (accept && !accept(b)) {
            result.refused = true;
            return giveUp("the replay was refused");
        }

        // Everything that may fail for want of memory or a thread comes before the journal is
        // touched (but for a torn header: the journal then starts afresh).
        if (noHeader && ::ftruncate(b.journalFd_, 0) != 0)
            return giveUp("the journal cannot be started afresh");
        b.journal_ = QVTakeJournal::start(b.journalFd_, b.fd_);
        if (!b.journal_) {
            result.lackedResources = true;
            return giveUp("no journal thread");
        }
        // What comes after the good records is kept aside, and the journal is cut back to them
        // so that new records follow on from the replayed ones.
        if (goodEnd < bytes.size()) {
            if (!keepDamagedTail(*b.folder_, bytes, goodEnd))
                return giveUp("the damaged end of the journal cannot be kept aside");
            if (::ftruncate(b.journalFd_, static_cast<off_t>(goodEnd)) != 0 || ::fdatasync(b.journalFd_) != 0)
                return giveUp("the journal cannot be cut back to its good records");
        }
        if (replaceLast && shortened.b > 0) {
            b.journal_->append(shortened);
            b.journal_->sync();
        }
        result.buffer = std::move(buffer);
        return result;
    } catch (const std::bad_alloc&) {
        if (buffer) {
            buffer->journal_.reset();
            result.folder = std::move(buffer->folder_);  // every file kept
        }
        if (!result.folder)
            result.folder = std::move(folder);  // the buffer was never made
        result.buffer.reset();
        result.lackedResources = true;
        result.why = "out of memory";
        return result;
    }
}

std::unique_ptr<QVTakeFolder> QVBlockBuffer::releaseTakeFolder()
{
    if (journal_) {
        journal_->sync();
        journal_.reset();
    }
    return std::move(folder_);
}
