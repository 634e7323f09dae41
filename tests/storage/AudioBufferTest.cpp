// The memory audio buffer: growth, reads, cuts, reverse, the one saved copy, levels.

#include "storage/QVAudioBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// Interleaved stereo ramp: frame p holds base + 2p on the left and base + 2p + 1 on the right, so
// a value read back tells which sample it came from.
std::vector<float> frames(uint64_t count, float base)
{
    std::vector<float> v(count * 2);
    for (uint64_t i = 0; i < v.size(); ++i)
        v[i] = base + static_cast<float>(i);
    return v;
}

// Asks for as many bytes as the reported size and shrinks the result to what the read delivered,
// so a short read shows up as a shorter vector in the comparisons.
std::vector<float> readAll(QVAudioBuffer& b)
{
    std::vector<float> v(b.bufferSizeInFrames() * 2);
    const QVBufferReadResult r = b.readDataInto(v.data(), v.size() * 4, 0);
    v.resize(r.bytes / 4);
    return v;
}

TEST(AudioBuffer, GrowsByHalfUntilTheWriteFits)
{
    // Both columns are in bytes, 8 to a frame, while the buffer reports frames. From 3528000 the
    // area grows to 5292000, 7938000 and 11907000, so an end at 10000008 takes three steps.
    struct {
        uint64_t writeEnd;
        uint64_t capacity;
    } const cases[] = {
        {8, 3528000},
        {3527992, 3528000},
        {3528000, 5292000},  // ending exactly at the capacity grows the area
        {10000008, 11907000},
    };
    for (const auto& c : cases) {
        auto b = QVAudioBuffer::create();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->bufferCapacityInFrames(), 3528000u / 8);
        const float f[2] = {0.25f, -0.5f};
        // One frame is written at the very end of the range. The size still counts from frame 0,
        // so it covers the unwritten stretch before it too.
        b->writeData(f, c.writeEnd - 8, 8);
        EXPECT_EQ(b->bufferCapacityInFrames(), c.capacity / 8) << c.writeEnd;
        EXPECT_EQ(b->bufferSizeInFrames(), c.writeEnd / 8);
        EXPECT_EQ(b->bufferFillSizeInFrames(), c.writeEnd / 8);
        float back[2] = {};
        ASSERT_EQ(b->readDataInto(back, 8, c.writeEnd - 8).bytes, 8u);
        EXPECT_EQ(back[1], -0.5f);
    }
}

TEST(AudioBuffer, ReadsStopAtTheFillSize)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    std::vector<float> dest(64);
    QVBufferReadResult r = b->readDataInto(dest.data(), 64, 0);  // empty
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.bytes, 0u);
    const auto f = frames(4, 1.0f);
    b->writeData(f.data(), 0, 32);
    // The buffer holds 32 bytes and the read starts at byte 8, so 24 of the 256 bytes asked for
    // come back. The first of them is the left sample of frame 1: 1 + 2 = 3.
    r = b->readDataIntoNoCache(dest.data(), 256, 8);  // crosses the fill size
    EXPECT_EQ(r.data, dest.data());
    EXPECT_EQ(r.bytes, 24u);
    EXPECT_EQ(r.frames, 3u);
    EXPECT_EQ(dest[0], 3.0f);
    r = b->readDataInto(dest.data(), 8, 32);  // at the fill size
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(b->exposeBuffer()[1], 2.0f);
}

// Reversing the samples one by one does both at once: frames (1, 2) and (3, 4) become (4, 3) and
// (2, 1).
TEST(AudioBuffer, ReverseRunsTimeBackwardsAndSwapsChannels)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    b->reverseBuffer();  // empty: nothing happens
    const float f[] = {1, 2, 3, 4};
    b->writeData(f, 0, sizeof f);
    b->reverseBuffer();
    EXPECT_EQ(readAll(*b), (std::vector<float>{4, 3, 2, 1}));
}

// There is one saved copy, and undo and redo both exchange it with the current contents. Either
// call therefore toggles between the two states, however often it is repeated.
TEST(AudioBuffer, UndoAndRedoSwapWithTheSavedCopy)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    const float f[] = {1, 2, 3, 4};
    b->writeData(f, 0, sizeof f);
    b->undo();  // nothing saved yet
    EXPECT_EQ(readAll(*b), (std::vector<float>{1, 2, 3, 4}));

    b->setWaypoint();
    // Drops frame 0 and moves (3, 4) to the start, so the write at byte 8 lands right behind it as
    // frame 1.
    b->cutoffBufferBeforePosition(1);
    const float g[] = {9, 9};
    b->writeData(g, 8, sizeof g);
    const std::vector<float> edited{3, 4, 9, 9};
    EXPECT_EQ(readAll(*b), edited);
    b->undo();
    EXPECT_EQ(readAll(*b), (std::vector<float>{1, 2, 3, 4}));
    b->undo();  // a second undo brings the edit back
    EXPECT_EQ(readAll(*b), edited);
    b->redo();
    EXPECT_EQ(readAll(*b), (std::vector<float>{1, 2, 3, 4}));
    b->redo();
    EXPECT_EQ(readAll(*b), edited);
}

