// The summary of 1024 elements over the whole buffer: stretching a dynamic summary, full
// rebuilds (also of buffers shorter than 1024 frames), stretch updates, positions, copies.

#include "MemoryTestBuffer.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVStaticWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::vector<float> elements(const QVStaticWaveform& w)
{
    return std::vector<float>(w.data(), w.data() + w.elementCount());
}

// Chunk j (64 frames) has one 0.0 sample and magnitude (j + 1) / 4096 otherwise.
std::vector<float> rampFrames(uint64_t chunks)
{
    std::vector<float> v(chunks * 64);
    for (uint64_t j = 0; j < chunks; ++j)
        for (uint64_t i = 1; i < 64; ++i)
            v[j * 64 + i] = float(j + 1) / 4096.0f;
    return v;
}

std::shared_ptr<QVDynamicWaveForm> dynamicOver(uint64_t chunks)
{
    auto d = QVDynamicWaveForm::create(MemoryTestBuffer::withLeft(rampFrames(chunks)));
    d->generate();
    return d;
}

TEST(StaticWaveform, BuiltFromADynamicSummaryStretchesItsElements)
{
    struct Case {
        uint64_t chunks;
        uint64_t every;  // source element i lands at i * every
    };
    for (const Case c : {Case{0, 0}, Case{1024, 1}, Case{512, 2}, Case{256, 4}}) {
        SCOPED_TRACE(c.chunks);
        auto d = dynamicOver(c.chunks);
        auto s = QVStaticWaveform::create(d);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->elementCount(), 1024u);
        EXPECT_EQ(s->dynamicWaveform(), d);
        EXPECT_EQ(s->audioBuffer(), d->audioBuffer());
        for (uint64_t k = 0; k < 1024; ++k) {
            const float expected = (c.every && k % c.every == 0) ? d->data()[k / c.every] : 0.0f;
            ASSERT_EQ(s->data()[k], expected) << k;
        }
        EXPECT_FALSE(s->isRegenerating());
    }
    EXPECT_FALSE(QVStaticWaveform::create(std::shared_ptr<QVDynamicWaveForm>()));
    EXPECT_FALSE(QVStaticWaveform::create(std::shared_ptr<QVAudioBufferInterface>()));
}

// f = frames / 1024 frames per element; the frames beyond 1024 × f are not summarised.
TEST(StaticWaveform, RegenerateRewritesEveryElement)
{
    struct Case {
        uint64_t frames;
        uint64_t f;
    };
    for (const Case c : {Case{2048, 2}, Case{3000, 2}, Case{1024 * 300 + 5, 300}}) {
        SCOPED_TRACE(c.frames);
        std::vector<float> left(c.frames);
        for (uint64_t i = 0; i < c.frames; ++i)
            left[i] = float((i * 7919) % 1000) / 800.0f - 0.6f;  // magnitudes up to 0.65
        auto buffer = MemoryTestBuffer::withLeft(left);
        auto fresh = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
        ASSERT_TRUE(fresh);
        for (uint64_t k = 0; k < 1024; ++k) {
            float lo = 1.0f, hi = 0.0f;
            for (uint64_t i = k * c.f; i < (k + 1) * c.f; ++i) {
                lo = std::min(lo, std::fabs(left[i]));
                hi = std::max(hi, std::fabs(left[i]));
            }
            ASSERT_EQ(fresh->data()[k], hi - lo) << k;
        }
        EXPECT_EQ(fresh->readerPos(), 1024 * c.f);
        EXPECT_FALSE(fresh->isRegenerating());
        EXPECT_FALSE(fresh->shouldRegenerateWaveform());
    }
}

