/*
 * Sends bytes through one ring, first between two threads at once, then in a single thread up to
 * the point where it is full. The producer writes consecutive uint32_t values as raw bytes and the
 * reader rebuilds them, so a lost, repeated or moved byte breaks the count.
 */
#include "platform/QVSpscRing.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

// A producer and a consumer in odd-sized pieces: every byte arrives once, in order.
TEST(SpscRing, MovesAStreamBetweenTwoThreadsInOrder)
{
    QVSpscRing ring(1000);
    EXPECT_EQ(ring.capacity(), 1024u);
    constexpr uint32_t kTotal = 2'000'000;
    std::thread producer([&] {
        std::mt19937 gen(1);
        uint32_t next = 0;
        while (next < kTotal) {
            uint32_t chunk[97];
            const uint32_t n = std::min<uint32_t>(1 + gen() % 97, kTotal - next);
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = next + i;
            size_t done = 0;
            // A nearly full ring takes only part of a chunk; the rest is offered again until the
            // reader has made room.
            while (done < n * 4)
                done += ring.write(reinterpret_cast<char*>(chunk) + done, n * 4 - done);
            next += n;
        }
    });
    std::mt19937 gen(2);
    uint32_t expected = 0;
    bool inOrder = true;
    std::vector<char> bytes;
    while (expected < kTotal && inOrder) {
        char piece[333];
        const size_t got = ring.read(piece, 1 + gen() % sizeof piece);
        bytes.insert(bytes.end(), piece, piece + got);
        // A read may end inside a value: 333 bytes make 83 whole values, and the odd byte waits
        // for the next piece.
        size_t whole = bytes.size() / 4;
        for (size_t i = 0; i < whole; ++i) {
            uint32_t v;
            std::memcpy(&v, &bytes[i * 4], 4);
            inOrder = inOrder && v == expected++;
        }
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(whole * 4));
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.readCount(), uint64_t{kTotal} * 4);
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(SpscRing, WriteStopsWhenFullAndNullReadSkips)
{
    QVSpscRing ring(16);
    const char data[20] = "abcdefghijklmnopqrs";
    EXPECT_EQ(ring.write(data, 20), 16u);
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.read(nullptr, 4), 4u);
    // Skipping "abcd" freed 4 bytes, so only the first 4 of these 20 fit, behind the "p".
    EXPECT_EQ(ring.write(data, 20), 4u);
    char out[16];
    EXPECT_EQ(ring.read(out, 16), 16u);
    EXPECT_EQ(std::string(out, 16), "efghijklmnopabcd");
}