TEST(AudioBuffer, Cuts)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto f = frames(10, 0.0f);
    b->writeData(f.data(), 0, 80);
    b->cutoffBufferBeforePosition(4);  // 10 frames → 6, starting with what frame 4 held
    EXPECT_EQ(b->bufferSizeInFrames(), 6u);
    EXPECT_EQ(readAll(*b).front(), 8.0f);
    // A cut at the front takes its 4 frames off the capacity as well, leaving 440996.
    EXPECT_EQ(b->bufferCapacityInFrames(), 3528000u / 8 - 4);

    // Frame 441000 was the capacity when the buffer was created, but lies past it now that the
    // front cut has lowered it to 440996.
    b->cutoffBufferAfterPosition(3528000 / 8);  // past the capacity: nothing changes
    EXPECT_EQ(b->bufferSizeInFrames(), 6u);
    // The position is the number of frames kept: frames 0 and 1 stay, and the capacity shrinks to
    // match. They were frames 4 and 5 at first, hence the values 8 to 11.
    b->cutoffBufferAfterPosition(2);
    EXPECT_EQ(b->bufferSizeInFrames(), 2u);
    EXPECT_EQ(b->bufferCapacityInFrames(), 2u);
    EXPECT_EQ(readAll(*b), (std::vector<float>{8, 9, 10, 11}));

    // Past the fill size but inside the capacity: nothing is left, and the fill size does
    // not wrap below 0.
    auto c = QVAudioBuffer::create();
    ASSERT_TRUE(c);
    c->writeData(f.data(), 0, 8);
    // One frame is stored and five are cut; in unsigned arithmetic 1 - 5 would give a huge size.
    c->cutoffBufferBeforePosition(5);
    EXPECT_EQ(c->bufferSizeInFrames(), 0u);
    std::vector<float> dest(2);
    EXPECT_EQ(c->readDataInto(dest.data(), 8, 0).bytes, 0u);
}

TEST(AudioBuffer, GrowsAgainAfterACutAfterFrameZero)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto f = frames(1000, 0.0f);
    b->writeData(f.data(), 0, 8000);
    b->cutoffBufferAfterPosition(0);
    EXPECT_EQ(b->bufferCapacityInFrames(), 0u);
    EXPECT_EQ(b->bufferSizeInFrames(), 0u);
    b->writeData(f.data(), 0, 8000);  // from capacity 0 half of it adds nothing
    // Growing by half cannot leave 0, so this needs another way to gain room. The capacity must
    // exceed 1000 frames because a write ending exactly at the capacity grows the area too.
    EXPECT_GT(b->bufferCapacityInFrames(), 1000u);
    EXPECT_EQ(readAll(*b), f);
    b->setWaypoint();
    b->cutoffBufferAfterPosition(0);
    b->setWaypoint();  // a saved copy of an empty area
    b->undo();
    EXPECT_EQ(b->bufferSizeInFrames(), 0u);
}

// The level is the mean of the absolute values of samples p and p + 1, counted through the
// interleaved data: index 0 gives (0.5 + 0.25) / 2 = 0.375. When either sample is not stored, the
// result is 1.0.
TEST(AudioBuffer, PowerTakesSampleIndicesAndAbsoluteValues)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    const float f[] = {0.5f, -0.25f, -1.0f, 0.0f};
    b->writeData(f, 0, sizeof f);
    EXPECT_DOUBLE_EQ(b->powerAtPosition(0), 0.375);
    EXPECT_DOUBLE_EQ(b->powerAtPosition(1), 0.625);  // an index between frames
    EXPECT_DOUBLE_EQ(b->powerAtPosition(2), 0.5);
    EXPECT_DOUBLE_EQ(b->powerAtPosition(3), 1.0);  // p + 1 is not stored
    EXPECT_DOUBLE_EQ(b->powerAtPosition(1u << 30), 1.0);
}

// Records the arguments of each call and the fill size seen during it, which shows whether the
// size was already updated when the delegate was told. The data pointer is kept only to compare
// addresses; the samples are not copied.
class CountingDelegate : public QVAudioBufferDelegate {
public:
    explicit CountingDelegate(QVAudioBuffer* b) : buffer(b) {}
    void audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size) override
    {
        buffer->lock();  // released by the writer before it tells us
        buffer->unlock();
        calls.push_back({data, offset, size});
        fillFrames = buffer->bufferFillSizeInFrames();
    }
    struct Call {
        const void* data;
        uint64_t offset;
        uint32_t size;
    };
    QVAudioBuffer* buffer;
    std::vector<Call> calls;
    uint64_t fillFrames = 0;
};

TEST(AudioBuffer, TellsTheDelegateAfterEachWriteAndStoresFramesToPlay)
{
    auto b = QVAudioBuffer::create();
    ASSERT_TRUE(b);
    CountingDelegate d(b.get());
    b->setDelegate(&d);
    const auto f = frames(8, 0.0f);
    // 64 bytes from byte 16 end at byte 80, which is the 10 frames the delegate must see.
    b->writeData(f.data(), 16, 64);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].data, f.data());
    EXPECT_EQ(d.calls[0].offset, 16u);
    EXPECT_EQ(d.calls[0].size, 64u);
    EXPECT_EQ(d.fillFrames, 10u);
    // The delegate is a local declared after the buffer, so it is destroyed first; detaching it
    // also lets the next write show that no further call arrives.
    b->setDelegate(nullptr);
    b->writeData(f.data(), 0, 8);
    EXPECT_EQ(d.calls.size(), 1u);

    // An end past what an offset can name stores nothing.
    b->writeData(f.data(), std::numeric_limits<uint64_t>::max() - 4, 16);
    // The end would wrap around 64 bits to byte 11, which looks as if it fitted easily, so
    // comparing the wrapped sum with the capacity would not catch it.
    EXPECT_EQ(b->bufferSizeInFrames(), 10u);

    b->setFramesToPlay(1234);
    EXPECT_EQ(b->framesToPlay(), 1234u);
    EXPECT_EQ(b->format().mChannelsPerFrame, 2u);
}

}  // namespace
