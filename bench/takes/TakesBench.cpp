// Take benchmarks. Each figure is printed beside its reference, measured in the same run:
//   append   4096-frame writes into a journaled take (createTake) against the same writes into
//            a plain block buffer (create), in turns, best of 11 (target: at most 1.05x the time);
//            and the journal's own part of one write (encoding and appending its record) beside
//            a whole plain write (target: at most 0.05x)
//   edits    cuts, setWaypoint, undo and redo of a take (each syncs its journal record) on one
//            hour of audio against one minute with the same number of blocks (target: at most 1.5x)
//   recover  a crashed take of one hour (recorded in a child that kills itself): claiming its
//            folder and replaying its journal until the buffer is ready, beside one sequential
//            read of its audio file (reported; the window side compares the whole recovery
//            with opening the same audio as WAV)
// The takes live in a private XDG_STATE_HOME in the temporary directory, so that they and the
// plain buffers' files share a file system.
// Usage: bench_takes [append|edits|recover]... (all by default). QUON_BENCH_SECONDS sets the
// long take's length (default 3600).

#include "bench/storage/StorageBenchSupport.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeJournal.h"
#include "storage/QVTemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::shared_ptr<QVBlockBuffer> take()
{
    auto b = QVBlockBuffer::createTake();
    if (!b || !b->tookFolder()) {
        std::fprintf(stderr, "no take folder\n");
        std::exit(1);
    }
    return b;
}

// ---- append

double appendInto(QVBlockBuffer& b, uint64_t chunks, const std::vector<float>& chunk)
{
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < chunks; ++i)
        b.writeData(chunk.data(), i * kChunkBytes, kChunkBytes);
    return seconds(Clock::now() - t0);
}

// The journal's share of a write alone: encoding and appending one record, as writeData does
// under the buffer's lock (the syncing thread runs meanwhile).
double journalAppendSeconds(uint64_t records)
{
    std::string path = QVTemporaryDirectory() + "quon-bench-journal-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        std::exit(1);
    ::unlink(path.c_str());
    double t = 0;
    {
        auto journal = QVTakeJournal::start(fd, fd);
        if (!journal)
            std::exit(1);
        const auto t0 = Clock::now();
        for (uint64_t i = 0; i < records; ++i)
            journal->append(QVTakeJournal::Record{QVTakeJournal::Type::Write, i * kChunkBytes, kChunkBytes, i * kChunkBytes});
        t = seconds(Clock::now() - t0);
        journal->sync();
    }
    ::close(fd);
    return t;
}

void benchAppend()
{
    const uint64_t chunks = 600 * kRate / kChunkFrames;  // ten minutes per run
    const auto chunk = chunkOf(3);
    std::printf("== append: %llu writes of 4096 frames (ten minutes), best of 11, in turns\n",
                static_cast<unsigned long long>(chunks));
    double best = 1e9, bestPlain = 1e9, bestJournal = 1e9;
    for (int i = 0; i < 11; ++i) {
        const auto timeTake = [&] {
            auto b = take();
            best = std::min(best, appendInto(*b, chunks, chunk));
        };
        const auto timePlain = [&] {
            auto b = QVBlockBuffer::create();
            bestPlain = std::min(bestPlain, appendInto(*b, chunks, chunk));
        };
        if (i % 2) {
            timeTake();
            timePlain();
        } else {
            timePlain();
            timeTake();
        }
        bestJournal = std::min(bestJournal, journalAppendSeconds(chunks));
    }
    verdict("take writeData (time)", best * 1e3, bestPlain * 1e3, "ms", 1.05);
    // Without the page cache's noise: what the journal adds to each write, beside the write.
    verdict("journal's part of writeData", bestJournal / chunks * 1e9, bestPlain / chunks * 1e9, "ns", 0.05);
}

// ---- edits

std::shared_ptr<QVBlockBuffer> editableTake(uint64_t frames, uint64_t splits)
{
    auto b = take();
    record(*b, frames);
    const auto patch = chunkOf(2);
    for (uint64_t i = 0; i < splits; ++i) {
        const uint64_t at = (frames / (splits + 1)) * (i + 1);
        b->writeData(patch.data(), at * 8, 64);
        if (i % 20 == 19)
            b->optimize();
    }
    b->syncTake();  // the recording itself reaches the disk before the edits are timed
    return b;
}

std::map<std::string, double> timeEdits(QVBlockBuffer& b, int reps)
{
    std::map<std::string, double> out;
    const uint64_t frames = b.bufferSizeInFrames();
    std::map<std::string, Clock::duration> sum;
    auto timed = [&](const char* name, const std::function<void()>& op) {
        const auto t0 = Clock::now();
        op();
        sum[name] += Clock::now() - t0;
    };
    for (int i = 0; i < reps; ++i) {
        timed("setWaypoint", [&] { b.setWaypoint(); });
        timed("cutoffBufferBeforePosition", [&] { b.cutoffBufferBeforePosition(frames / 3); });
        timed("undo", [&] { b.undo(); });
        timed("redo", [&] { b.redo(); });
        b.undo();
        timed("cutoffBufferAfterPosition", [&] { b.cutoffBufferAfterPosition(frames / 3 * 2); });
        b.undo();
    }
    for (const auto& [name, d] : sum)
        out[name] = seconds(d) / reps;
    return out;
}

