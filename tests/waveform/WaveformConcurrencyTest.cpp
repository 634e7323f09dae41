// Readers on other threads while summaries are generated: the rebuild after a load
// (generateNoLock) must let the reader in slice by slice, and a growing pass while it reads,
// always with an element array and a count that agree; a pass that starts over is seen whole;
// copies and stretch updates must stay race-free.

#include "MemoryTestBuffer.h"
#include "ReferenceSummary.h"
#include "waveform/QVBufferSpanReader.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVStaticWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr uint64_t kChunks = 16384;  // 2^20 frames, 8 MB
constexpr uint64_t kSliceFrames = QVBufferSpanReader::kSpanBytes / 8;

float ramp(uint64_t j) { return float(j + 1) / 131072.0f; }

// No loop of these tests runs longer than this, whatever the code under test does.
std::chrono::steady_clock::time_point deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
}

// Until flag is set (or the deadline has passed).
void waitFor(const std::atomic<bool>& flag)
{
    const auto until = deadline();
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// Chunk j of 64 frames: one 0.0 sample, magnitude ramp(j) otherwise. An element over m
// chunks starting at a multiple of m is therefore ramp of its last chunk. The left channel of
// chunks first .. first + chunks - 1.
std::vector<float> rampLeft(uint64_t first, uint64_t chunks)
{
    std::vector<float> left(chunks * 64);
    for (uint64_t j = 0; j < chunks; ++j)
        for (uint64_t i = 1; i < 64; ++i)
            left[j * 64 + i] = (i % 2) ? ramp(first + j) : -ramp(first + j);
    return left;
}

std::shared_ptr<MemoryTestBuffer> rampBuffer(uint64_t chunks = kChunks)
{
    return MemoryTestBuffer::withLeft(rampLeft(0, chunks));
}

// Reads the summary under its lock the way the view does. Over this buffer a finished state
// has strictly increasing elements, each the ramp value of one chunk, the last one for a chunk
// among the last 16 read (an element covers at most 16 chunks here). A count from another
// moment than the array, or a half-merged array (merged maxima followed by older, smaller
// values), breaks that.
struct Observation {
    bool consistent;
    uint64_t readerPos;
    bool regenerating;
    std::vector<float> elements;
};

Observation observe(QVDynamicWaveForm& w)
{
    w.lock();
    Observation o{true, w.readerPos(), w.isRegenerating(), {}};
    const uint64_t n = w.elementCount();
    o.elements.assign(w.data(), w.data() + std::min<uint64_t>(n, 1024));
    w.unlock();
    const uint64_t chunks = o.readerPos / 64;
    o.consistent = n <= 1024 && (n > 0 || chunks == 0);
    for (size_t i = 0; o.consistent && i < o.elements.size(); ++i) {
        const double k = double(o.elements[i]) * 131072.0;
        o.consistent = k == std::floor(k) && k >= 1 && (i == 0 || o.elements[i] > o.elements[i - 1]);
    }
    if (o.consistent && n > 0) {
        const uint64_t last = uint64_t(double(o.elements[n - 1]) * 131072.0);  // chunk index + 1
        o.consistent = last <= chunks && last + 16 >= chunks;
    }
    return o;
}

// The elements a read-by-read pass has made after the first `chunks` chunks.
std::vector<float> expectedAfter(uint64_t chunks)
{
    ReferenceDynamic ref;
    ref.pass(*rampBuffer(chunks));
    return std::vector<float>(ref.e.begin(), ref.e.begin() + ref.buffer_pos);
}

// The reader asks for the lock while the rebuild is inside each of its first eight span reads
// and must get it during that read (the rebuild lets go of the lock while it reads) or at the
// end of a slice, long before the rebuild ends.
TEST(WaveformConcurrency, RebuildWithoutTheLockLetsTheReaderInSliceBySlice)
{
    auto buffer = rampBuffer();
    auto w = QVDynamicWaveForm::create(buffer);
    std::atomic<int> fetches{0};
    // Each span read takes 2 ms, as from a disk, so the reader is waiting before the slice ends.
    buffer->setReadHook([&](uint64_t, uint64_t) {
        fetches.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });

    std::vector<Observation> seen;
    std::thread reader([&] {
        const auto until = deadline();
        for (int k = 1; k <= 8; ++k) {
            while (fetches.load() < k && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            seen.push_back(observe(*w));
        }
    });
    w->setShouldRegenerateWaveform(true);
    w->generateNoLock();
    reader.join();

    ASSERT_EQ(seen.size(), 8u);
    int midway = 0;
    for (size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(seen[k].consistent);
        if (seen[k].regenerating) {
            ++midway;
            // Served during read k + 1 (at the start of slice k + 1), or at a later boundary
            // when the scheduler was slow to wake the reader; never inside a slice.
            EXPECT_GE(seen[k].readerPos, k * kSliceFrames);
            EXPECT_EQ(seen[k].readerPos % kSliceFrames, 0u);
            EXPECT_EQ(seen[k].elements, expectedAfter(seen[k].readerPos / 64));
        }
    }
    // The reader gets in long before the rebuild ends (allowing a loaded machine some misses).
    EXPECT_GE(midway, 3);
    const Observation end = observe(*w);
    EXPECT_TRUE(end.consistent);
    EXPECT_EQ(end.elements, expectedAfter(kChunks));
    EXPECT_FALSE(end.regenerating);
}

// A reader in a loop, drawing-style (pointer and count without the lock, then the elements
// under it), plus a copy taken midway, through a whole rebuild. The reader must see the rebuild
// midway: until it has, every span read takes a millisecond, as from a disk.
TEST(WaveformConcurrency, ReaderThreadRunsThroughAFullRebuild)
{
    auto buffer = rampBuffer();
    auto w = QVDynamicWaveForm::create(buffer);
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::atomic<int> midway{0};  // observations while the rebuild was under way
    buffer->setReadHook([&](uint64_t, uint64_t) {
        if (midway.load() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::shared_ptr<QVWaveformSummary> midwayCopy;
    std::atomic<bool> started{false};
    std::thread reader([&] {
        const auto until = deadline();
        uint64_t lastPos = 0;
        started.store(true);
        do {
            const float* p = w->data();
            const uint64_t n = w->elementCount();
            const uint64_t pos = w->readerPos();
            if (p == nullptr || n > 1024 || pos < lastPos)
                inconsistent.fetch_add(1);
            lastPos = pos;
            const Observation o = observe(*w);
            if (!o.consistent)
                inconsistent.fetch_add(1);
            if (o.regenerating && o.readerPos > 0 && o.readerPos < kChunks * 64)
                midway.fetch_add(1);
            if (!midwayCopy && w->isRegenerating() && pos > 0)
                midwayCopy = w->copy();
            std::this_thread::yield();
        } while (!done.load() && std::chrono::steady_clock::now() < until);
    });
    while (!started.load())
        std::this_thread::yield();
    w->setShouldRegenerateWaveform(true);
    w->generateNoLock();
    done.store(true);
    reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_GE(midway.load(), 1) << "the reader never saw the rebuild under way";
    EXPECT_EQ(w->elementCount(), 1024u);
    // A copy taken midway holds exactly the state after the chunks read by then.
    auto c = std::dynamic_pointer_cast<QVDynamicWaveForm>(midwayCopy);
    ASSERT_TRUE(c) << "no copy was taken while the rebuild was under way";
    const Observation o = observe(*c);
    EXPECT_TRUE(o.consistent);
    EXPECT_EQ(o.readerPos % 64, 0u);
    EXPECT_EQ(o.elements, expectedAfter(o.readerPos / 64));
}

// A locked pass: a reader that asks while it runs gets in only when it is over, and then sees
// it whole. The pass waits in its first read until the reader has asked (and a little longer,
// so that the reader is waiting for the lock while the pass holds it).
TEST(WaveformConcurrency, LockedPassIsSeenWholeOrNotAtAll)
{
    auto buffer = rampBuffer();
    auto w = QVDynamicWaveForm::create(buffer);
    std::atomic<bool> passStarted{false};
    std::atomic<bool> asked{false};
    buffer->setReadHook([&](uint64_t, uint64_t) {
        if (passStarted.exchange(true))
            return;
        waitFor(asked);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const Observation before = observe(*w);
    EXPECT_TRUE(before.consistent);
    EXPECT_TRUE(before.elements.empty());

    Observation during{false, 0, true, {}};
    std::thread reader([&] {
        waitFor(passStarted);
        asked.store(true);
        during = observe(*w);
    });
    w->generate();
    reader.join();
    EXPECT_TRUE(passStarted.load());
    EXPECT_TRUE(during.consistent);
    EXPECT_FALSE(during.regenerating);
    EXPECT_EQ(during.elements.size(), 1024u);
    EXPECT_EQ(during.readerPos, kChunks * 64);
}

// A pass that carries on with new audio lets go of the lock while it reads: a reader that
// asks while the read waits (for the disk, here for the reader itself) gets in at once and
// sees the state before the pass.
TEST(WaveformConcurrency, GrowingPassLetsTheReaderInWhileItReads)
{
    const std::vector<float> more = rampLeft(kChunks / 2, kChunks / 2);
    // The same two passes with no reader about, for the end state.
    auto twinBuffer = rampBuffer(kChunks / 2);
    auto twin = QVDynamicWaveForm::create(twinBuffer);
    twin->generate();
    twinBuffer->appendLeft(more);
    twin->generate();

    auto buffer = rampBuffer(kChunks / 2);
    auto w = QVDynamicWaveForm::create(buffer);
    w->generate();
    buffer->appendLeft(more);

    std::atomic<bool> reading{false};
    std::atomic<bool> observed{false};
    buffer->setReadHook([&](uint64_t, uint64_t) {
        if (reading.exchange(true))
            return;
        waitFor(observed);
    });
    Observation during{false, 0, true, {}};
    std::thread reader([&] {
        waitFor(reading);
        during = observe(*w);
        observed.store(true);
    });
    w->generate();
    reader.join();
    EXPECT_TRUE(during.consistent);
    EXPECT_EQ(during.readerPos, kChunks / 2 * 64);
    EXPECT_EQ(during.elements, expectedAfter(kChunks / 2));
    const Observation end = observe(*w);
    EXPECT_TRUE(end.consistent);
    EXPECT_EQ(end.readerPos, kChunks * 64);
    EXPECT_EQ(end.elements, observe(*twin).elements);
}

// Stretch updates on a capture thread, a rebuild on a background thread, and a view reading
// and clicking on the main thread.
TEST(WaveformConcurrency, StaticSummaryUpdatesWhileTheViewReads)
{
    auto buffer = rampBuffer();
    auto s = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
    std::atomic<bool> done{false};
    std::atomic<bool> captured{false};
    s->setShouldRegenerateWaveform(true);
    std::thread capture([&] {
        std::vector<float> chunk(8192, 0.5f);
        for (int i = 0; i < 200; ++i) {
            chunk[0] = float(i % 7) / 7.0f;
            s->updateWithDataChunk(chunk.data(), chunk.size(), double(i) / 200.0);
        }
        captured.store(true);
    });
    std::thread rebuild([&] { s->generate(); });
    double sum = 0.0;
    bool copyFailed = false;
    const auto until = deadline();
    while (!done.load() && std::chrono::steady_clock::now() < until) {
        s->lock();
        const float* e = s->data();
        for (uint64_t i = 0; i < s->elementCount(); ++i)
            sum += e[i];
        s->unlock();
        sum += s->powerAtPosition(1.0) + double(s->readerPos());
        copyFailed = copyFailed || !s->copy();
        if (captured.load() && !s->isRegenerating() && !s->shouldRegenerateWaveform())
            done.store(true);
    }
    capture.join();
    rebuild.join();
    EXPECT_TRUE(done.load()) << "the summary never settled";
    EXPECT_FALSE(copyFailed);
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