TEST(StaticWaveform, GenerateRebuildsOnlyWhenAsked)
{
    auto s = QVStaticWaveform::create(dynamicOver(1024));
    const std::vector<float> before = elements(*s);
    std::static_pointer_cast<MemoryTestBuffer>(s->audioBuffer())->appendLeft(std::vector<float>(65536, 0.0f));
    s->generate();
    EXPECT_EQ(elements(*s), before);
    s->setShouldRegenerateWaveform(true);
    s->generate();
    // f = 128: the first half covers two ramp chunks per element, the second half silence.
    for (uint64_t k = 0; k < 1024; ++k)
        ASSERT_EQ(s->data()[k], k < 512 ? float(2 * k + 2) / 4096.0f : 0.0f) << k;
    EXPECT_FALSE(s->shouldRegenerateWaveform());
    EXPECT_EQ(s->readerPos(), 131072u);
}

// Fewer than 1024 frames (f = 0): each element shows the single frame at its place, nothing
// of the earlier, longer buffer stays; an empty buffer shows nothing.
TEST(StaticWaveform, RegenerateOfAShortBufferKeepsItsProportions)
{
    std::vector<float> left(600, 0.3f);
    for (uint64_t i = 300; i < 600; ++i)
        left[i] = (i % 2) ? 1.5f : -1.5f;  // a single frame of magnitude 1.5 gives 0.5
    auto buffer = MemoryTestBuffer::withLeft(left);
    buffer->appendLeft(rampFrames(100));
    auto s = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
    ASSERT_GT(std::count_if(s->data(), s->data() + 1024, [](float v) { return v != 0.0f; }), 50);

    buffer->cutoffBufferAfterPosition(600);
    s->setShouldRegenerateWaveform(true);
    s->generate();
    for (uint64_t k = 0; k < 1024; ++k)
        ASSERT_EQ(s->data()[k], k * 600 / 1024 >= 300 ? 0.5f : 0.0f) << k;
    EXPECT_EQ(s->readerPos(), 600u);

    buffer->cutoffBufferAfterPosition(0);
    s->setShouldRegenerateWaveform(true);
    s->generate();
    EXPECT_EQ(elements(*s), std::vector<float>(1024, 0.0f));
    EXPECT_EQ(s->readerPos(), 0u);
}

