// Storage benchmarks. Each figure is printed beside its reference, measured in the same run,
// as a ratio with its target:
//   edits      cuts, setWaypoint, undo and redo on one hour of audio against one minute with
//              the same number of blocks (target: at most 1.5x)
//   append     4096-frame writes into a QVBlockBuffer against plain write() of the same chunks
//              into a temporary file (target: at least 0.8x the throughput)
//   read       one hour read front to back in 8192- and 512-byte reads against plain pread of
//              the same sizes from a file with the same bytes (target: at least 0.5x)
//   memory     resident memory growth over one hour written in 4096-frame chunks, and the
//              list length after optimize (target: one block, under 2 MB)
// Usage: bench_storage [edits|append|read|memory]... (all by default). QUON_BENCH_SECONDS sets
// the long recording's length (default 3600).

#include "bench/storage/StorageBenchSupport.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVTemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---- edits

// A buffer of `frames` frames whose list holds about 2 * splits + 1 blocks: overwrites spread
// evenly split the one recorded block.
std::shared_ptr<QVBlockBuffer> editableBuffer(uint64_t frames, uint64_t splits)
{
    auto b = QVBlockBuffer::create();
    if (!b)
        std::exit(1);
    record(*b, frames);
    const auto patch = chunkOf(2);
    for (uint64_t i = 0; i < splits; ++i) {
        const uint64_t at = (frames / (splits + 1)) * (i + 1);
        b->writeData(patch.data(), at * 8, 64);
        if (i % 20 == 19)
            b->optimize();  // as the recorder window does after each short recording
    }
    return b;
}

struct EditTimes {
    std::map<std::string, double> perOp;  // seconds per operation, best of rounds
};

EditTimes timeEdits(QVBlockBuffer& b, int rounds, int reps)
{
    EditTimes out;
    const uint64_t frames = b.bufferSizeInFrames();
    for (int r = 0; r < rounds; ++r) {
        std::map<std::string, Clock::duration> sum;
        auto timed = [&](const char* name, const std::function<void()>& op) {
            const auto t0 = Clock::now();
            op();
            sum[name] += Clock::now() - t0;
        };
        for (int i = 0; i < reps; ++i) {
            // Every saved state is the untouched buffer, so each round starts alike.
            timed("setWaypoint", [&] { b.setWaypoint(); });
            timed("cutoffBufferBeforePosition", [&] { b.cutoffBufferBeforePosition(frames / 3); });
            timed("undo", [&] { b.undo(); });
            timed("redo", [&] { b.redo(); });
            b.undo();
            timed("cutoffBufferAfterPosition", [&] { b.cutoffBufferAfterPosition(frames / 3 * 2); });
            b.undo();
        }
        for (const auto& [name, d] : sum) {
            const double each = seconds(d) / reps;
            auto it = out.perOp.find(name);
            if (it == out.perOp.end() || each < it->second)
                out.perOp[name] = each;
        }
    }
    return out;
}

void benchEdits()
{
    const uint64_t splits = 1000;
    std::printf("== edits: %llu s against 60 s of audio, the same number of blocks\n",
                static_cast<unsigned long long>(longSeconds()));
    auto hour = editableBuffer(longSeconds() * kRate, splits);
    auto minute = editableBuffer(60 * kRate, splits);
    std::printf("blocks: %zu (long) and %zu (one minute)\n", hour->blocklist().size(), minute->blocklist().size());
    // Interleaved rounds so both see the same machine state.
    EditTimes h, m;
    for (int round = 0; round < 5; ++round) {
        const EditTimes hr = timeEdits(*hour, 1, 100);
        const EditTimes mr = timeEdits(*minute, 1, 100);
        for (const auto& [name, t] : hr.perOp)
            if (!h.perOp.count(name) || t < h.perOp[name])
                h.perOp[name] = t;
        for (const auto& [name, t] : mr.perOp)
            if (!m.perOp.count(name) || t < m.perOp[name])
                m.perOp[name] = t;
    }
    for (const char* op :
         {"cutoffBufferBeforePosition", "cutoffBufferAfterPosition", "setWaypoint", "undo", "redo"})
        verdict(op, h.perOp[op] * 1e6, m.perOp[op] * 1e6, "us", 1.5, true);
}

// ---- append

int plainTempFile()
{
    std::string path = QVTemporaryDirectory() + "quon-bench-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    ::unlink(path.c_str());
    return fd;
}

double appendBlockBuffer(uint64_t chunks, const std::vector<float>& chunk)
{
    auto b = QVBlockBuffer::create();
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < chunks; ++i)
        b->writeData(chunk.data(), i * kChunkBytes, kChunkBytes);
    return seconds(Clock::now() - t0);
}