void benchEdits()
{
    const uint64_t splits = 1000;
    std::printf("== edits of a take: %llu s against 60 s of audio, the same number of blocks, each edit synced\n",
                static_cast<unsigned long long>(longSeconds()));
    auto hour = editableTake(longSeconds() * kRate, splits);
    auto minute = editableTake(60 * kRate, splits);
    std::printf("blocks: %zu (long) and %zu (one minute)\n", hour->blocklist().size(), minute->blocklist().size());
    std::map<std::string, double> h, m;
    // Interleaved rounds, so that both see the same state of the disk; the best round counts.
    for (int round = 0; round < 15; ++round) {
        for (const auto& [name, t] : timeEdits(*hour, 20))
            if (!h.count(name) || t < h[name])
                h[name] = t;
        for (const auto& [name, t] : timeEdits(*minute, 20))
            if (!m.count(name) || t < m[name])
                m[name] = t;
    }
    for (const char* op : {"cutoffBufferBeforePosition", "cutoffBufferAfterPosition", "setWaypoint", "undo", "redo"})
        verdict(op, h[op] * 1e6, m[op] * 1e6, "us", 1.5);
}

// ---- recover

void benchRecover()
{
    const uint64_t frames = longSeconds() * kRate;
    std::printf("== recover: a crashed take of %llu s, recorded as the window does (a pause every 5 minutes)\n",
                static_cast<unsigned long long>(longSeconds()));
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto b = take();
        const auto chunk = chunkOf(1);
        for (uint64_t done = 0; done < frames; done += kChunkFrames) {
            const uint64_t n = std::min(kChunkFrames, frames - done);
            b->writeData(chunk.data(), done * 8, static_cast<uint32_t>(n * 8));
            if ((done / kChunkFrames) % (300 * kRate / kChunkFrames) == 0) {
                b->optimize();  // a pause
                b->setWaypoint();
            }
        }
        b->optimize();
        b->syncTake();
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    ::waitpid(pid, nullptr, 0);

    const auto t0 = Clock::now();
    auto folders = QVTakeFolder::claimUnowned();
    if (folders.size() != 1) {
        std::fprintf(stderr, "expected one crashed take, found %zu\n", folders.size());
        std::exit(1);
    }
    const std::string audioPath = folders[0]->path() + QVTakeFolder::kAudioName;
    QVTakeRecovery r = QVBlockBuffer::recoverTake(std::move(folders[0]));
    const double replay = seconds(Clock::now() - t0);
    if (!r.buffer || r.buffer->bufferFillSizeInFrames() != frames) {
        std::fprintf(stderr, "recovery failed: %s\n", r.why.c_str());
        std::exit(1);
    }
    std::printf("%llu records replayed, %zu blocks, %zu saved states\n",
                static_cast<unsigned long long>(r.recordsReplayed), r.buffer->blocklist().size(),
                r.buffer->waypoints().size());

    // The reference: one front-to-back read of the audio file (page cache warm, as for the replay).
    const int fd = ::open(audioPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 20);
    const auto t1 = Clock::now();
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        total += static_cast<uint64_t>(n);
    const double readTime = seconds(Clock::now() - t1);
    ::close(fd);
    std::printf("%-34s %12.3f ms     vs %12.3f ms     (one read of the %.0f MB audio file)  ratio %6.3f\n",
                "claim + replay until ready", replay * 1e3, readTime * 1e3, total / 1e6, replay / readTime);
}

}  // namespace

int main(int argc, char** argv)
{
    char state[4096];
    std::snprintf(state, sizeof state, "%squon-bench-takes-XXXXXX", QVTemporaryDirectory().c_str());
    if (!::mkdtemp(state)) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_STATE_HOME", state, 1);

    std::vector<std::string> what(argv + 1, argv + argc);
    if (what.empty())
        what = {"append", "edits", "recover"};
    int status = 0;
    for (const std::string& w : what) {
        if (w == "append")
            benchAppend();
        else if (w == "edits")
            benchEdits();
        else if (w == "recover")
            benchRecover();
        else {
            std::fprintf(stderr, "unknown benchmark %s\n", w.c_str());
            status = 2;
            break;
        }
        std::fflush(stdout);
    }
    const std::string cleanup = std::string("rm -rf '") + state + "'";
    if (std::system(cleanup.c_str()) != 0)
        status = status ? status : 1;
    return status;
}
