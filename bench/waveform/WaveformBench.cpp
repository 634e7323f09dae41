// Waveform summary benchmarks over a one-hour QVBlockBuffer, each beside a reference measured
// in the same run:
//   1. full rebuild of a dynamic summary  vs  reading the buffer's temporary file front to
//      back in 1 MB reads;
//   2. full static regenerate              vs  the same reference;
//   3. one generate pass taking in 4096 new frames while recording  vs  reading those 4096
//      frames from the buffer (early in a recording and after an hour);
//   4. heap held at the peak of a rebuild, for 1 minute, 10 minutes and an hour of audio.
// Prints "name: value reference ratio target verdict" lines.

#include "storage/QVBlockBuffer.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVStaticWaveform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

// ---- heap accounting: every operator new in the process ----
namespace {
// Counts the bytes callers asked for that are still held, without the 16-byte headers. gHeapPeak
// keeps the highest level since memoryAt last stored a starting value in it.
std::atomic<int64_t> gHeapNow{0};
std::atomic<int64_t> gHeapPeak{0};

// Puts a 16-byte header holding the size in front of each block, so that countedFree can later
// subtract exactly what was added. A request for 100 bytes takes 116 from malloc, counts as 100
// and returns the address 16 bytes in.
void* countedAlloc(std::size_t n)
{
    // The size needs fewer than 16 bytes, but a shift of 16 keeps the returned address aligned to
    // 16 whenever malloc's own was.
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    // fetch_add returns the level before the addition, so n is added once more to get the level
    // this call produced.
    const int64_t now = gHeapNow.fetch_add(int64_t(n)) + int64_t(n);
    int64_t peak = gHeapPeak.load();
    // A failed exchange reloads peak with the current value, so the loop ends when this thread's
    // level is stored or another thread has already stored one at least as high.
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
// Accepts only null or pointers from countedAlloc, because it reads the size 16 bytes before the
// address. This is why the new and delete forms below are replaced together.
void countedFree(void* p)
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    gHeapNow.fetch_sub(int64_t(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc leaving it would end the process; it becomes the
    // null that nothrow callers test for.
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
// The size passed in is ignored, since the block's header already holds it.
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr uint64_t kFramesPerMinute = 44100 * 60;
// At 8 bytes a frame (two floats), one write carries 131072 frames.
constexpr uint32_t kWriteBytes = 1 << 20;

// Fills the buffer with `frames` frames of a wandering, noisy signal, 1 MB per write.
void fill(QVBlockBuffer& buffer, uint64_t frames)
{
    std::vector<float> block(kWriteBytes / 4);
    // A fixed seed gives the same samples in each run, and the unsigned arithmetic below may wrap
    // without harm.
    uint32_t seed = 12345;
    uint64_t written = 0;
    double phase = 0.0;
    while (written < frames) {
        for (size_t i = 0; i < block.size(); i += 2) {
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly, so noise lies from -0.5 to
            // just under 0.5. With the sine the signal stays within about 0.7.
            const float noise = float(seed >> 8) / float(1 << 24) - 0.5f;
            phase += 0.0005;
            block[i] = float(0.6 * std::sin(phase)) + 0.2f * noise;
            block[i + 1] = -block[i];
        }
        // The last write is cut to what remains: a minute is 2646000 frames, so 20 full writes are
        // followed by one of 24560 frames.
        const uint64_t n = std::min<uint64_t>(frames - written, kWriteBytes / 8);
        buffer.writeData(block.data(), written * 8, uint32_t(n * 8));
        written += n;
    }
}

// The buffer's own unlinked temporary file, opened afresh through /proc (own file offset).
int openBufferFile()
{
    // The first descriptor whose link text matches wins, so main calls this while its hour-long
    // buffer is the only one it has created.
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int found = -1;
    std::string best;
    while (dirent* e = readdir(d)) {
        char link[4096];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator, so one byte is kept free for it. Entries that are not
        // links, such as "." and "..", fail here and are skipped.
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = 0;
        const std::string target(link);
        if (target.find("quon") != std::string::npos && target.find("(deleted)") != std::string::npos) {
            found = open(path.c_str(), O_RDONLY);
            break;
        }
    }
    closedir(d);
    return found;
}

double readFileIn1MB(int fd, uint64_t bytes)
{
    std::vector<char> buf(1 << 20);
    const auto t0 = Clock::now();
    uint64_t off = 0;
    while (off < bytes) {
        const ssize_t r = pread(fd, buf.data(), std::min<uint64_t>(buf.size(), bytes - off), off_t(off));
        if (r <= 0)
            break;
        // Advancing by the count returned lets a short read be continued; end of file or an error
        // ends the loop.
        off += uint64_t(r);
    }
    return msSince(t0);
}

// Takes the smallest of the times f returns, since interference from other work can only lengthen
// a run.
template <class F>
double best(int runs, F f)
{
    double b = 1e300;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, f());
    return b;
}

// Works on its own copy, so the caller's order is kept. The vector must not be empty; with an even
// count the upper middle is taken, index 1500 of 3000.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The target is an upper limit on value / reference: 150 against 100 gives 1.50 and passes 2.0.
// The verdict is only printed and does not reach the exit code.
void report(const char* name, double value, double reference, const char* unit, double target)
{
    const double ratio = value / reference;
    std::printf("%-52s %10.3f %s  reference %10.3f %s  ratio %5.2f  (target <= %.1f)  %s\n", name, value, unit,
                reference, unit, ratio, target, ratio <= target ? "OK" : "MISSED");
}

// Heap held above what was allocated before, at the peak of one dynamic rebuild and one
// static regenerate over `minutes` of audio.
void memoryAt(uint64_t minutes, int64_t& dynamicPeak, int64_t& staticPeak)
{
    auto buffer = QVBlockBuffer::create();
    fill(*buffer, minutes * kFramesPerMinute);
    auto w = QVDynamicWaveForm::create(buffer);
    float probe[2];
    buffer->readDataInto(probe, 8, 0);  // the buffer builds its block index on the first read
    int64_t base = gHeapNow.load();
    // Lowers the peak to the present level; otherwise the peak reached while filling the buffer
    // could hide that of the rebuild.
    gHeapPeak.store(base);
    w->generate();
    dynamicPeak = gHeapPeak.load() - base;
    auto s = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
    // Taken again after the static summary exists, so that neither it nor the still living dynamic
    // one counts towards the static peak.
    base = gHeapNow.load();
    gHeapPeak.store(base);
    s->regenerate();
    staticPeak = gHeapPeak.load() - base;
}

}  // namespace

int main()
{
    const uint64_t hour = 60 * kFramesPerMinute;
    auto buffer = QVBlockBuffer::create();
    if (!buffer) {
        std::fprintf(stderr, "no block buffer\n");
        return 1;
    }
    const auto tf = Clock::now();
    fill(*buffer, hour);
    std::printf("one hour in the block buffer: %llu frames, %.1f MB, written in %.0f ms\n",
                (unsigned long long)buffer->bufferSizeInFrames(), double(hour * 8) / 1048576.0, msSince(tf));
    const int fd = openBufferFile();
    if (fd < 0) {
        std::fprintf(stderr, "cannot find the buffer's temporary file\n");
        return 1;
    }

    readFileIn1MB(fd, hour * 8);  // warm the page cache
    const double reference = best(3, [&] { return readFileIn1MB(fd, hour * 8); });

    auto dyn = QVDynamicWaveForm::create(buffer);
    const double dynamicRebuild = best(3, [&] {
        // Set before each run and outside the timed span, so that all three runs ask for a full
        // rebuild.
        dyn->setShouldRegenerateWaveform(true);
        const auto t0 = Clock::now();
        dyn->generate();
        return msSince(t0);
    });
    const double dynamicRebuildNoLock = best(3, [&] {
        dyn->setShouldRegenerateWaveform(true);
        const auto t0 = Clock::now();
        dyn->generateNoLock();
        return msSince(t0);
    });
    auto stat = QVStaticWaveform::create(std::static_pointer_cast<QVAudioBufferInterface>(buffer));
    const double staticRebuild = best(3, [&] {
        const auto t0 = Clock::now();
        stat->regenerate();
        return msSince(t0);
    });
    // The reference is read again after the rebuilds and the faster result is used, so a slow
    // spell during one of them does not flatter the ratios.
    const double referenceAfter = best(3, [&] { return readFileIn1MB(fd, hour * 8); });
    const double ref = std::min(reference, referenceAfter);
    std::printf("summary after the hour: %llu elements of %llu frames\n", (unsigned long long)dyn->elementCount(),
                (unsigned long long)dyn->chunksize());

    report("dynamic full rebuild, 1 h (generate)", dynamicRebuild, ref, "ms", 2.0);
    report("dynamic full rebuild, 1 h (generateNoLock)", dynamicRebuildNoLock, ref, "ms", 2.0);
    report("static regenerate, 1 h", staticRebuild, ref, "ms", 2.0);

    // Recording: 4096 frames arrive, one pass takes them in. Measured against one read of
    // the same 4096 frames, alternating which goes first so neither always finds them cached.
    auto recordingPass = [&](QVBlockBuffer& b, QVDynamicWaveForm& w, const char* name) {
        std::vector<float> chunk(4096 * 2);
        std::vector<float> dest(4096 * 2);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = float(std::sin(double(i) * 0.01)) * 0.5f;
        std::vector<double> pass, read;
        // 3000 passes append 12288000 frames, about 4.6 minutes, so the early take grows from one
        // second to that length while it is measured.
        for (int i = 0; i < 3000; ++i) {
            // Taken before the write, this is the byte position of the new frames; the timed read
            // uses it to fetch just those.
            const uint64_t offset = b.bufferSizeInFrames() * 8;
            b.writeData(chunk.data(), offset, uint32_t(chunk.size() * 4));
            auto timePass = [&] {
                const auto t0 = Clock::now();
                w.generate();
                pass.push_back(msSince(t0) * 1000.0);
            };
            auto timeRead = [&] {
                const auto t0 = Clock::now();
                const QVBufferReadResult r = b.readDataInto(dest.data(), chunk.size() * 4, offset);
                read.push_back(msSince(t0) * 1000.0);
                if (r.frames != 4096)
                    std::fprintf(stderr, "short read\n");
            };
            if (i % 2) {
                timePass();
                timeRead();
            } else {
                timeRead();
                timePass();
            }
        }
        report(name, median(pass), median(read), "us", 2.0);
    };
    {
        auto fresh = QVBlockBuffer::create();
        fill(*fresh, 44100);
        auto w = QVDynamicWaveForm::create(fresh);
        // Takes in the first second beforehand, so that the first timed pass meets only new
        // frames.
        w->generate();
        recordingPass(*fresh, *w, "recording pass, 4096 new frames, early (median)");
    }
    recordingPass(*buffer, *dyn, "recording pass, 4096 new frames, after 1 h (median)");
    close(fd);
    // Lets go of the hour-long take before memoryAt fills buffers of its own.
    stat.reset();
    dyn.reset();
    buffer.reset();

    int64_t d1, s1, d10, s10, d60, s60;
    memoryAt(1, d1, s1);
    memoryAt(10, d10, s10);
    memoryAt(60, d60, s60);
    std::printf("heap at the peak of a rebuild (KB): dynamic %lld / %lld / %lld, static %lld / %lld / %lld"
                "  (1 min / 10 min / 1 h)\n",
                (long long)d1 / 1024, (long long)d10 / 1024, (long long)d60 / 1024, (long long)s1 / 1024,
                (long long)s10 / 1024, (long long)s60 / 1024);
    // A limit of 1.0 means that 60 times the audio may not raise the peak at all. The comparison
    // uses bytes, while the line above prints whole kilobytes, rounded down.
    report("memory, dynamic rebuild: 1 h against 1 min", double(d60), double(d1), "B", 1.0);
    report("memory, static regenerate: 1 h against 1 min", double(s60), double(s1), "B", 1.0);
    std::printf("element array: %zu bytes (dynamic), %zu bytes (static)\n",
                size_t(QVDynamicWaveForm::kDefaultCapacity * sizeof(float)),
                size_t(QVStaticWaveform::kCapacity * sizeof(float)));
    // A missed target still ends with 0; only a missing buffer or temporary file returns 1.
    return 0;
}
