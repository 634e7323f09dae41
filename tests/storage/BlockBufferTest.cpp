// The block buffer's list bookkeeping: writes, the merge pass, lookups, cuts, levels, and
// what happens when no temporary file can be made.

#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"
#include "support/TempDirOverride.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives the same bytes for the same seed. i * 7 alone repeats every 256 bytes; the i >> 8 term
// shifts each run by one, so data misplaced by 256 is noticed: with seed 1, byte 0 is 31 and byte
// 256 is 32.
std::vector<uint8_t> pattern(uint64_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (uint64_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

std::string describe(const std::vector<QVBlock>& blocks)
{
    std::string text;
    for (const QVBlock& b : blocks)
        text.append("{").append(b.description()).append("} ");
    return text;
}

// Leaves out the . and .. entries. A folder that cannot be opened gives an empty list, the same as
// an empty folder.
std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The defaults let an Optimize step leave out offset and size, which it does not use.
struct Op {
    enum Kind { Write, Optimize } kind;
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct WriteCase {
    // Becomes the end of the test's name, so only letters, digits and underscores work here.
    const char* name;
    std::vector<Op> ops;
    std::vector<QVBlock> expected;  // {linear, file, size}, in list order
    uint64_t fillSize;
    uint64_t readable;  // bytes that a read from 0 returns
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockBufferWrites : public testing::TestWithParam<WriteCase> {};

// Runs the steps on the buffer and on a flat byte array, then checks the exact list, the fill size
// and one read from 0. A step that gives the right bytes through a different list fails.
TEST_P(BlockBufferWrites, LeavesTheListAndContentsOfTheWorkedResult)
{
    const WriteCase& c = GetParam();
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    std::vector<uint8_t> model;
    uint8_t seed = 1;
    for (const Op& op : c.ops) {
        if (op.kind == Op::Optimize) {
            buffer->optimize();
            continue;
        }
        // Each write gets its own seed, so that stale bytes left in an overwritten range do not
        // pass for the new ones.
        const auto bytes = pattern(op.size, seed++);
        buffer->writeData(bytes.data(), op.offset, op.size);
        // A write past the end leaves zeros in the gap here; they are not compared, as c.readable
        // ends at the gap.
        if (model.size() < op.offset + op.size)
            model.resize(op.offset + op.size);
        std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(op.offset));
    }
    EXPECT_EQ(buffer->blocklist(), c.expected) << describe(buffer->blocklist());
    EXPECT_EQ(buffer->bufferSizeInFrames(), c.fillSize / 8);
    EXPECT_EQ(buffer->counters().bufferFillSize, c.fillSize);

    // Everything from 0 up to the first gap reads back as written.
    std::vector<uint8_t> got(c.fillSize + 64, 0xEE);
    // Asks for 64 bytes more than the fill size, so the read has to stop by itself at the end or
    // at the first gap.
    const QVBufferReadResult r = buffer->readDataInto(got.data(), got.size(), 0);
    const uint64_t contiguous = c.readable;
    ASSERT_EQ(r.bytes, contiguous);
    EXPECT_EQ(r.frames, contiguous / 8);
    EXPECT_EQ(r.data, reinterpret_cast<float*>(got.data()));
    EXPECT_TRUE(std::equal(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(contiguous), got.begin()));
}

// New bytes go to the end of the file and their block to the end of the list; old blocks are cut
// around them. Writing 160 bytes at 400 into {0, 0, 1600} leaves {0, 0, 400}, {560, 560, 1040} and
// the new {400, 1600, 160}. A gap takes no room in the file: bytes at 1600 after the first 800 lie
// at file offset 800. A write of no bytes splits a block all the same and adds an empty one.
INSTANTIATE_TEST_SUITE_P(
    WorkedResults, BlockBufferWrites,
    testing::Values(
        WriteCase{"append", {{Op::Write, 0, 800}, {Op::Write, 800, 800}}, {{0, 0, 800}, {800, 800, 800}}, 1600, 1600},
        WriteCase{"append_then_merge",
                  {{Op::Write, 0, 800}, {Op::Write, 800, 800}, {Op::Optimize}},
                  {{0, 0, 1600}},
                  1600, 1600},
        WriteCase{"overwrite_inside_one_block",
                  {{Op::Write, 0, 1600}, {Op::Write, 400, 160}},
                  {{0, 0, 400}, {560, 560, 1040}, {400, 1600, 160}},
                  1600, 1600},
        WriteCase{"overwrite_at_a_block_start",
                  {{Op::Write, 0, 1600}, {Op::Write, 0, 160}},
                  {{160, 160, 1440}, {0, 1600, 160}},
                  1600, 1600},
        WriteCase{"overwrite_across_blocks",
                  {{Op::Write, 0, 800}, {Op::Write, 800, 800}, {Op::Write, 600, 400}},
                  {{0, 0, 600}, {1000, 1000, 600}, {600, 1600, 400}},
                  1600, 1600},
        WriteCase{"overwrite_exactly_one_block",
                  {{Op::Write, 0, 800}, {Op::Write, 800, 800}, {Op::Write, 800, 800}},
                  {{0, 0, 800}, {800, 1600, 800}},
                  1600, 1600},
        WriteCase{"beyond_the_end", {{Op::Write, 0, 800}, {Op::Write, 1600, 80}}, {{0, 0, 800}, {1600, 800, 80}}, 1680, 800},
        WriteCase{"zero_bytes_inside_a_block",
                  {{Op::Write, 0, 1600}, {Op::Write, 400, 0}},
                  {{0, 0, 400}, {400, 400, 1200}, {400, 1600, 0}},
                  1600, 1600},
        WriteCase{"zero_bytes_at_a_block_end",
                  {{Op::Write, 0, 800}, {Op::Write, 800, 0}},
                  {{0, 0, 800}, {800, 800, 0}, {800, 800, 0}},
                  800, 800}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(BlockBuffer, OverwriteReadsOldBytesAroundTheNewOnes)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto old = pattern(1600, 1), fresh = pattern(160, 2);
    buffer->writeData(old.data(), 0, 1600);
    buffer->writeData(fresh.data(), 400, 160);

    // The lookups the read makes: 400 bytes from file 0, 160 from 1600, 1040 from 560.
    const QVBlockLookup a = buffer->getFileOffsetForLinearAddress(0);
    const QVBlockLookup b = buffer->getFileOffsetForLinearAddress(400);
    const QVBlockLookup c = buffer->getFileOffsetForLinearAddress(560);
    // 50 bytes into the new block: 1600 + 50 = 1650 in the file, and 160 - 50 = 110 left.
    const QVBlockLookup inside = buffer->getFileOffsetForLinearAddress(450);
    EXPECT_EQ((std::vector<uint64_t>{a.fileOffset, a.bytesInBlock, b.fileOffset, b.bytesInBlock, c.fileOffset,
                                     c.bytesInBlock, inside.fileOffset, inside.bytesInBlock}),
              (std::vector<uint64_t>{0, 400, 1600, 160, 560, 1040, 1650, 110}));
    EXPECT_FALSE(a.notFound || b.notFound || c.notFound || inside.notFound);
    EXPECT_EQ(buffer->blocklist().back().description(), "linear_addr: 400, file_offset: 1600, size: 160");
    const QVBlockLookup end = buffer->getFileOffsetForLinearAddress(1600);
    EXPECT_TRUE(end.notFound);
    EXPECT_EQ(end.fileOffset, 0u);
    EXPECT_EQ(end.bytesInBlock, 0u);

    std::vector<uint8_t> expected = old;
    std::copy(fresh.begin(), fresh.end(), expected.begin() + 400);
    std::vector<uint8_t> got(1600);
    ASSERT_EQ(buffer->readDataInto(got.data(), 1600, 0).bytes, 1600u);
    EXPECT_EQ(got, expected);
}

// Separates two kinds of empty result: a refused read gives a null pointer, while a read that
// starts in a gap gives the destination pointer and 0 bytes.
TEST(BlockBuffer, GapStopsReadsAndRefusalsAreEmpty)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    std::vector<uint8_t> dest(4096);
    QVBufferReadResult r = buffer->readDataInto(dest.data(), 64, 0);  // empty buffer
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.bytes, 0u);

    const auto first = pattern(800, 3), tail = pattern(80, 4);
    buffer->writeData(first.data(), 0, 800);
    buffer->writeData(tail.data(), 1600, 80);
    r = buffer->readDataInto(dest.data(), 4096, 0);
    EXPECT_EQ(r.bytes, 800u);
    r = buffer->readDataInto(dest.data(), 4096, 1000);  // starts inside the gap
    EXPECT_EQ(r.data, reinterpret_cast<float*>(dest.data()));
    EXPECT_EQ(r.bytes, 0u);
    r = buffer->readDataInto(dest.data(), 4096, 1600);
    ASSERT_EQ(r.bytes, 80u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), dest.begin()));
    r = buffer->readDataInto(dest.data(), 4096, 1680);  // at the fill size
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.frames, 0u);
    // 76 bytes are left before the end, so size decides; 12 bytes hold one whole frame, and frames
    // rounds down.
    r = buffer->readDataInto(dest.data(), 12, 1604);  // size limits the read
    EXPECT_EQ(r.bytes, 12u);
    EXPECT_EQ(r.frames, 1u);

    // An end past what an offset can name stores nothing and leaves the list alone.
    const auto before = buffer->blocklist();
    // offset + size wraps round to 71, which would look like an end well inside the buffer.
    buffer->writeData(tail.data(), ~0ull - 8, 80);
    EXPECT_EQ(buffer->blocklist(), before);
    EXPECT_EQ(buffer->bufferSizeInFrames(), 1680u / 8);
}

