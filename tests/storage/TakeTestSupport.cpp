/*
 * Helpers that let storage tests fill a take, capture its state as text and inspect or damage its
 * files. The central path forks a child that records takes, sends each one's path and description
 * through a pipe and kills itself; the parent gets back the first take's pair, to compare with
 * what a later recovery yields. Other helpers claim that folder by path, split its journal into
 * record offsets and rewrite files byte for byte. The fixture gives each test its own state
 * directory through XDG_STATE_HOME, which a forked child inherits.
 */
#include "tests/storage/TakeTestSupport.h"

#include "storage/QVTakeJournal.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace takes {

std::vector<uint8_t> chunk(uint64_t seed)
{
    std::vector<uint8_t> v(kChunk);
    // Seed 1 gives 131, 138, 145 and so on, seed 2 starts at 6 (262 & 0xFF). The pattern repeats
    // every 256 bytes, and seeds 256 apart give equal chunks.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>((seed * 131 + i * 7) & 0xFF);
    return v;
}

void appendChunks(QVBlockBuffer& b, int count, uint64_t seed)
{
    // The fill size is read again for each chunk, so each write starts where the last one ended; a
    // seed of 10 and a count of 3 write chunks 10, 11 and 12.
    for (int i = 0; i < count; ++i)
        b.writeData(chunk(seed + i).data(), b.counters().bufferFillSize, kChunk);
}

namespace {

std::string describeList(const std::vector<QVBlock>& list, uint64_t fill)
{
    std::string s = "fill " + std::to_string(fill) + ":";
    for (const QVBlock& x : list)
        s += " [" + x.description() + "]";
    return s;
}

}  // namespace

std::string describe(const QVBlockBuffer& b)
{
    const QVBlockBufferCounters c = b.counters();
    std::string s = "list " + describeList(b.blocklist(), c.bufferFillSize) + "\n";
    s += "write_pos " + std::to_string(c.f_write_pos) + " since_merge " + std::to_string(c.blocksAddedSinceOptimization) +
         " wp " + std::to_string(c.waypointPos) + " prev " + std::to_string(c.prevWaypointPos) + " count " +
         std::to_string(c.waypointCount) + " redo " + std::to_string(c.hasRedoState) + "\n";
    for (const auto& w : b.waypoints())
        s += "waypoint " + describeList(w->blocklist(), w->bufferFillSize()) + "\n";
    if (auto r = b.savedRedoState())
        s += "redo " + describeList(r->blocklist(), r->bufferFillSize()) + "\n";
    return s;
}

std::vector<uint8_t> readAll(QVBlockBuffer& b)
{
    std::vector<uint8_t> out(b.counters().bufferFillSize);
    // A short read shrinks the result, so a comparison fails on length rather than on trailing
    // zeros.
    const QVBufferReadResult r = b.readDataInto(out.data(), out.size(), 0);
    out.resize(r.bytes);
    return out;
}

std::string readPipe(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    // An interrupted read is retried without appending; end of file or another error ends the
    // loop.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
    return s;
}

void writePipe(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

// SIGKILL runs no destructors, so the takes stay on disk as a crash leaves them.
Crashed recordAndCrash(const std::function<void(QVBlockBuffer&)>& work, Sync sync, int takes)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<std::shared_ptr<QVBlockBuffer>> buffers;
        std::string out;
        for (int i = 0; i < takes; ++i) {
            auto b = QVBlockBuffer::createTake();
            if (!b || !b->tookFolder())
                ::_exit(2);
            work(*b);
            if (sync == Sync::Timer)
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            else if (sync == Sync::Explicit)
                b->syncTake();
            out += b->takePath() + "\n" + describe(*b) + "\x1e";
            // Keeps the take open until the kill, since destroying its buffer would remove the
            // folder.
            buffers.push_back(b);
        }
        writePipe(fds[1], out);
        ::close(fds[1]);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(fds[1]);
    // Read before waitpid: a child whose output overfills the pipe would otherwise block in write
    // and never die. End of file arrives only because the parent has closed its own write end.
    const std::string all = readPipe(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    const size_t nl = all.find('\n');
    const size_t end = all.find('\x1e');
    // A child that exited early wrote nothing, so the result is empty.
    if (nl == std::string::npos || end == std::string::npos)
        return {};
    return {all.substr(nl + 1, end - nl - 1), all.substr(0, nl)};
}

std::unique_ptr<QVTakeFolder> claimOne(const std::string& path)
{
    std::unique_ptr<QVTakeFolder> found;
    // Claims every folder on offer but moves out just the match; null means that none had this
    // path.
    for (auto& f : QVTakeFolder::claimUnowned())
        if (f->path() == path)
            found = std::move(f);
    return found;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::vector<size_t> recordOffsets(const std::vector<unsigned char>& bytes)
{
    std::vector<size_t> offsets;
    size_t pos = sizeof QVTakeJournal::kMagic;
    QVTakeJournal::Record r{};
    // A length of 0 means the end or damage, and the check on pos below tells them apart. The
    // bytes must hold at least the magic, as the subtraction is unsigned.
    while (size_t len = QVTakeJournal::decode(bytes.data() + pos, bytes.size() - pos, r)) {
        offsets.push_back(pos);
        pos += len;
    }
    EXPECT_EQ(pos, bytes.size()) << "the journal as written has no damage";
    return offsets;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return bytes;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    ::close(fd);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Without O_CREAT the file must already exist.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void TakeStateTest::SetUp()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/quon-takes-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    state_ = dir;
    ::setenv("XDG_STATE_HOME", (state_ + "/state").c_str(), 1);
}

void TakeStateTest::TearDown()
{
    ::unsetenv("XDG_STATE_HOME");
    const std::string cmd = "rm -rf '" + state_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace takes
