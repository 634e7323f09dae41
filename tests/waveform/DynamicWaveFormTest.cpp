// The growing summary: chunk accumulation across passes, consolidation, element values,
// readerPos, copies, positions, capacity, and agreement with a read-by-read pass.

#include "MemoryTestBuffer.h"
#include "ReferenceSummary.h"
#include "storage/QVBlockBuffer.h"
#include "waveform/QVBufferSpanReader.h"
#include "waveform/QVDynamicWaveForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Left samples of `frames` frames that all have magnitude m (alternating sign).
std::vector<float> constant(uint64_t frames, float m)
{
    std::vector<float> v(frames);
    for (uint64_t i = 0; i < frames; ++i)
        v[i] = (i % 2) ? -m : m;
    return v;
}

// Chunk j of 64 frames holds one 0.0 sample and otherwise the magnitude ramp(j), so its
// element is exactly ramp(j), and an element over chunks [a, b) is ramp(b - 1).
float ramp(uint64_t j) { return float(j + 1) / 131072.0f; }

std::vector<float> rampFrames(uint64_t chunks, uint64_t firstChunk = 0)
{
    std::vector<float> v(chunks * 64);
    for (uint64_t j = 0; j < chunks; ++j)
        for (uint64_t i = 0; i < 64; ++i)
            v[j * 64 + i] = i == 0 ? 0.0f : ((i % 2) ? -ramp(firstChunk + j) : ramp(firstChunk + j));
    return v;
}

std::vector<float> elements(const QVDynamicWaveForm& w)
{
    return std::vector<float>(w.data(), w.data() + w.elementCount());
}

TEST(DynamicWaveForm, EmptyBufferGivesNoElements)
{
    auto buffer = std::make_shared<MemoryTestBuffer>();
    auto w = QVDynamicWaveForm::create(buffer);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isRegenerating());
    w->generate();
    EXPECT_EQ(w->elementCount(), 0u);
    EXPECT_EQ(w->readerPos(), 0u);
    EXPECT_FALSE(w->isRegenerating());
    EXPECT_EQ(w->maxAmplitude(), 1.6);
    EXPECT_EQ(w->powerAtPosition(0.5), 0.0);
    EXPECT_FALSE(QVDynamicWaveForm::create(nullptr));
}

// 100 frames: one element; the other 36 wait. The next pass completes an element that covers
// 36 + whatever one read of 64 frames brings.
TEST(DynamicWaveForm, IncompleteChunkIsCompletedByTheNextPass)
{
    struct Case {
        uint64_t more;
        uint64_t readerPos;
        float second;  // covers frames 64..(100 + more)
    };
    for (const Case c : {Case{28, 128, 0.6f - 0.2f}, Case{64, 164, 0.9f - 0.2f}}) {
        SCOPED_TRACE(c.more);
        std::vector<float> first = constant(64, 0.5f);
        const std::vector<float> pending = constant(36, 0.2f);
        first.insert(first.end(), pending.begin(), pending.end());
        auto buffer = MemoryTestBuffer::withLeft(first);
        auto w = QVDynamicWaveForm::create(buffer);
        w->generate();
        EXPECT_EQ(w->elementCount(), 1u);
        EXPECT_EQ(w->readerPos(), 100u);
        EXPECT_FLOAT_EQ(w->data()[0], 0.0f);

        std::vector<float> more = constant(std::min<uint64_t>(c.more, 28), 0.6f);
        if (c.more > 28) {
            const std::vector<float> rest = constant(c.more - 28, 0.9f);
            more.insert(more.end(), rest.begin(), rest.end());
        }
        buffer->appendLeft(more);
        w->generate();
        EXPECT_EQ(w->elementCount(), 2u);
        EXPECT_EQ(w->readerPos(), c.readerPos);
        EXPECT_FLOAT_EQ(w->data()[1], c.second);
    }
}

