// The disk audio buffer: its named temporary files, the read cache and its refills, the cuts,
// and what happens when no temporary file can be made.

#include "platform/QVTempFileList.h"
#include "storage/QVDiskAudioBuffer.h"
#include "support/AlertCapture.h"
#include "support/TempDirOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Frame i holds (i, -i - tag).
std::vector<float> frames(uint64_t first, uint64_t count, float tag = 0.0f)
{
    // Samples are interleaved stereo floats, so a frame takes 8 bytes and frame n starts at byte n
    // * 8. frames(5000, 10) begins 5000, -5000, 5001, -5001. The values used here stay below 2^24,
    // so a float holds each exactly.
    std::vector<float> v(count * 2);
    for (uint64_t i = 0; i < count; ++i) {
        v[2 * i] = static_cast<float>(first + i);
        v[2 * i + 1] = -static_cast<float>(first + i) - tag;
    }
    return v;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A failed stat gives the largest uint64_t, so a missing file can't pass for an empty one where a
// test expects length 0.
uint64_t fileLength(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

// Writes into the file behind the buffer's back, so a read that returns the old bytes came
// from the cache.
void scribble(const std::string& path, uint64_t offset, const std::vector<float>& v)
{
    // Opened without O_TRUNC: the file keeps its length and the bytes outside the written range.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, v.data(), v.size() * 4, static_cast<off_t>(offset)), ssize_t(v.size() * 4));
    ::close(fd);
}

// A folder for one test alone, so entries() lists just what that test made. Tests declare it
// before the TempDirOverride and the buffers, so that it is destroyed after them and takes any
// leftovers along.
class PrivateTempDir {
public:
    PrivateTempDir()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/quon-disktest-XXXXXX";
        if (::mkdtemp(dir))
            path = dir;
    }
    ~PrivateTempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::vector<std::string> entries() const
    {
        // Names come in readdir's order, which is unspecified, so sort before comparing lists of
        // more than one. A folder that can't be opened also gives an empty list.
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    std::string path;
};

bool registered(const std::string& path)
{
    // One call feeds both iterators; begin and end taken from two calls could belong to different
    // lists.
    const auto list = registeredTempFiles();
    return std::find(list.begin(), list.end(), path) != list.end();
}

TEST(DiskAudioBuffer, MakesARegisteredPrivateFileAndDeletesItWhenItGoes)
{
    PrivateTempDir tmp;
    TempDirOverride env(tmp.path);
    std::string name;
    {
        auto b = QVDiskAudioBuffer::create();
        ASSERT_TRUE(b);
        name = b->fileName();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        ASSERT_EQ(name.rfind(tmp.path + "/quon_", 0), 0u) << name;
        EXPECT_EQ(name.size(), tmp.path.size() + std::string("/quon_XXXXXX.flt").size());
        EXPECT_EQ(name.substr(name.size() - 4), ".flt");
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(registered(name));
        EXPECT_EQ(b->bufferSizeInFrames(), 0u);

        // Made while the first buffer is still alive, so the two need separate files at the same
        // moment.
        auto other = QVDiskAudioBuffer::create();
        ASSERT_TRUE(other);
        EXPECT_NE(other->fileName(), name);
    }
    EXPECT_FALSE(exists(name));
    EXPECT_TRUE(tmp.entries().empty());
}

// Run as a child by the test below: makes a buffer that is never destroyed, prints its file
// name and ends the program normally.
TEST(DiskAudioBuffer, ChildThatEndsWithItsBufferAlive)
{
    // Without this guard an ordinary run would reach the exit below and end the whole test program
    // early.
    if (!std::getenv("QUON_DISK_BUFFER_CHILD"))
        GTEST_SKIP() << "runs only as the child of FilesGoAtProgramEndToo";
    // The shared_ptr itself is on the heap and never deleted, so no destructor of the buffer runs
    // at exit. Whatever removes the file has to work without it.
    static auto* kept = new std::shared_ptr<QVDiskAudioBuffer>(QVDiskAudioBuffer::create());
    ASSERT_TRUE(*kept);
    const float f[2] = {1.0f, 2.0f};
    (*kept)->writeData(f, 0, 8);
    std::printf("FILE=%s\n", (*kept)->fileName().c_str());
    std::fflush(stdout);
    // exit, unlike _exit, runs the atexit handlers and static destructors. The parent checks the
    // status 0.
    std::exit(0);
}

TEST(DiskAudioBuffer, FilesGoAtProgramEndToo)
{
    // The path names this process by its number because /proc/self, opened by the shell popen
    // starts, would be the shell. The filter limits the child to the one test.
    const std::string command =
        "QUON_DISK_BUFFER_CHILD=1 /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=DiskAudioBuffer.ChildThatEndsWithItsBufferAlive 2>/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string name;
    char line[4096];
    // Reads to the end of the output, passing over the test framework's own lines, so the child
    // never writes into a closed pipe.
    while (std::fgets(line, sizeof line, child))
        if (std::strncmp(line, "FILE=", 5) == 0)
            name.assign(line + 5, std::strcspn(line + 5, "\n"));
    // pclose waits for the child to end, so the file check below can't run too early.
    EXPECT_EQ(::pclose(child), 0);
    ASSERT_FALSE(name.empty());
    EXPECT_NE(name.find("/quon_"), std::string::npos);
    EXPECT_FALSE(exists(name));
}

// At start the files a crashed run left are deleted; a live buffer's file, and anything that
// only looks like one, stays.
TEST(DiskAudioBuffer, RemoveUnownedTempFilesDeletesOnlyFilesNoProcessHolds)
{
    PrivateTempDir tmp;
    TempDirOverride env(tmp.path);
    // Holds the symlink's target apart from the scanned folder, so its survival is checked
    // separately from the listing.
    PrivateTempDir outside;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Made after the fork, so the parent has no descriptor of this file and the child's death
        // leaves it without any holder.
        auto b = QVDiskAudioBuffer::create();
        const float f[2] = {1.0f, 2.0f};
        b->writeData(f, 0, 8);
        const std::string name = b ? b->fileName() : "";
        (void)!::write(fds[1], name.data(), name.size());
        ::close(fds[1]);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(fds[1]);
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // With the parent's write end closed, a child that died before sending its name gives 0 here
    // instead of a read that blocks.
    ASSERT_GT(n, 0);
    const std::string crashed(buf, static_cast<size_t>(n));
    // SIGKILL lets no cleanup run, so the file must still be there; otherwise the removal below
    // would prove nothing.
    ASSERT_TRUE(exists(crashed));

    auto live = QVDiskAudioBuffer::create();
    ASSERT_TRUE(live);
    const std::string target = outside.path + "/target";
    std::fclose(std::fopen(target.c_str(), "w"));
    // Four decoys, each off in one way: a wrong suffix, seven characters where six belong, a
    // directory, and a symlink with a fitting name.
    std::fclose(std::fopen((tmp.path + "/quon_abcdef.txt").c_str(), "w"));
    std::fclose(std::fopen((tmp.path + "/quon_abcdefg.flt").c_str(), "w"));
    ASSERT_EQ(::mkdir((tmp.path + "/quon_dirdir.flt").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (tmp.path + "/quon_linkxx.flt").c_str()), 0);
    // Six entries: the crashed file, the live buffer's file and the four decoys. Five must remain.
    auto before = tmp.entries();

    QVDiskAudioBuffer::removeUnownedTempFiles();

    auto after = tmp.entries();
    const std::string crashedName = crashed.substr(crashed.rfind('/') + 1);
    // Taking just the crashed name out of the old list makes the comparison catch both a file
    // wrongly kept and one wrongly deleted.
    before.erase(std::find(before.begin(), before.end(), crashedName));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(exists(live->fileName()));
    EXPECT_TRUE(exists(target));
}

TEST(DiskAudioBuffer, MissedReadSchedulesARefillThatServesTheNextRead)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto f = frames(0, 4096);
    b->writeData(f.data(), 0, 32768);
    // Writing alone puts nothing in the cache; the first missed read starts the filling.
    EXPECT_EQ(b->cacheFillSize(), 0u);

    std::vector<float> dest(1024);
    QVBufferReadResult r = b->readDataInto(dest.data(), 4096, 0);  // miss: straight from the file
    ASSERT_EQ(r.bytes, 4096u);
    EXPECT_EQ(r.frames, 512u);
    EXPECT_EQ(dest[2 * 511], 511.0f);
    // The refill has to finish before the scribble below. Otherwise it could read the new bytes
    // from the file, and the cached read would no longer differ from the direct one.
    b->waitForCacheRefills();
    EXPECT_EQ(b->cachedPosition(), 0u);
    EXPECT_EQ(b->cacheFillSize(), 32768u);
    EXPECT_FALSE(b->isCacheFilling());

    // Byte 4096 is frame 512, so frames 512 to 1023 now start at 9000 in the file while the cache
    // still holds 512 onwards.
    scribble(b->fileName(), 4096, frames(9000, 512));
    r = b->readDataInto(dest.data(), 4096, 4096);  // from the cache: the old bytes
    ASSERT_EQ(r.bytes, 4096u);
    EXPECT_EQ(dest[0], 512.0f);
    r = b->readDataIntoNoCache(dest.data(), 4096, 4096);  // the file itself
    ASSERT_EQ(r.bytes, 4096u);
    EXPECT_EQ(dest[0], 9000.0f);
}

TEST(DiskAudioBuffer, ReadNearTheCacheEndRefillsAtOnce)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    // 441000 + 100000 = 541000 frames, or 4328000 bytes, against the 3528000 bytes the cache
    // takes.
    const uint64_t total = 3528000 / 8 + 100000;  // more than the cache holds
    const auto f = frames(0, total);
    // Pieces of 1 MiB: four full writes and a last one of 133696 bytes, which the min cuts to what
    // is left.
    for (uint64_t off = 0; off < total * 8; off += 1 << 20)
        b->writeData(reinterpret_cast<const char*>(f.data()) + off, off,
                     static_cast<uint32_t>(std::min<uint64_t>(1 << 20, total * 8 - off)));
    std::vector<float> dest(2048);
    b->readDataInto(dest.data(), 8192, 0);
    b->waitForCacheRefills();
    ASSERT_EQ(b->cacheFillSize(), 3528000u);

    // Within the cache with more than four reads left ahead: no refill.
    b->readDataInto(dest.data(), 8192, 3528000 - 5 * 8192);
    EXPECT_EQ(b->cachedPosition(), 0u);
    // Fewer than four left: refilled from this read's position before it returns.
    const uint64_t pos = 3528000 - 3 * 8192;
    const QVBufferReadResult r = b->readDataInto(dest.data(), 8192, pos);
    ASSERT_EQ(r.bytes, 8192u);
    EXPECT_EQ(dest[0], static_cast<float>(pos / 8));
    EXPECT_EQ(b->cachedPosition(), pos);
    EXPECT_EQ(b->cacheFillSize(), total * 8 - pos);
}

