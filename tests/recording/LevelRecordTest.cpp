// The level record is read whole: a reader racing the writer never mixes two records.
#include "platform/QVLevelRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(LevelRecord, ReadersNeverMixTwoRecords)
{
    constexpr int kChannels = 8;
    QVLevelRecord<kChannels> record;
    std::atomic<bool> done{false};
    std::atomic<long> mixed{0}, reads{0}, changes{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            float last = -1.0f;
            while (!done.load()) {
                QVLevelRecord<kChannels>::Level out[kChannels];
                record.read(out, kChannels);
                // Record n holds average n and peak n + 0.5 on every channel; before the
                // first, all is zero.
                const float peak = out[0].average == 0.0f ? 0.0f : out[0].average + 0.5f;
                for (int c = 0; c < kChannels; ++c)
                    if (out[c].average != out[0].average || out[c].peak != peak)
                        mixed.fetch_add(1);
                if (out[0].average != last)
                    changes.fetch_add(1);
                last = out[0].average;
                reads.fetch_add(1);
            }
        });
    }
    // The writer publishes until the readers have watched it at work for a while (on a busy
    // machine they may start late), with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 1; (n <= 200000 || changes.load() < 1000) && std::chrono::steady_clock::now() < deadline; ++n) {
        QVLevelRecord<kChannels>::Level in[kChannels];
        for (auto& l : in)
            l = {static_cast<float>(n), static_cast<float>(n) + 0.5f};
        record.publish(in, kChannels);
    }
    done.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(changes.load(), 2) << "the readers never saw the writer at work";
}