// 65536 frames are 1024 chunks of 64: a full array. The 1025th chunk consolidates, whether it
// arrives in the same pass or in a later one.
TEST(DynamicWaveForm, FullArrayConsolidatesOnTheNextChunk)
{
    for (bool samePass : {false, true}) {
        SCOPED_TRACE(samePass);
        auto buffer = MemoryTestBuffer::withLeft(rampFrames(samePass ? 1025 : 1024));
        auto w = QVDynamicWaveForm::create(buffer);
        w->generate();
        if (!samePass) {
            EXPECT_EQ(w->elementCount(), 1024u);
            EXPECT_EQ(w->chunksize(), 64u);
            for (uint64_t i = 0; i < 1024; ++i)
                ASSERT_EQ(w->data()[i], ramp(i)) << i;
            buffer->appendLeft(rampFrames(1, 1024));
            w->generate();
        }
        EXPECT_EQ(w->elementCount(), 513u);
        EXPECT_EQ(w->chunksize(), 128u);
        for (uint64_t i = 0; i < 512; ++i)
            ASSERT_EQ(w->data()[i], std::max(ramp(2 * i), ramp(2 * i + 1))) << i;
        EXPECT_EQ(w->data()[512], ramp(1024));
        EXPECT_EQ(w->readerPos(), 65600u);
    }
}

TEST(DynamicWaveForm, ConsolidationMergesPairsByTheLarger)
{
    auto w = QVDynamicWaveForm::create(std::make_shared<MemoryTestBuffer>());
    const std::vector<float> head{0.1f, 0.5f, 0.3f, 0.2f, 0.0f, 0.7f};
    w->lock();
    for (uint64_t i = 0; i < 1024; ++i)
        w->appendSample(i < head.size() ? head[i] : 0.25f);
    w->consolidate();
    w->unlock();
    EXPECT_EQ(w->elementCount(), 512u);
    EXPECT_EQ(w->chunksize(), 128u);
    EXPECT_EQ(w->data()[0], 0.5f);
    EXPECT_EQ(w->data()[1], 0.3f);
    EXPECT_EQ(w->data()[2], 0.7f);
    EXPECT_EQ(w->data()[3], 0.25f);
    // Beyond the count the old values stay.
    EXPECT_EQ(w->data()[512], 0.25f);
}