TEST(DiskAudioBuffer, WritesEmptyTheCache)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto f = frames(0, 1000);
    b->writeData(f.data(), 0, 8000);
    std::vector<float> dest(200);
    b->readDataInto(dest.data(), 800, 0);
    b->waitForCacheRefills();
    ASSERT_GT(b->cacheFillSize(), 0u);

    const auto g = frames(5000, 10);
    // Byte 400 is frame 50, so frames 50 to 59 are replaced. The cache is dropped whole, not just
    // in that range, and the next read must show 49 followed by 5000.
    b->writeData(g.data(), 400, 80);
    EXPECT_EQ(b->cacheFillSize(), 0u);
    const QVBufferReadResult r = b->readDataInto(dest.data(), 800, 0);
    ASSERT_EQ(r.bytes, 800u);
    EXPECT_EQ(dest[2 * 50], 5000.0f);
    EXPECT_EQ(dest[2 * 49], 49.0f);

    // A write past the end leaves a hole that reads back as what the file holds: zeros.
    b->writeData(g.data(), 16000, 80);
    // (16000 + 80) / 8 = 2010: the size follows the end of the furthest write and counts the hole,
    // frames 1000 to 1999.
    EXPECT_EQ(b->bufferSizeInFrames(), 2010u);
    const QVBufferReadResult hole = b->readDataIntoNoCache(dest.data(), 16, 8000);
    ASSERT_EQ(hole.bytes, 16u);
    EXPECT_EQ(dest[0], 0.0f);
}