// Counts what the buffer looked like at each write notification.
class RecordingDelegate : public QVAudioBufferDelegate {
public:
    explicit RecordingDelegate(QVBlockBuffer* buffer) : buffer_(buffer) {}
    void audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size) override
    {
        // The lock is released here: a read back must not block.
        std::vector<uint8_t> back(size);
        // Reading the same range here also shows that the bytes and their block are in place
        // before the notification goes out.
        const QVBufferReadResult r = buffer_->readDataInto(back.data(), size, offset);
        readBackOk.push_back(r.bytes == size && std::memcmp(back.data(), data, size) == 0);
        offsets.push_back(offset);
        listSizes.push_back(buffer_->blocklist().size());
        sinceMerge.push_back(buffer_->counters().blocksAddedSinceOptimization);
        frames.push_back(buffer_->bufferFillSizeInFrames());
    }
    QVBlockBuffer* buffer_;
    std::vector<bool> readBackOk;
    std::vector<uint64_t> offsets, listSizes, sinceMerge, frames;
};

// Every write continues the last one in address and in file, so a merge can join them all into one
// block.
TEST(BlockBuffer, MergePassRunsAfterEvery21stWriteBeforeItsNotification)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    RecordingDelegate delegate(buffer.get());
    buffer->setDelegate(&delegate);
    EXPECT_EQ(buffer->delegate(), &delegate);
    const auto chunk = pattern(32768, 5);
    for (int i = 0; i < 43; ++i)
        buffer->writeData(chunk.data(), uint64_t(i) * 32768, 32768);
    buffer->setDelegate(nullptr);
    buffer->writeData(chunk.data(), 43 * 32768, 32768);  // no delegate: nothing sent

    ASSERT_EQ(delegate.offsets.size(), 43u);
    for (int i = 0; i < 43; ++i) {
        const uint64_t k = uint64_t(i) + 1;
        EXPECT_TRUE(delegate.readBackOk[i]) << i;
        EXPECT_EQ(delegate.offsets[i], uint64_t(i) * 32768);
        EXPECT_EQ(delegate.frames[i], k * 4096);
        // After write 21 and 42 the list is one block and the count restarts.
        const uint64_t since = k % 21;
        EXPECT_EQ(delegate.sinceMerge[i], since) << i;
        // Up to write 20 the list grows by one each time. Write 21 leaves 1 block, write 22 makes
        // 2, and write 41 makes 21; write 42 brings it back to 1.
        EXPECT_EQ(delegate.listSizes[i], k < 21 ? k : since + 1) << i;
    }
    // Called by hand, the merge does not wait for the count: the block of 42 writes and the two
    // after it become one.
    buffer->optimize();
    EXPECT_EQ(buffer->blocklist(), (std::vector<QVBlock>{{0, 0, 44 * 32768}}));
}