// The first-channel magnitudes decide; the second channel never does.
TEST(DynamicWaveForm, ElementIsTheRangeOfFirstChannelMagnitudes)
{
    struct Case {
        const char* name;
        std::vector<float> pattern;  // repeated over the chunk
        float right;
        float element;
    };
    const std::vector<Case> cases{
        {"constant magnitude", {0.7f, -0.7f}, 0.9f, 0.0f},
        {"0.25 and 0.75", {0.25f, -0.75f, 0.5f}, 0.0f, 0.5f},
        {"all 1.5", {1.5f, -1.5f}, 0.0f, 0.5f},
        {"silence", {0.0f}, 1.0f, 0.0f},
        {"0 to 1", {0.0f, -1.0f}, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left(64);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = c.pattern[i % c.pattern.size()];
        auto w = QVDynamicWaveForm::create(MemoryTestBuffer::withLeft(left, c.right));
        w->generate();
        ASSERT_EQ(w->elementCount(), 1u);
        EXPECT_FLOAT_EQ(w->data()[0], c.element);
    }
}

TEST(DynamicWaveForm, ReaderPosCountsFramesOfAnIncompleteChunk)
{
    auto w = QVDynamicWaveForm::create(MemoryTestBuffer::withLeft(constant(1000, 0.5f)));
    w->generate();
    EXPECT_EQ(w->readerPos(), 1000u);
    EXPECT_EQ(w->elementCount(), 15u);  // 960 frames; 40 wait for more
}

TEST(DynamicWaveForm, CopyContinuesIndependently)
{
    auto buffer = MemoryTestBuffer::withLeft(rampFrames(1000));
    buffer->appendLeft(constant(36, 0.5f));  // an incomplete chunk in the accumulators
    auto w = QVDynamicWaveForm::create(buffer);
    w->generate();
    auto c = std::dynamic_pointer_cast<QVDynamicWaveForm>(w->copy());
    ASSERT_TRUE(c);
    EXPECT_NE(c->data(), w->data());
    EXPECT_EQ(elements(*c), elements(*w));
    EXPECT_EQ(c->readerPos(), w->readerPos());

    const std::vector<float> before = elements(*c);
    buffer->appendLeft(rampFrames(100, 1000));
    w->generate();  // consolidates the source
    EXPECT_EQ(w->elementCount(), 550u);
    EXPECT_EQ(elements(*c), before);
    EXPECT_EQ(c->readerPos(), 64036u);
    EXPECT_EQ(c->chunksize(), 64u);

    // The copy carries on from its own accumulators and arrives where the source is.
    c->generate();
    EXPECT_EQ(elements(*c), elements(*w));
    EXPECT_EQ(c->readerPos(), w->readerPos());
    EXPECT_EQ(c->chunksize(), w->chunksize());
}

// A rebuild that an edit overtakes stops; once its state is back (an undo, then a redo) and
// the summary attached to it again, it reads on and ends with the elements of a rebuild that
// never stopped, also in a copy (the summary kept aside for undo) taken after the pass stopped
// or, from a pass that lets go of the lock while it fetches, in the middle of it. The edit
// comes during the nth fetch of the pass, after consolidations have moved the element
// boundaries off the fetches', so that the pass stops inside an element.
TEST(DynamicWaveForm, PassOvertakenByAnEditReadsOnAsARebuild)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> s(2 * 600000);
    for (float& x : s)
        x = sample(rng);
    enum class Resume { Itself, CopyAfter, CopyDuring };
    struct Case {
        int editAtFetch;
        bool inSlices;
        Resume resume;
    };
    const std::vector<Case> cases{{3, false, Resume::Itself},   {6, false, Resume::CopyAfter},
                                  {11, true, Resume::Itself},   {17, true, Resume::CopyAfter},
                                  {9, true, Resume::CopyDuring}, {14, true, Resume::CopyDuring}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editAtFetch);
        auto buffer = std::make_shared<MemoryTestBuffer>(s);
        MemoryTestBuffer* raw = buffer.get();
        auto w = QVDynamicWaveForm::create(buffer);
        int fetches = 0;
        std::shared_ptr<QVWaveformSummary> copied;
        QVDynamicWaveForm* summary = w.get();
        buffer->setReadHook([raw, summary, &fetches, &copied, &c](uint64_t, uint64_t) {
            if (++fetches != c.editAtFetch)
                return;
            if (c.resume == Resume::CopyDuring)
                copied = summary->copy();  // the fetches before this one taken in, not this one
            raw->countEdit();
        });
        w->setShouldRegenerateWaveform(true);
        if (c.inSlices)
            w->generateNoLock();
        else
            w->generate();
        ASSERT_GT(w->readerPos(), 0u);
        ASSERT_LT(w->readerPos(), 600000u) << "the edit did not stop the pass";
        buffer->setReadHook({});
        w->generate();  // still the other state: reads nothing
        ASSERT_LT(w->readerPos(), 600000u);

        std::shared_ptr<QVDynamicWaveForm> resumed = w;
        if (c.resume == Resume::CopyAfter)
            copied = w->copy();
        if (c.resume != Resume::Itself)
            resumed = std::dynamic_pointer_cast<QVDynamicWaveForm>(copied);
        ASSERT_TRUE(resumed);
        raw->countEdit();  // the redo
        resumed->attachToBufferState();
        resumed->generate();
        ReferenceDynamic ref;
        ref.pass(*buffer);
        EXPECT_EQ(resumed->readerPos(), 600000u);
        EXPECT_EQ(resumed->chunksize(), ref.chunksize);
        ASSERT_EQ(resumed->elementCount(), ref.buffer_pos);
        uint64_t differing = 0;
        for (uint64_t i = 0; i < ref.buffer_pos; ++i)
            differing += resumed->data()[i] != ref.e[i];
        EXPECT_EQ(differing, 0u);
    }
}

