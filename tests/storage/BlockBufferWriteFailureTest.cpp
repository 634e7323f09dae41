// The block buffer on a real full disk: a small tmpfs holds its file (as the temporary folder
// or under the take folder). A write the disk refuses must leave the buffer holding exactly
// what reached the file, with the failure standing until it is cleared, and a take's journal
// must describe no audio that is not in the file.

#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "support/TempDirOverride.h"
#include "support/TmpfsMount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFramesPerWrite = 10000;
constexpr uint32_t kBytesPerWrite = kFramesPerWrite * 8;

// Frames [first, first + count) of a ramp that names each frame, so that any frame out of
// place shows.
std::vector<float> ramp(uint64_t first, uint64_t count)
{
    std::vector<float> v(2 * count);
    for (uint64_t i = 0; i < count; ++i) {
        v[2 * i] = static_cast<float>(first + i);
        v[2 * i + 1] = -static_cast<float>(first + i);
    }
    return v;
}

std::vector<float> readAll(QVBlockBuffer& b, QVBlockBuffer::BlockRead* how = nullptr)
{
    std::vector<float> out(b.counters().bufferFillSize / 4);
    const QVBlockBuffer::BlockRead r = b.readBlocksInto(out.data(), out.size() * 4, 0);
    if (how)
        *how = r;
    out.resize(r.bytes / 4);
    return out;
}

struct Write {
    uint64_t offset;
    uint32_t size;
};

class RecordingDelegate : public QVAudioBufferDelegate {
public:
    void audioBufferDidWriteData(const void*, uint64_t offset, uint32_t size) override { writes.push_back({offset, size}); }
    std::vector<Write> writes;
};

// Sets an environment variable for as long as it lives.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvOverride()
    {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

class WriteFailure : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/quon-write-failure-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        scratch_ = dir;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    // A tmpfs of 256 KiB at <scratch>/disk with `ballast` bytes in a file of its own, which a
    // test can delete to free that much space.
    std::unique_ptr<TmpfsMount> mountDisk(size_t ballast)
    {
        auto disk = std::make_unique<TmpfsMount>(scratch_ + "/disk", "size=256k,mode=0700");
        if (disk->mounted()) {
            std::ofstream out(disk->path() + "/ballast", std::ios::binary);
            const std::vector<char> zeros(ballast, 1);
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        return disk;
    }
    std::string scratch_;
};

// Each case: the buffer's file in the temporary folder (false) or in a take folder (true).
TEST_P(WriteFailure, KeepsWhatReachedTheDiskRefusesMoreUntilClearedAndJournalsNothingElse)
{
    const bool take = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::unique_ptr<TmpfsMount> disk = mountDisk(64 * 1024);
    if (!disk->mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk->error());
    TempDirOverride tmp(disk->path());
    EnvOverride state("XDG_STATE_HOME", disk->path());

    std::shared_ptr<QVBlockBuffer> b = take ? QVBlockBuffer::createTake() : QVBlockBuffer::create();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->tookFolder(), take);
    EXPECT_EQ(b->storageFolder().rfind(disk->path(), 0), 0u) << b->storageFolder();
    RecordingDelegate delegate;
    b->setDelegate(&delegate);

    // Appends until the disk refuses; 256 KiB less the ballast hold two writes and a part.
    uint64_t frames = 0;
    int writes = 0;
    while (!b->writeFailure().failed() && writes < 20) {
        b->writeData(ramp(frames, kFramesPerWrite).data(), frames * 8, kBytesPerWrite);
        frames += kFramesPerWrite;
        ++writes;
    }
    const QVWriteFailure failure = b->writeFailure();
    ASSERT_TRUE(failure.failed()) << "the 256 KiB disk took " << writes << " writes of 80000 bytes";
    EXPECT_EQ(failure.error, ENOSPC) << std::strerror(failure.error);
    EXPECT_EQ(failure.offset, (frames - kFramesPerWrite) * 8);
    EXPECT_LT(failure.stored, kBytesPerWrite);
    EXPECT_EQ(failure.stored % 8, 0u);

    // Exactly what reached the file is in the buffer, readable to its end, the ramp unbroken.
    const uint64_t held = failure.offset + failure.stored;
    EXPECT_EQ(b->counters().bufferFillSize, held);
    EXPECT_EQ(b->counters().f_write_pos, held) << "the next append must follow what is stored";
    QVBlockBuffer::BlockRead how;
    EXPECT_EQ(readAll(*b, &how), ramp(0, held / 8));
    EXPECT_FALSE(how.shortInBlock);
    // The delegate heard of what was stored and of nothing else.
    uint64_t told = 0;
    for (const Write& w : delegate.writes)
        told += w.size;
    EXPECT_EQ(told, held);
    ASSERT_FALSE(delegate.writes.empty());
    EXPECT_EQ(delegate.writes.back().size, failure.stored);

    // The failure stands: neither an append nor an overwrite is taken, nor told of.
    const size_t toldBefore = delegate.writes.size();
    b->writeData(ramp(held / 8, 16).data(), held, 16 * 8);
    b->writeData(ramp(900000, 16).data(), 0, 16 * 8);
    EXPECT_EQ(b->counters().bufferFillSize, held);
    EXPECT_EQ(readAll(*b), ramp(0, held / 8));
    EXPECT_EQ(delegate.writes.size(), toldBefore);
    EXPECT_EQ(b->writeFailure().offset, failure.offset);

    // Space freed and the failure cleared: writing goes on where the stored audio ends.
    fs::remove(disk->path() + "/ballast");
    b->clearWriteFailure();
    EXPECT_FALSE(b->writeFailure().failed());
    constexpr uint32_t kSmallWrite = 4000 * 8;  // fits in the ballast's space
    b->writeData(ramp(held / 8, kSmallWrite / 8).data(), held, kSmallWrite);
    EXPECT_FALSE(b->writeFailure().failed()) << std::strerror(b->writeFailure().error);
    const uint64_t after = held + kSmallWrite;
    EXPECT_EQ(readAll(*b), ramp(0, after / 8));
    b->setDelegate(nullptr);

    if (!take)
        return;
    // The journal holds no write whose bytes the file lacks: a replay of a copy of the folder
    // (as after a crash) gives the same audio, with nothing found missing.
    b->syncTake();
    const std::string copyState = scratch_ + "/copy";
    EnvOverride copyEnv("XDG_STATE_HOME", copyState);
    const std::string takes = QVTakeFolder::takesDirectory();
    ASSERT_FALSE(takes.empty());
    const fs::path from = b->takePath();
    const fs::path to = fs::path(takes) / from.parent_path().filename();
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from))
        fs::copy_file(e.path(), to / e.path().filename());
    std::vector<std::unique_ptr<QVTakeFolder>> claimed = QVTakeFolder::claimUnowned();
    ASSERT_EQ(claimed.size(), 1u);
    QVTakeRecovery recovered = QVBlockBuffer::recoverTake(std::move(claimed[0]));
    ASSERT_TRUE(recovered.buffer) << recovered.why;
    EXPECT_FALSE(recovered.audioShort) << "the journal names audio the file does not hold";
    EXPECT_FALSE(recovered.journalDamaged);
    EXPECT_EQ(readAll(*recovered.buffer), ramp(0, after / 8));
}