// frame counts in 8-byte frames, while the blocks, fillSize and firstByte are in bytes.
struct CutCase {
    const char* name;
    bool after;  // cutoffBufferAfterPosition, else cutoffBufferBeforePosition
    uint64_t frame;
    std::vector<QVBlock> expected;
    uint64_t fillSize;
    uint64_t firstByte;  // old address of the byte now at 0
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockBufferCuts : public testing::TestWithParam<CutCase> {};

// Cuts a buffer of two blocks, then reads it back from 0. Each case leaves no gap, so the bytes
// returned must equal the fill size.
TEST_P(BlockBufferCuts, TouchOnlyTheList)
{
    const CutCase& c = GetParam();
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto bytes = pattern(1600, 6);
    buffer->writeData(bytes.data(), 0, 800);  // blocks {0, 0, 800}, {800, 800, 800}: 100 frames each
    buffer->writeData(bytes.data() + 800, 800, 800);
    if (c.after)
        buffer->cutoffBufferAfterPosition(c.frame);
    else
        buffer->cutoffBufferBeforePosition(c.frame);
    EXPECT_EQ(buffer->blocklist(), c.expected) << describe(buffer->blocklist());
    EXPECT_EQ(buffer->bufferFillSizeInFrames(), c.fillSize / 8);
    EXPECT_EQ(buffer->counters().f_write_pos, 1600u);  // the file keeps its length
    std::vector<uint8_t> got(2000);
    const QVBufferReadResult r = buffer->readDataInto(got.data(), got.size(), 0);
    ASSERT_EQ(r.bytes, c.fillSize);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.fillSize),
                           bytes.begin() + static_cast<std::ptrdiff_t>(c.firstByte)));
}