TEST(DynamicWaveForm, RegenerateStartsAgainFromFrameZero)
{
    auto buffer = MemoryTestBuffer::withLeft(rampFrames(1500));
    auto w = QVDynamicWaveForm::create(buffer);
    w->generate();
    ASSERT_EQ(w->chunksize(), 128u);
    buffer->cutoffBufferAfterPosition(640);
    w->setShouldRegenerateWaveform(true);
    w->generate();
    EXPECT_EQ(w->elementCount(), 10u);
    EXPECT_EQ(w->chunksize(), 64u);
    EXPECT_EQ(w->readerPos(), 640u);
    EXPECT_EQ(w->data()[9], ramp(9));
    EXPECT_FALSE(w->isRegenerating());
}

// p = 1.0 (a click at the right edge) and anything outside 0..1 stay inside the elements.
TEST(DynamicWaveForm, PowerAtPositionStaysInsideTheElements)
{
    struct Case {
        double p;
        uint64_t index513;  // with 513 valid elements
        uint64_t index1024;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{{0.0, 0, 0},       {0.5, 256, 512},     {0.999, 512, 1022},
                                  {1.0, 512, 1023},  {1.5, 512, 1023},    {-0.2, 0, 0},
                                  {nan, 0, 0},       {1e300, 512, 1023}};
    auto full = QVDynamicWaveForm::create(MemoryTestBuffer::withLeft(rampFrames(1024)));
    full->generate();
    auto consolidated = QVDynamicWaveForm::create(MemoryTestBuffer::withLeft(rampFrames(1025)));
    consolidated->generate();
    ASSERT_EQ(full->elementCount(), 1024u);
    ASSERT_EQ(consolidated->elementCount(), 513u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(full->powerAtPosition(c.p), full->data()[c.index1024]);
        EXPECT_EQ(consolidated->powerAtPosition(c.p), consolidated->data()[c.index513]);
    }
}

TEST(DynamicWaveForm, SetCapacityKeepsElementsAndAsksForARebuild)
{
    struct Case {
        uint64_t n;
        bool accepted;
        uint64_t countAfter;       // right after the call, from 1024 elements
        uint64_t countRebuilt;     // after the rebuild over 1100 chunks
        uint64_t chunksizeRebuilt;
    };
    const std::vector<Case> cases{
        {0, false, 1024, 1024, 64},  // refused: nothing changes, no rebuild
        {3, false, 1024, 1024, 64},  // odd: pairs could not merge
        {2048, true, 1024, 1100, 64},
        {512, true, 512, 275, 256},
        {2, true, 2, 2, 64 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        auto buffer = MemoryTestBuffer::withLeft(rampFrames(1024));
        auto w = QVDynamicWaveForm::create(buffer);
        w->generate();
        const std::vector<float> before = elements(*w);
        EXPECT_EQ(w->setCapacity(c.n), c.accepted);
        EXPECT_EQ(w->capacity(), c.accepted ? c.n : 1024u);
        EXPECT_EQ(w->elementCount(), c.countAfter);
        for (uint64_t i = 0; i < w->elementCount(); ++i)
            ASSERT_EQ(w->data()[i], before[i]) << i;

        buffer->appendLeft(rampFrames(76, 1024));
        if (!c.accepted)
            continue;  // the reference below rebuilds; a refused call asked for nothing
        w->generate();
        EXPECT_EQ(w->elementCount(), c.countRebuilt);
        EXPECT_EQ(w->chunksize(), c.chunksizeRebuilt);
        ReferenceDynamic ref(c.n);
        ref.pass(*buffer);
        EXPECT_EQ(elements(*w), std::vector<float>(ref.e.begin(), ref.e.begin() + ref.buffer_pos));
    }
}

// Passes over a buffer that grows by uneven amounts (a half frame once, consolidations in
// between) give exactly what reading 64-frame pieces one by one gives, also for a rebuild
// without the lock.
TEST(DynamicWaveForm, AgreesWithReadByReadPasses)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    auto buffer = std::make_shared<MemoryTestBuffer>();
    auto w = QVDynamicWaveForm::create(buffer);
    ReferenceDynamic ref;
    // Float samples per step; 63 leaves half a frame at the end of the stored audio.
    const std::vector<uint64_t> growth{0, 2, 126, 200, 8192, 131072, 63, 600000, 155555, 8192, 4, 400000};
    uint64_t fill = 0;
    for (size_t step = 0; step < growth.size(); ++step) {
        std::vector<float> s(growth[step]);
        for (float& x : s)
            x = sample(rng);
        if (!s.empty())
            buffer->writeData(s.data(), fill, uint32_t(s.size() * 4));
        fill += s.size() * 4;
        w->generate();
        ref.pass(*buffer);
        SCOPED_TRACE(step);
        ASSERT_EQ(w->readerPos(), ref.reader_pos / 8);
        ASSERT_EQ(w->chunksize(), ref.chunksize);
        ASSERT_EQ(elements(*w), std::vector<float>(ref.e.begin(), ref.e.begin() + ref.buffer_pos));
    }
    EXPECT_GE(ref.chunksize, 1024u);

    w->setShouldRegenerateWaveform(true);
    w->generateNoLock();
    ReferenceDynamic rebuilt;
    rebuilt.pass(*buffer);
    EXPECT_EQ(elements(*w), std::vector<float>(rebuilt.e.begin(), rebuilt.e.begin() + rebuilt.buffer_pos));
    EXPECT_EQ(w->readerPos(), rebuilt.reader_pos / 8);
    EXPECT_FALSE(w->isRegenerating());
}

TEST(DynamicWaveForm, FetchesLargeSpansNotEveryPiece)
{
    auto buffer = MemoryTestBuffer::withLeft(rampFrames(4096));  // 2 MB
    auto w = QVDynamicWaveForm::create(buffer);
    w->generate();
    EXPECT_EQ(w->readerPos(), 4096u * 64);
    // 2 MB in spans of 256 KB, not 4096 reads of 64 frames (the final empty read is refused).
    EXPECT_EQ(buffer->readCount(), 2u * 1048576 / QVBufferSpanReader::kSpanBytes);
}

}  // namespace