INSTANTIATE_TEST_SUITE_P(Buffer, WriteFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TakeFolder" : "TemporaryFolder");
                         });

// A block whose bytes the file no longer holds (the file was cut under it) reads short inside
// the block, which a reader can tell from a gap in the list.
TEST(BlockRead, ShortInsideABlockIsToldApartFromAGap)
{
    char dir[] = "/tmp/quon-short-read-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    EnvOverride state("XDG_STATE_HOME", dir);
    {
        std::shared_ptr<QVBlockBuffer> b = QVBlockBuffer::createTake();
        ASSERT_TRUE(b && b->tookFolder());
        b->writeData(ramp(0, kFramesPerWrite).data(), 0, kBytesPerWrite);
        // A gap of 1000 frames, then more audio.
        b->writeData(ramp(11000, kFramesPerWrite).data(), 11000 * 8, kBytesPerWrite);
        std::vector<float> out(2 * 30000);
        QVBlockBuffer::BlockRead r = b->readBlocksInto(out.data(), out.size() * 4, 0);
        EXPECT_EQ(r.bytes, uint64_t{kBytesPerWrite});
        EXPECT_FALSE(r.shortInBlock) << "a gap is no short read";

        ASSERT_EQ(::truncate((b->takePath() + QVTakeFolder::kAudioName).c_str(), kBytesPerWrite / 2), 0);
        r = b->readBlocksInto(out.data(), out.size() * 4, 0);
        EXPECT_EQ(r.bytes, uint64_t{kBytesPerWrite / 2});
        EXPECT_TRUE(r.shortInBlock);
        EXPECT_EQ(r.error, 0);
        r = b->readBlocksInto(out.data(), out.size() * 4, 11000 * 8);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_TRUE(r.shortInBlock);
        // Readers that only count bytes still get what is there.
        EXPECT_EQ(b->readDataInto(out.data(), out.size() * 4, 0).bytes, uint64_t{kBytesPerWrite / 2});
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