TEST(DiskAudioBuffer, ReadsAtOrPastTheEndAreEmpty)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    std::vector<float> dest(64);
    QVBufferReadResult r = b->readDataInto(dest.data(), 64, 0);
    EXPECT_EQ(r.data, dest.data());
    EXPECT_EQ(r.bytes, 0u);
    const auto f = frames(0, 4);
    b->writeData(f.data(), 0, 32);
    // Offset 32 is the first byte past the four frames. An empty result still points at the
    // caller's memory, with 0 bytes.
    r = b->readDataInto(dest.data(), 64, 32);
    EXPECT_EQ(r.data, dest.data());
    EXPECT_EQ(r.bytes, 0u);
    r = b->readDataInto(dest.data(), 64, 4000);
    EXPECT_EQ(r.bytes, 0u);
    // 256 bytes are asked for, but 32 - 8 = 24 remain, which is three frames.
    r = b->readDataInto(dest.data(), 256, 8);  // whole frames up to the end
    EXPECT_EQ(r.bytes, 24u);
    r = b->readDataIntoNoCache(dest.data(), 13, 0);  // whole frames only
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(r.frames, 1u);
}

TEST(DiskAudioBuffer, CutBeforeCopiesTheWholeRemainderIntoANewFile)
{
    struct {
        uint64_t frames;
        uint64_t cut;
    } const cases[] = {
        {100, 60},      // 320 bytes remain: fewer than 512
        {100, 99},      // one frame
        {100, 0},       // everything
        {100, 100},     // nothing
        {200000, 123},  // 1.6 MB, copied in chunks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        SCOPED_TRACE(c.cut);
        auto b = QVDiskAudioBuffer::create();
        ASSERT_TRUE(b);
        const auto f = frames(0, c.frames);
        b->writeData(f.data(), 0, static_cast<uint32_t>(c.frames * 8));
        // One frame more than the buffer ever holds, so the last read asks for too much and must
        // be limited to what the cut left.
        std::vector<float> dest(c.frames * 2 + 2);
        b->readDataInto(dest.data(), 8 * c.frames, 0);  // cached before the cut
        b->waitForCacheRefills();
        // The cache now holds the old file in full. A cut that failed to drop it would serve
        // frames from before the cut position.
        ASSERT_EQ(b->cacheFillSize(), c.frames * 8);

        const std::string oldName = b->fileName();
        b->cutoffBufferBeforePosition(c.cut);
        // The name has to be asked for again, since the cut moves the buffer to another file and
        // deletes the old one.
        const std::string newName = b->fileName();
        EXPECT_NE(newName, oldName);
        EXPECT_FALSE(exists(oldName));
        EXPECT_TRUE(registered(newName));
        // For the last case 200000 - 123 = 199877 frames, or 1599016 bytes. For a cut at the end
        // it is 0, and the new file must still exist, empty.
        const uint64_t left = c.frames - c.cut;
        EXPECT_EQ(b->bufferSizeInFrames(), left);
        EXPECT_EQ(fileLength(newName), left * 8);
        const QVBufferReadResult r = b->readDataInto(dest.data(), dest.size() * 4, 0);
        ASSERT_EQ(r.bytes, left * 8);
        EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(2 * left),
                               f.begin() + static_cast<std::ptrdiff_t>(2 * c.cut)));
    }
}