// Cutting after shortens or drops blocks; cutting before also moves the rest down. With frame 50,
// byte 400, the first block becomes {0, 400, 400}: its address starts at 0 again while its file
// offset goes up by 400. The second moves from address 800 to 400 and keeps file offset 800. Frame
// 150 is byte 1200, so cutting after it leaves 400 bytes of the second block. A cut exactly on a
// boundary leaves no empty block.
INSTANTIATE_TEST_SUITE_P(
    Cuts, BlockBufferCuts,
    testing::Values(CutCase{"after_frame_0", true, 0, {}, 0, 0},
                    CutCase{"before_frame_0", false, 0, {{0, 0, 800}, {800, 800, 800}}, 1600, 0},
                    CutCase{"after_a_boundary", true, 100, {{0, 0, 800}}, 800, 0},
                    CutCase{"before_a_boundary", false, 100, {{0, 800, 800}}, 800, 800},
                    CutCase{"after_inside_a_block", true, 50, {{0, 0, 400}}, 400, 0},
                    CutCase{"after_inside_the_second_block", true, 150, {{0, 0, 800}, {800, 800, 400}}, 1200, 0},
                    CutCase{"before_inside_the_first_block", false, 50, {{0, 400, 400}, {400, 800, 800}}, 1200, 400},
                    CutCase{"before_inside_the_second_block", false, 150, {{0, 1200, 400}}, 400, 1200},
                    CutCase{"after_the_end", true, 200, {{0, 0, 800}, {800, 800, 800}}, 1600, 0},
                    CutCase{"before_the_end", false, 200, {}, 0, 0},
                    // Past the end: everything goes, and the fill size stops at 0.
                    CutCase{"before_past_the_end", false, 500, {}, 0, 0}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(BlockBuffer, CutAfterPastTheEndLeavesAGap)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto bytes = pattern(800, 7);
    buffer->writeData(bytes.data(), 0, 800);
    // Frame 300 is byte 2400, so the fill size grows although only 800 bytes are stored.
    buffer->cutoffBufferAfterPosition(300);
    EXPECT_EQ(buffer->bufferSizeInFrames(), 300u);
    std::vector<uint8_t> got(4000);
    EXPECT_EQ(buffer->readDataInto(got.data(), got.size(), 0).bytes, 800u);
    const QVBufferReadResult r = buffer->readDataInto(got.data(), got.size(), 1000);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.data, reinterpret_cast<float*>(got.data()));
}