double appendPlain(uint64_t chunks, const std::vector<float>& chunk)
{
    const int fd = plainTempFile();
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < chunks; ++i)
        if (::write(fd, chunk.data(), kChunkBytes) != ssize_t(kChunkBytes))
            std::exit(1);
    const double t = seconds(Clock::now() - t0);
    ::close(fd);
    return t;
}

void benchAppend()
{
    const uint64_t chunks = 600 * kRate / kChunkFrames;  // ten minutes per run
    const auto chunk = chunkOf(3);
    std::printf("== append: %llu writes of 4096 frames (ten minutes), best of 7\n",
                static_cast<unsigned long long>(chunks));
    double best = 1e9, bestPlain = 1e9;
    for (int i = 0; i < 7; ++i) {
        best = std::min(best, appendBlockBuffer(chunks, chunk));
        bestPlain = std::min(bestPlain, appendPlain(chunks, chunk));
    }
    const double mb = chunks * kChunkBytes / 1e6;
    verdict("QVBlockBuffer writeData", mb / best, mb / bestPlain, "MB/s", 0.8, false);
}

// ---- read

void benchRead()
{
    const uint64_t frames = longSeconds() * kRate;
    std::printf("== read: %llu s of audio front to back, best of 3\n", static_cast<unsigned long long>(longSeconds()));
    auto b = QVBlockBuffer::create();
    if (!b)
        std::exit(1);
    record(*b, frames);
    // The reference file holds the same bytes.
    const int fd = plainTempFile();
    {
        const auto chunk = chunkOf(1);
        for (uint64_t done = 0; done < frames; done += kChunkFrames) {
            const uint64_t n = std::min(kChunkFrames, frames - done);
            if (::write(fd, chunk.data(), n * 8) != ssize_t(n * 8))
                std::exit(1);
        }
    }
    const uint64_t total = frames * 8;
    for (const uint64_t size : {uint64_t(8192), uint64_t(512)}) {
        std::vector<char> dest(size);
        double best = 1e9, bestPlain = 1e9;
        uint64_t sum = 0;
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            for (uint64_t off = 0; off < total; off += size)
                sum += b->readDataInto(dest.data(), size, off).bytes;
            best = std::min(best, seconds(Clock::now() - t0));
            t0 = Clock::now();
            for (uint64_t off = 0; off < total; off += size)
                sum += static_cast<uint64_t>(::pread(fd, dest.data(), size, static_cast<off_t>(off)));
            bestPlain = std::min(bestPlain, seconds(Clock::now() - t0));
        }
        if (sum != 6 * total)
            std::printf("(read %llu of %llu bytes)\n", static_cast<unsigned long long>(sum),
                        static_cast<unsigned long long>(6 * total));
        const std::string what = "readDataInto, " + std::to_string(size) + "-byte reads";
        verdict(what.c_str(), total / 1e6 / best, total / 1e6 / bestPlain, "MB/s", 0.5, false);
    }
    ::close(fd);
}

// ---- memory

uint64_t residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void benchMemory()
{
    std::printf("== memory: %llu s written in 4096-frame chunks\n", static_cast<unsigned long long>(longSeconds()));
    auto b = QVBlockBuffer::create();
    if (!b)
        std::exit(1);
    const auto chunk = chunkOf(4);
    b->writeData(chunk.data(), 0, kChunkBytes);  // first touches out of the way
    const uint64_t before = residentBytes();
    const uint64_t frames = longSeconds() * kRate;
    for (uint64_t done = kChunkFrames; done < frames; done += kChunkFrames)
        b->writeData(chunk.data(), done * 8, static_cast<uint32_t>(std::min(kChunkFrames, frames - done) * 8));
    b->optimize();
    const uint64_t after = residentBytes();
    const double grewMB = (after > before ? after - before : 0) / 1e6;
    std::printf("%-34s %12zu blocks (target 1)  %s\n", "list after optimize", b->blocklist().size(),
                b->blocklist().size() == 1 ? "ok" : "MISSED");
    std::printf("%-34s %12.3f MB     vs %12.3f MB     ratio %6.3f  (target <= 1.00)  %s\n", "resident memory growth",
                grewMB, 2.0, grewMB / 2.0, grewMB < 2.0 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> what(argv + 1, argv + argc);
    if (what.empty())
        what = {"memory", "append", "edits", "read"};
    for (const std::string& w : what) {
        if (w == "edits")
            benchEdits();
        else if (w == "append")
            benchAppend();
        else if (w == "read")
            benchRead();
        else if (w == "memory")
            benchMemory();
        else {
            std::fprintf(stderr, "unknown benchmark %s\n", w.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