TEST(DiskAudioBuffer, CutAfterTruncatesTheFile)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto f = frames(0, 100);
    b->writeData(f.data(), 0, 800);
    std::vector<float> dest(200);
    b->readDataInto(dest.data(), 800, 0);
    b->waitForCacheRefills();
    // The position counts frames, not bytes: 40 frames leave 320 bytes. This cut shortens the file
    // in place, and the 800 cached bytes must go with it.
    b->cutoffBufferAfterPosition(40);
    EXPECT_EQ(b->bufferSizeInFrames(), 40u);
    EXPECT_EQ(b->bufferCapacityInFrames(), 40u);
    EXPECT_EQ(fileLength(b->fileName()), 320u);
    EXPECT_EQ(b->cacheFillSize(), 0u);
    EXPECT_EQ(b->readDataInto(dest.data(), 800, 0).bytes, 320u);
    b->cutoffBufferAfterPosition(0);
    EXPECT_EQ(b->bufferSizeInFrames(), 0u);
    EXPECT_EQ(fileLength(b->fileName()), 0u);
}

TEST(DiskAudioBuffer, PowerReadsTheFrameFromTheFile)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    const float f[] = {0.5f, -0.25f, 2.0f, 4.0f};
    b->writeData(f, 0, sizeof f);
    // The result is the signed mean of the two samples, not a sum of squares: (0.5 - 0.25) / 2 =
    // 0.125, and (2 + 4) / 2 = 3 for the next frame.
    EXPECT_DOUBLE_EQ(b->powerAtPosition(0), 0.125);
    EXPECT_DOUBLE_EQ(b->powerAtPosition(1), 3.0);
    EXPECT_DOUBLE_EQ(b->powerAtPosition(2), 1.0);  // past the end of the file
    // The value is kept as given, even though the buffer holds only two frames.
    b->setFramesToPlay(77);
    EXPECT_EQ(b->framesToPlay(), 77u);
    b->undo();  // no undo in this class
    EXPECT_EQ(b->bufferSizeInFrames(), 2u);
}

