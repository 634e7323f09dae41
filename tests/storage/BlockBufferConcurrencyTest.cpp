// The block buffer shared as the recorder window shares it: one thread appends (as the audio
// input does), one reads (as the player does), the main thread edits. Frame p always holds p,
// whatever state the list is in, so a read that maps an address to the wrong file bytes shows.

#include "storage/QVBlockBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

class FillWatcher : public QVAudioBufferDelegate {
public:
    explicit FillWatcher(QVBlockBuffer* b) : buffer(b) {}
    void audioBufferDidWriteData(const void*, uint64_t, uint32_t) override
    {
        frames.store(buffer->bufferFillSizeInFrames());  // the lock is free here
    }
    QVBlockBuffer* buffer;
    std::atomic<uint64_t> frames{0};
};

TEST(BlockBufferThreads, AppendsReadsAndEditsTogether)
{
    auto b = QVBlockBuffer::create();
    ASSERT_TRUE(b);
    FillWatcher watcher(b.get());
    b->setDelegate(&watcher);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> misplaced{0}, reads{0}, edits{0};

    std::thread writer([&] {
        std::vector<float> chunk(2 * 4096);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (uint64_t i = 0; i < 1500; ++i) {
            // Keeps pace with the other two threads, so that reads and edits happen all through
            // the appends however the machine schedules the threads.
            while ((reads.load() < i / 50 || edits.load() < i / 50) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // Mostly appends where the buffer ends, now and then an overwrite further back.
            uint64_t at = b->bufferFillSizeInFrames();
            if (i % 7 == 3 && at > 8192)
                at -= 5000;
            for (uint64_t k = 0; k < 4096; ++k)
                chunk[2 * k] = chunk[2 * k + 1] = static_cast<float>(at + k);
            b->writeData(chunk.data(), at * 8, 4096 * 8);
        }
        stop.store(true);
    });
    std::thread reader([&] {
        std::mt19937 rng(5);
        std::vector<float> dest(2 * 1024);
        while (!stop.load()) {
            const uint64_t size = b->bufferFillSizeInFrames();
            const uint64_t pos = size ? rng() % size : 0;
            const QVBufferReadResult r = b->readDataInto(dest.data(), 8192, pos * 8);
            for (uint64_t k = 0; k < r.frames; ++k)
                if (dest[2 * k] != static_cast<float>(pos + k))
                    misplaced.fetch_add(1);
            b->powerAtPosition(pos);
            reads.fetch_add(1);
        }
    });
    std::mt19937 rng(6);
    while (!stop.load()) {
        switch (rng() % 5) {
        case 0:
            b->setWaypoint();
            break;
        case 1:
            b->undo();
            break;
        case 2:
            b->redo();
            break;
        case 3:
            b->optimize();
            break;
        default:
            if (const uint64_t n = b->bufferSizeInFrames())
                b->cutoffBufferAfterPosition(n - rng() % std::min<uint64_t>(n, 3000));
        }
        (void)b->blocklist();
        edits.fetch_add(1);
        std::this_thread::yield();
    }
    writer.join();
    reader.join();
    b->setDelegate(nullptr);
    EXPECT_EQ(misplaced.load(), 0u);
    EXPECT_GE(reads.load(), 29u);
    EXPECT_GE(edits.load(), 29u);
    EXPECT_GT(watcher.frames.load(), 0u);
}

}  // namespace
