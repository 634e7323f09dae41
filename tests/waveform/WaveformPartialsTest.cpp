// The summary made from the chunks a load folded (in pieces, out of order, from several
// threads) is the summary a rebuild reads from the buffer: the same elements for lengths
// around every chunk and consolidation boundary and over several doublings, and the same
// open chunk, so that a later pass reads on alike. Chunks that do not cover the buffer
// exactly, or a buffer edited since the summary was made, are refused.

#include "MemoryTestBuffer.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVWaveformPartials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace {

// Noise whose level changes every few dozen frames, with the odd sample beyond full scale,
// a negative zero and a NaN, so that every chunk's range differs from its neighbours'.
std::vector<float> noise(uint64_t frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> s(frames * 2);
    float level = 0.5f;
    for (uint64_t i = 0; i < frames; ++i) {
        if (i % 37 == 0)
            level = std::fabs(u(rng));
        s[2 * i] = u(rng) * level;
        s[2 * i + 1] = u(rng);
    }
    if (frames > 100) {
        s[2 * 10] = 1.7f;
        s[2 * 50] = -0.0f;
        s[2 * (frames / 2)] = std::numeric_limits<float>::quiet_NaN();
    }
    return s;
}

struct Piece {
    uint64_t first;
    uint64_t frames;
};

// [0, frames) cut at random places into pieces of up to 50,000 frames, in random order.
std::vector<Piece> pieces(uint64_t frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint64_t> len(1, 50000);
    std::vector<Piece> p;
    for (uint64_t at = 0; at < frames;) {
        const uint64_t n = std::min(len(rng), frames - at);
        p.push_back({at, n});
        at += n;
    }
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

void foldOnThreads(QVWaveformPartials& partials, const std::vector<float>& s, const std::vector<Piece>& p)
{
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < p.size(); i += 4)
                partials.fold(p[i].first, s.data() + 2 * p[i].first, p[i].frames);
        });
    for (std::thread& t : threads)
        t.join();
}

void expectSame(QVDynamicWaveForm& a, QVDynamicWaveForm& b)
{
    ASSERT_EQ(a.elementCount(), b.elementCount());
    EXPECT_EQ(a.readerPos(), b.readerPos());
    EXPECT_EQ(a.chunksize(), b.chunksize());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.elementCount() * sizeof(float)), 0);
}

TEST(WaveformPartials, GiveTheRebuildsSummary)
{
    const uint64_t lengths[] = {1,      63,     64,     65,      64 * 1024, 64 * 1025 - 1, 64 * 1025,
                                65601,  131072, 131072 + 128 + 5, 1000003,   2500000};
    uint32_t seed = 1;
    for (const uint64_t frames : lengths) {
        SCOPED_TRACE(frames);
        const std::vector<float> s = noise(frames, seed);
        auto buffer = std::make_shared<MemoryTestBuffer>(s);
        QVWaveformPartials partials;
        foldOnThreads(partials, s, pieces(frames, seed++));

        auto rebuilt = QVDynamicWaveForm::create(buffer);
        rebuilt->generate();
        auto adopted = QVDynamicWaveForm::create(buffer);
        ASSERT_TRUE(adopted->adoptPartials(partials, frames));
        EXPECT_FALSE(adopted->isRegenerating());
        expectSame(*adopted, *rebuilt);

        // A recording that goes on after the load: both read on from the same open chunk.
        const std::vector<float> more = noise(5000, seed + 1000);
        buffer->writeData(more.data(), frames * 8, uint32_t(more.size() * sizeof(float)));
        rebuilt->generate();
        adopted->generate();
        expectSame(*adopted, *rebuilt);
    }
}

TEST(WaveformPartials, RefusedUnlessTheyCoverTheBufferExactly)
{
    constexpr uint64_t kFrames = 300000;
    const std::vector<float> s = noise(kFrames, 7);
    const std::vector<Piece> all = pieces(kFrames, 7);
    struct Case {
        const char* name;
        std::vector<Piece> folded;
        uint64_t bufferFrames;
        bool edited;
    };
    std::vector<Piece> gap(all.begin() + 1, all.end());
    std::vector<Piece> twice = all;
    twice.push_back(all[0]);
    const Case cases[] = {
        {"a piece missing", gap, kFrames, false},
        {"a piece twice", twice, kFrames, false},
        {"the buffer is longer", all, kFrames + 1, false},
        {"the buffer was edited", all, kFrames, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> held = noise(c.bufferFrames, 7);
        std::copy(s.begin(), s.end(), held.begin());
        auto buffer = std::make_shared<MemoryTestBuffer>(held);
        QVWaveformPartials partials;
        foldOnThreads(partials, s, c.folded);
        auto summary = QVDynamicWaveForm::create(buffer);
        if (c.edited)
            buffer->countEdit();
        EXPECT_FALSE(summary->adoptPartials(partials, kFrames));
        EXPECT_EQ(summary->elementCount(), 0u);
    }
}

TEST(WaveformPartials, ClearForgetsWhatWasFolded)
{
    constexpr uint64_t kFrames = 200000;
    const std::vector<float> loud = noise(kFrames, 3);
    const std::vector<float> s = noise(kFrames, 4);
    auto buffer = std::make_shared<MemoryTestBuffer>(s);
    QVWaveformPartials partials;
    foldOnThreads(partials, loud, pieces(kFrames, 3));
    partials.clear();
    foldOnThreads(partials, s, pieces(kFrames, 4));
    auto rebuilt = QVDynamicWaveForm::create(buffer);
    rebuilt->generate();
    auto adopted = QVDynamicWaveForm::create(buffer);
    ASSERT_TRUE(adopted->adoptPartials(partials, kFrames));
    expectSame(*adopted, *rebuilt);
}

}  // namespace