// A buffer of 441000 frames and a chunk of 4096 frames (8192 samples): 19 elements from the
// stretch's first element on, the first 18 from 431 samples each, the last from the 3 samples
// after them; the last 431 samples are not used. The samples read for element k have
// magnitude a(k) except for one 0.0, so each element tells which samples made it.
TEST(StaticWaveform, UpdateRedrawsOneStretch)
{
    const uint64_t frames = 441000;
    std::vector<float> left(frames);
    for (uint64_t i = 0; i < frames; ++i)
        left[i] = (i % 2) ? 0.1f : -0.3f;  // every element 0.2 after the rebuild
    auto buffer = MemoryTestBuffer::withLeft(left);
    auto a = [](uint64_t k) { return float(k + 1) / 64.0f; };
    std::vector<float> chunk(8192, 1.0f);
    for (uint64_t k = 0; k < 19; ++k) {
        const uint64_t from = k * 431, to = k == 18 ? from + 3 : from + 431;
        for (uint64_t j = from; j < to; ++j)
            chunk[j] = j == from ? 0.0f : -a(k);
    }

    struct Case {
        double p;
        uint64_t first;    // first element written
        uint64_t written;  // elements written before the end of the array stops the update
    };
    const std::vector<Case> cases{{0.0, 0, 19}, {0.5, 512, 19}, {0.3, 307, 19}, {0.99, 1014, 10},
                                  {1.0, 1024, 0}, {-3.0, 0, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        auto s = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
        ASSERT_FLOAT_EQ(s->data()[700], 0.2f);
        s->updateWithDataChunk(chunk.data(), chunk.size(), c.p);
        for (uint64_t e = 0; e < 1024; ++e) {
            const bool inStretch = e >= c.first && e < c.first + c.written;
            ASSERT_FLOAT_EQ(s->data()[e], inStretch ? a(e - c.first) : 0.2f) << e;
        }
    }
}

// A chunk with fewer samples than the elements it spans (buffers shorter than about 1024
// frames): one frame per element, spread over the stretch, never outside the array.
TEST(StaticWaveform, UpdateWithFewerSamplesThanElements)
{
    auto buffer = MemoryTestBuffer::withLeft(std::vector<float>(500, 0.5f));
    auto s = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
    ASSERT_EQ(elements(*s), std::vector<float>(1024, 0.0f));
    std::vector<float> chunk(200, 0.25f);  // 100 frames: span 409.6 elements, 4.096 per frame
    chunk[2 * 50] = 1.5f;                  // frame 50 gives 0.5
    s->updateWithDataChunk(chunk.data(), chunk.size(), 0.1);
    const uint64_t first = uint64_t(1024 * 0.1 + 0.5);
    for (uint64_t e = 0; e < 1024; ++e)
        ASSERT_EQ(s->data()[e], e == uint64_t(1024 * 0.1 + 0.5 + 50 * (409.6 / 100)) ? 0.5f : 0.0f) << e;
    EXPECT_EQ(first, 102u);

    // NaN, far beyond the end, near the end, no samples: nothing outside the array, no crash.
    s->updateWithDataChunk(chunk.data(), chunk.size(), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(s->data()[uint64_t(50 * 4.096)], 0.5f);  // NaN counts as the start
    s->updateWithDataChunk(chunk.data(), chunk.size(), 1e300);
    s->updateWithDataChunk(chunk.data(), chunk.size(), 0.9);
    s->updateWithDataChunk(chunk.data(), 0, 0.2);
    s->updateWithDataChunk(nullptr, 10, 0.2);
    // A single sample: one element.
    s->updateWithDataChunk(chunk.data() + 100, 1, 0.2);
    EXPECT_EQ(s->data()[uint64_t(1024 * 0.2 + 0.5)], 0.5f);
}

TEST(StaticWaveform, PowerAtPositionStaysInsideTheElements)
{
    auto s = QVStaticWaveform::create(dynamicOver(1024));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double p;
        uint64_t index;
    };
    for (const Case c : {Case{0.0, 0}, Case{0.5, 512}, Case{0.9999, 1023}, Case{1.0, 1023}, Case{2.0, 1023},
                         Case{-1.0, 0}, Case{nan, 0}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(s->powerAtPosition(c.p), s->data()[c.index]);
    }
    EXPECT_EQ(s->maxAmplitude(), 1.6);
}

TEST(StaticWaveform, CopyKeepsTheElementsOfItsSource)
{
    auto buffer = MemoryTestBuffer::withLeft(std::vector<float>(441000, 0.0f));
    auto d = QVDynamicWaveForm::create(buffer);
    auto s = QVStaticWaveform::create(d);
    std::vector<float> chunk(8192);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = (i / 2) % 2 ? 0.75f : 0.25f;  // every element 0.5
    s->updateWithDataChunk(chunk.data(), chunk.size(), 0.25);
    s->setShouldRegenerateWaveform(true);
    auto c = std::dynamic_pointer_cast<QVStaticWaveform>(s->copy());
    ASSERT_TRUE(c);
    EXPECT_NE(c->data(), s->data());
    EXPECT_EQ(elements(*c), elements(*s));
    EXPECT_EQ(c->dynamicWaveform(), d);
    EXPECT_EQ(c->audioBuffer(), s->audioBuffer());
    EXPECT_FALSE(c->shouldRegenerateWaveform());
    EXPECT_FALSE(c->isRegenerating());

    const std::vector<float> before = elements(*c);
    std::vector<float> loud(8192, 0.0f);
    loud[0] = 0.9f;
    s->updateWithDataChunk(loud.data(), loud.size(), 0.0);
    EXPECT_NE(elements(*s), before);
    EXPECT_EQ(elements(*c), before);
}

}  // namespace
