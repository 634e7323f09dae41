#pragma once
// An audio buffer over a named temporary file that holds the samples at their own byte
// offsets, written in place. Reads are served from a memory cache of the file when they fall
// inside it; a serial background queue ("disk buffer") refills the cache after a read that
// missed it, and a read that nears the end of the cached range refills it at once. No undo,
// redo or reverse.
//
// Threads: any. bufferLock guards the file; a separate cache lock guards the cache, which a
// refill fills aside and then swaps in whole, so a reader sees either the old or the new
// contents, never a half-filled cache.

#include "storage/QVAudioBufferBase.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class QVDispatchQueue;

class QVDiskAudioBuffer final : public QVAudioBufferBase,
                                public std::enable_shared_from_this<QVDiskAudioBuffer> {
public:
    // An empty buffer on a new file "quon_<random>.flt" in the temporary directory, created
    // exclusively, flock'ed (LOCK_EX) for as long as the buffer uses it, and registered for
    // deletion at program end; empty after the error alert when the file cannot be created,
    // empty without one when memory or the refill queue's thread cannot be had.
    static std::shared_ptr<QVDiskAudioBuffer> create();
    // Deletes the "quon_*.flt" files of the temporary directory whose lock is free: no running
    // process uses them (a crashed run left them). Files of other users and files that are not
    // regular are left alone. Called once at start; any thread.
    static void removeUnownedTempFiles();
    // Deletes the file. Runs once no refill is queued any more (queued refills keep the
    // buffer alive).
    ~QVDiskAudioBuffer() override;
    QVDiskAudioBuffer(const QVDiskAudioBuffer&) = delete;
    QVDiskAudioBuffer& operator=(const QVDiskAudioBuffer&) = delete;

    // Writes the bytes in place, empties the cache, then tells the delegate.
    void writeData(const void* data, uint64_t offset, uint32_t size) override;
    // From the cache when it holds the whole range; otherwise whole frames straight from the
    // file, and a background refill from offset is queued (unless one is already pending).
    QVBufferReadResult readDataInto(void* dest, uint64_t size, uint64_t offset) override;
    // Whole frames straight from the file; the cache is not touched.
    QVBufferReadResult readDataIntoNoCache(void* dest, uint64_t size, uint64_t offset);
    uint64_t bufferCapacityInFrames() const;
    // Truncates the file.
    void cutoffBufferAfterPosition(uint64_t frame) override;
    // Copies everything from the position on into a new temporary file that replaces the
    // old one, which is deleted. If the new file cannot be made or filled, the alert is
    // shown and the buffer stays as it was.
    void cutoffBufferBeforePosition(uint64_t frame) override;
    void reverseBuffer() override {}
    void setWaypoint() override {}
    void undo() override {}
    void redo() override {}
    // Mean of the frame's two samples, read from the file; 1.0 where the file holds no
    // whole frame.
    double powerAtPosition(uint64_t frame) override;

    // Refills the cache with up to 10 seconds of the file from position.
    void fillCacheFromPosition(uint64_t position);
    // Copies size bytes from the cache when it holds [position, position + size) and returns
    // size; else 0. Refills at once when less than four such reads remain cached ahead.
    uint64_t getDataFromCache(void* dest, uint64_t position, uint64_t size);
    void discardCache();
    // Deletes the file at path, ignoring any error; nothing for an empty path.
    static void removeTempFile(const std::string& path);

    uint64_t framesToPlay() const;
    void setFramesToPlay(uint64_t frames);

    // Diagnostics: the current file, the cached range, and a wait until the refills queued
    // so far have run.
    std::string fileName() const;
    uint64_t cachedPosition() const;
    uint64_t cacheFillSize() const;
    bool isCacheFilling() const;
    void waitForCacheRefills();

private:
    QVDiskAudioBuffer() = default;
    bool openTempFile(std::string& path, FILE*& file);
    uint64_t readFrames(void* dest, uint64_t size, uint64_t offset);

    uint64_t bufferCapacity = 0;
    // In the base: bufferLock guards the file and its descriptor; bufferFillSize is the
    // file's length (f_size).
    [[maybe_unused]] uint64_t tmpBufferFillSize = 0;
    [[maybe_unused]] uint64_t tmpBufferCapacity = 0;
    FILE* f_file = nullptr;
    std::string f_file_name;
    std::string prev_file_name;
    [[maybe_unused]] FILE* prev_file = nullptr;
    std::unique_ptr<uint8_t[]> cacheBuffer;
    uint64_t cache_capacity = 0;
    uint64_t cache_fillsize = 0;
    uint64_t cached_position = 0;
    std::shared_ptr<QVDispatchQueue> q;
    std::atomic<bool> cacheFilling{false};
    std::atomic<uint64_t> framesToPlay_{0};

    int fd_ = -1;                                 // f_file's descriptor, under bufferLock
    mutable std::mutex cacheLock;                 // cacheBuffer, cache_fillsize, cached_position, cacheGeneration
    uint64_t cacheGeneration = 0;                 // bumped by every discard
    std::mutex refillLock;                        // one refill at a time; owns spareCacheBuffer
    std::unique_ptr<uint8_t[]> spareCacheBuffer;  // where a refill reads before it swaps
};