TEST(DiskAudioBuffer, CreateFailsWithTheAlertWhenNoTempFileCanBeMade)
{
    PrivateTempDir tmp;
    const std::string regularFile = tmp.path + "/plain-file";
    ASSERT_EQ(std::system(("touch '" + regularFile + "'").c_str()), 0);
    // The register belongs to the whole process and may already hold entries, so the test compares
    // counts instead of expecting none.
    const size_t registeredBefore = registeredTempFiles().size();
    // A missing folder gives ENOENT; a regular file used as a folder gives ENOTDIR. The error text
    // is part of the expected alert, so the cause must reach the message unchanged.
    for (const auto& [dir, error] : {std::pair{tmp.path + "/does-not-exist", ENOENT}, std::pair{regularFile, ENOTDIR}}) {
        TempDirOverride env(dir);
        AlertCapture alerts;
        EXPECT_FALSE(QVDiskAudioBuffer::create());
        ASSERT_EQ(alerts.count(), 1u) << dir;
        EXPECT_EQ(alerts.alerts()[0].message, "Quon cannot make a file for the recording.");
        EXPECT_EQ(alerts.alerts()[0].informative,
                  "Quon could not create a file in the folder “" + dir + "”: " + std::strerror(error) + "." +
                      " Check that the folder exists and that you may write to it (the TMPDIR variable names it), then "
                      "open a new window.");
    }
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"plain-file"});
    EXPECT_EQ(registeredTempFiles().size(), registeredBefore);
}

TEST(DiskAudioBuffer, CutBeforeKeepsTheFileWhenNoNewOneCanBeMade)
{
    PrivateTempDir tmp;
    // The override ends with the lambda: the buffer's file is made in tmp, and only the later cut
    // meets the missing folder.
    auto b = [&] {
        TempDirOverride env(tmp.path);
        return QVDiskAudioBuffer::create();
    }();
    ASSERT_TRUE(b);
    const auto f = frames(0, 100);
    b->writeData(f.data(), 0, 800);
    const std::string name = b->fileName();
    {
        TempDirOverride env(tmp.path + "/does-not-exist");
        AlertCapture alerts;
        b->cutoffBufferBeforePosition(10);
        EXPECT_EQ(alerts.count(), 1u);
    }
    // A cut that can't get its new file must change nothing: same name, still 100 frames rather
    // than 90, and the same samples.
    EXPECT_EQ(b->fileName(), name);
    EXPECT_EQ(b->bufferSizeInFrames(), 100u);
    std::vector<float> dest(200);
    ASSERT_EQ(b->readDataInto(dest.data(), 800, 0).bytes, 800u);
    EXPECT_EQ(dest, f);
}

// Reads the write back from inside the callback, which shows that the data is already in the file
// and that a delegate may call the buffer.
class NotedWrites : public QVAudioBufferDelegate {
public:
    explicit NotedWrites(QVDiskAudioBuffer* b) : buffer(b) {}
    void audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size) override
    {
        float back[2] = {};
        buffer->readDataIntoNoCache(back, 8, offset);  // the lock is free again
        // Compares at most the first frame, as back holds just 8 bytes.
        ok = std::memcmp(back, data, std::min<uint32_t>(size, 8)) == 0;
        seenOffset = offset;
        seenSize = size;
    }
    // Not owned; the buffer must outlive this object's callbacks.
    QVDiskAudioBuffer* buffer;
    bool ok = false;
    uint64_t seenOffset = 0;
    uint32_t seenSize = 0;
};

TEST(DiskAudioBuffer, TellsTheDelegateAfterTheWrite)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    NotedWrites d(b.get());
    b->setDelegate(&d);
    EXPECT_EQ(b->delegate(), &d);
    const auto f = frames(3, 2);
    // Byte 24 is frame 3 and 16 bytes are two frames; the delegate must get the offset and size as
    // the caller passed them.
    b->writeData(f.data(), 24, 16);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.seenOffset, 24u);
    EXPECT_EQ(d.seenSize, 16u);
    // d is declared after b and so destroyed first; clearing the delegate keeps the buffer from
    // holding a pointer to a dead object.
    b->setDelegate(nullptr);
}

TEST(DiskAudioBuffer, QueuedRefillKeepsTheBufferAliveAndTheFileGoesAfterIt)
{
    std::string name;
    {
        auto b = QVDiskAudioBuffer::create();
        ASSERT_TRUE(b);
        name = b->fileName();
        const auto f = frames(0, 1000);
        b->writeData(f.data(), 0, 8000);
        std::vector<float> dest(100);
        b->readDataInto(dest.data(), 400, 0);  // queues a refill, then drops the last reference
    }
    // No reference is left to wait on, so the test polls for the file's removal, up to 200 times 5
    // ms, about a second.
    for (int i = 0; i < 200 && exists(name); ++i)
        ::usleep(5000);
    EXPECT_FALSE(exists(name));
}

}  // namespace