namespace {

// The same agreement over the recorder window's own buffer, including a gap: a write beyond
// the stored audio leaves a hole at which reads stop until it is filled.
TEST(DynamicWaveForm, AgreesWithReadByReadPassesOverABlockBuffer)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    auto frames = [&](uint64_t n) {
        std::vector<float> s(n * 2);
        for (float& x : s)
            x = sample(rng);
        return s;
    };
    auto w = QVDynamicWaveForm::create(buffer);
    ReferenceDynamic ref;
    struct Write {
        uint64_t frame;
        uint64_t frames;
        uint64_t readerPos;  // after the pass
    };
    // Appends of recorder-sized chunks, a write that leaves frames 78192..89999 empty (the
    // pass stops there), the hole filled, then an overwrite inside the audio already read.
    const std::vector<Write> writes{{0, 4096, 4096},         {4096, 4096, 8192},     {8192, 70000, 78192},
                                    {90000, 5000, 78192},    {78192, 11808, 95000},  {95000, 4096, 99096},
                                    {1000, 3000, 99096},     {99096, 150000, 249096}};
    for (size_t step = 0; step < writes.size(); ++step) {
        const std::vector<float> s = frames(writes[step].frames);
        buffer->writeData(s.data(), writes[step].frame * 8, uint32_t(s.size() * 4));
        w->generate();
        ref.pass(*buffer);
        SCOPED_TRACE(step);
        ASSERT_EQ(w->readerPos(), writes[step].readerPos);
        ASSERT_EQ(ref.reader_pos / 8, writes[step].readerPos);
        ASSERT_EQ(elements(*w), std::vector<float>(ref.e.begin(), ref.e.begin() + ref.buffer_pos));
    }
}

}  // namespace
