// The disk buffer's cache under concurrent readers, writers and refills. Every frame holds
// its own index in the first channel and a version in the second, so any read that serves
// bytes from the wrong place (a cache whose position and fill do not belong together, a copy
// out of a half-refilled cache) shows at once.

#include "storage/QVDiskAudioBuffer.h"
#include "support/TempDirOverride.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kFrames = 3528000 / 8 + 60000;  // a little more than the cache holds

std::vector<float> versioned(uint64_t first, uint64_t count, float version)
{
    std::vector<float> v(count * 2);
    for (uint64_t i = 0; i < count; ++i) {
        v[2 * i] = static_cast<float>(first + i);
        v[2 * i + 1] = version;
    }
    return v;
}

TEST(DiskAudioBufferThreads, ReadersNeverSeeMisplacedOrStaleBytes)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    for (uint64_t first = 0; first < kFrames; first += 65536) {
        const uint64_t n = std::min<uint64_t>(65536, kFrames - first);
        const auto v = versioned(first, n, 0.0f);
        b->writeData(v.data(), first * 8, static_cast<uint32_t>(n * 8));
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> misplaced{0}, reads{0}, cachedReads{0};
    auto reader = [&](unsigned seed, uint64_t readSize) {
        std::mt19937 rng(seed);
        std::vector<float> dest(readSize / 4);
        uint64_t pos = 0;
        while (!stop.load()) {
            if (rng() % 64 == 0)
                pos = (rng() % kFrames) * 8;  // jump: a miss and a refill from there
            const QVBufferReadResult r = b->readDataInto(dest.data(), readSize, pos);
            for (uint64_t i = 0; i < r.frames; ++i)
                if (dest[2 * i] != static_cast<float>(pos / 8 + i))
                    misplaced.fetch_add(1);
            reads.fetch_add(1);
            if (b->cacheFillSize() > 0)
                cachedReads.fetch_add(1);
            pos = r.bytes ? pos + r.bytes : 0;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader, 1, 8192);
    threads.emplace_back(reader, 2, 512);
    threads.emplace_back(reader, 3, 8192);
    threads.emplace_back([&] {  // rewrites stretches with new versions, now and then from a refill
        std::mt19937 rng(4);
        for (int i = 0; i < 300; ++i) {
            const uint64_t first = rng() % (kFrames - 4096);
            const auto v = versioned(first, 4096, static_cast<float>(i + 1));
            b->writeData(v.data(), first * 8, 4096 * 8);
            if (i % 10 == 0)
                b->fillCacheFromPosition((rng() % kFrames) * 8);
            std::this_thread::yield();
        }
    });
    threads[3].join();
    stop.store(true);
    for (size_t i = 0; i < 3; ++i)
        threads[i].join();
    b->waitForCacheRefills();
    EXPECT_EQ(misplaced.load(), 0u);
    EXPECT_GT(reads.load(), 300u);
    EXPECT_GT(cachedReads.load(), 0u);

    // Once a write has returned, no read (cached or not) returns what it replaced.
    const auto last = versioned(1000, 60000, 999.0f);
    b->writeData(last.data(), 8000, 60000 * 8);
    std::vector<float> dest(2048);
    for (uint64_t pos = 8000; pos < 8000 + 60000 * 8; pos += 8192) {
        const QVBufferReadResult r = b->readDataInto(dest.data(), 8192, pos);
        for (uint64_t i = 0; i < r.frames && pos + i * 8 < 8000 + 60000 * 8; ++i) {
            ASSERT_EQ(dest[2 * i], static_cast<float>(pos / 8 + i));
            ASSERT_EQ(dest[2 * i + 1], 999.0f) << "stale frame " << pos / 8 + i;
        }
    }
}

// A refill that read the file before a write and finishes after it must not bring the old
// bytes back: every read that starts after a write has returned sees at least its version.
TEST(DiskAudioBufferThreads, NoReadReturnsWhatACompletedWriteReplaced)
{
    constexpr uint64_t frames = 8192;
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    auto v = versioned(0, frames, 0.0f);
    b->writeData(v.data(), 0, frames * 8);
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> stale{0}, reads{0};
    auto reader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<float> dest(1024);
        while (!stop.load()) {
            const int atLeast = committed.load();
            const uint64_t pos = (rng() % (frames - 512)) * 8;
            const QVBufferReadResult r = b->readDataInto(dest.data(), 4096, pos);
            for (uint64_t i = 0; i < r.frames; ++i)
                if (dest[2 * i + 1] < static_cast<float>(atLeast) || dest[2 * i] != static_cast<float>(pos / 8 + i))
                    stale.fetch_add(1);
            reads.fetch_add(1);
        }
    };
    std::thread r1(reader, 11), r2(reader, 12);
    for (int version = 1; version <= 1500; ++version) {
        for (uint64_t i = 0; i < frames; ++i)
            v[2 * i + 1] = static_cast<float>(version);
        b->writeData(v.data(), 0, frames * 8);
        committed.store(version);
        if (version % 3 == 0)
            b->fillCacheFromPosition(0);
    }
    stop.store(true);
    r1.join();
    r2.join();
    b->waitForCacheRefills();
    EXPECT_EQ(stale.load(), 0u);
    EXPECT_GT(reads.load(), 100u);
}

TEST(DiskAudioBufferThreads, CutsWhileReading)
{
    auto b = QVDiskAudioBuffer::create();
    ASSERT_TRUE(b);
    const auto v = versioned(0, 100000, 0.0f);
    b->writeData(v.data(), 0, 800000);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bad{0};
    std::thread reader([&] {
        std::vector<float> dest(2048);
        uint64_t pos = 0;
        while (!stop.load()) {
            const QVBufferReadResult r = b->readDataInto(dest.data(), 8192, pos);
            // After cuts before a position frames move forward, so only the version is fixed.
            for (uint64_t i = 0; i < r.frames; ++i)
                if (dest[2 * i + 1] != 0.0f)
                    bad.fetch_add(1);
            pos = r.bytes ? pos + r.bytes : 0;
        }
    });
    for (int i = 0; i < 20; ++i) {
        b->cutoffBufferBeforePosition(1000);
        b->cutoffBufferAfterPosition(b->bufferSizeInFrames() - 1000);
    }
    stop.store(true);
    reader.join();
    b->waitForCacheRefills();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_EQ(b->bufferSizeInFrames(), 100000u - 40 * 1000);
    std::vector<float> first(2);
    ASSERT_EQ(b->readDataInto(first.data(), 8, 0).bytes, 8u);
    EXPECT_EQ(first[0], 20000.0f);
}

}  // namespace

// A scan for files of crashed runs never takes the file of a buffer being made in the same
// moment: every buffer's file is there, and its own, for as long as the buffer lives.
TEST(DiskAudioBufferThreads, ScanForUnownedFilesNeverTakesALiveBuffersFile)
{
    char dir[] = "/tmp/quon-diskscan-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    TempDirOverride env(dir);
    std::atomic<bool> stop{false};
    std::thread scanner([&] {
        while (!stop.load())
            QVDiskAudioBuffer::removeUnownedTempFiles();
    });
    int lost = 0;
    for (int i = 0; i < 300; ++i) {
        auto b = QVDiskAudioBuffer::create();
        ASSERT_TRUE(b);
        const float f[2] = {static_cast<float>(i), 1.0f};
        b->writeData(f, 0, 8);
        struct stat st {};
        if (::stat(b->fileName().c_str(), &st) != 0)
            ++lost;
    }
    stop.store(true);
    scanner.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(::rmdir(dir), 0) << "files left behind";
}