// The mean keeps its sign: frame 2 is (-2.0 + 0.5) / 2 = -0.75. Frames in the gap, past the end or
// split between blocks give 1.0.
TEST(BlockBuffer, PowerIsTheMeanOfAStoredFrameElseOne)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const float frames[] = {0.5f, -0.25f, 1.0f, 3.0f, -2.0f, 0.5f};
    buffer->writeData(frames, 0, sizeof frames);
    buffer->writeData(frames + 2, 80, 8);  // frame 10, after a gap
    // The 3 and 5 bytes either side of the split are all stored, yet frame 10 gives 1.0; in one
    // block it would give (1.0 + 3.0) / 2 = 2.0.
    buffer->writeData(frames, 83, 0);      // an empty block inside frame 10 splits it at byte 3
    struct {
        uint64_t frame;
        double power;
    } const cases[] = {{0, 0.125}, {1, 2.0}, {2, -0.75}, {3, 1.0}, {9, 1.0}, {10, 1.0}, {11, 1.0}, {1000, 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(buffer->powerAtPosition(c.frame), c.power) << c.frame;
    EXPECT_EQ(buffer->format().mBytesPerFrame, 8u);
    EXPECT_EQ(buffer->format().mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(buffer->format().mFormatFlags, 9u);
    EXPECT_EQ(buffer->format().mSampleRate, 44100.0);
}

TEST(BlockBuffer, TempFileIsUnlinkedAtOnce)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/quon-blocktest-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    {
        TempDirOverride tmp(dir);
        // Without this check an empty folder below could just mean that the file was made
        // elsewhere.
        ASSERT_EQ(QDir::tempPath().toStdString(), std::string(dir));
        auto buffer = QVBlockBuffer::create();
        ASSERT_TRUE(buffer);
        const auto bytes = pattern(800, 8);
        buffer->writeData(bytes.data(), 0, 800);
        // The buffer is still open and has taken 800 bytes, so the file works on without a name.
        EXPECT_TRUE(entriesOf(dir).empty());
    }
    ::rmdir(dir);
}

TEST(BlockBuffer, CreateFailsWithTheAlertWhenNoTempFileCanBeMade)
{
    char dir[] = "/tmp/quon-blocktest-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    // As a temporary folder a regular file gives ENOTDIR, and a missing path gives ENOENT.
    const std::string regularFile = std::string(dir) + "/plain-file";
    ASSERT_EQ(std::system(("touch '" + regularFile + "'").c_str()), 0);
    const std::string missing = std::string(dir) + "/does-not-exist";
    // The alert names the folder and the system's reason.
    for (const auto& [tmpdir, error] : {std::pair{missing, ENOENT}, std::pair{regularFile, ENOTDIR}}) {
        TempDirOverride tmp(tmpdir);
        AlertCapture alerts;
        EXPECT_FALSE(QVBlockBuffer::create());
        ASSERT_EQ(alerts.count(), 1u) << tmpdir;
        const CapturedAlert a = alerts.alerts().front();
        EXPECT_EQ(a.message, "Quon cannot make a file for the recording.");
        EXPECT_EQ(a.informative, "Quon could not create a file in the folder “" + tmpdir + "”: " +
                                     std::strerror(error) + "." +
                                     " Check that the folder exists and that you may write to it (the TMPDIR variable names it), then "
                                     "open a new window.");
    }
    // The failed attempts must leave nothing behind.
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"plain-file"});
    std::remove(regularFile.c_str());
    ::rmdir(dir);
}

}  // namespace
