// Takes that survive a crash: a child process records into a take and dies (SIGKILL, no
// destructor runs); the parent claims the folder it left and replays it. The replayed buffer
// must equal what the child had: block list, counters, saved states and redo state.

#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeJournal.h"
#include "tests/storage/TakeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace takes;

using TakeRecovery = TakeStateTest;

// The edit sequences replayed: recording with merge passes, overwrites, cuts, the saved
// states and undo/redo in the orders the window uses them, undo at the bottom of the stack.
struct Scenario {
    const char* name;
    std::function<void(QVBlockBuffer&)> work;
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> list{
        {"recording with merge passes",
         [](QVBlockBuffer& b) {
             b.setWaypoint();
             appendChunks(b, 50, 1);  // two merges inside writes, 8 blocks after the last
         }},
        {"overwrite, cuts, undo and redo",
         [](QVBlockBuffer& b) {
             b.setWaypoint();
             appendChunks(b, 30, 1);
             b.optimize();
             b.setWaypoint();
             for (int i = 0; i < 5; ++i)
                 b.writeData(chunk(100 + i).data(), 3 * kChunk + i * 2 * kChunk + 1000, kChunk);
             b.setWaypoint();
             b.cutoffBufferBeforePosition(4096 * 2 + 17);
             b.setWaypoint();
             b.cutoffBufferAfterPosition(4096 * 20 + 5);
             b.undo();
             b.redo();
             b.undo();
             b.setWaypoint();
             appendChunks(b, 3, 200);
         }},
        {"undo past the bottom, then a new state at index 0",
         [](QVBlockBuffer& b) {
             b.undo();  // nothing saved yet
             b.setWaypoint();
             appendChunks(b, 4, 1);
             b.setWaypoint();
             appendChunks(b, 4, 9);
             b.undo();
             b.undo();
             b.undo();
             b.setWaypoint();
             b.writeData(chunk(50).data(), 5 * kChunk, 100);  // a gap before it
             b.redo();
             b.redo();
         }},
    };
    return list;
}

TEST_F(TakeRecovery, ReplayRebuildsTheLiveBufferExactly)
{
    for (const Scenario& s : scenarios()) {
        for (bool waitForTimer : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (waitForTimer ? ", synced by the journal's timer" : ", synced"));
            const Crashed crashed = recordAndCrash(s.work, waitForTimer ? Sync::Timer : Sync::Explicit);
            ASSERT_FALSE(crashed.path.empty());
            auto folder = claimOne(crashed.path);
            ASSERT_TRUE(folder);
            QVTakeRecovery r = QVBlockBuffer::recoverTake(std::move(folder));
            ASSERT_TRUE(r.buffer) << r.why;
            EXPECT_FALSE(r.journalDamaged);
            EXPECT_FALSE(r.audioShort);
            EXPECT_GT(r.startedAt, 0);
            EXPECT_EQ(describe(*r.buffer), crashed.state);

            // The same steps on a plain buffer give the same audio.
            auto reference = QVBlockBuffer::create();
            s.work(*reference);
            EXPECT_EQ(readAll(*r.buffer), readAll(*reference));

            // The recovered take goes on journaling; a normal end removes its folder.
            appendChunks(*r.buffer, 2, 7);
            r.buffer->undo();
            r.buffer->syncTake();
            const auto journal = readFile(crashed.path + QVTakeFolder::kJournalName);
            recordOffsets(journal);
            r.buffer.reset();
            struct stat st;
            EXPECT_NE(::stat(crashed.path.c_str(), &st), 0) << "folder left behind";
        }
    }
}

// While recording at the audio's own pace, a crash loses at most the last second.
TEST_F(TakeRecovery, CrashWhileRecordingLosesAtMostTheLastSecond)
{
    const Crashed crashed = recordAndCrash(
        [](QVBlockBuffer& b) {
            // 2.5 s of audio in 4096-frame chunks at 44100 Hz.
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 27; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(92880) * i);
                b.writeData(chunk(i).data(), uint64_t(i) * kChunk, kChunk);
            }
        },
        Sync::None);
    QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
    ASSERT_TRUE(r.buffer) << r.why;
    const uint64_t written = 27ull * kChunk;
    const uint64_t kept = r.buffer->counters().bufferFillSize;
    EXPECT_LE(kept, written);
    EXPECT_GE(kept + 44100 * 8, written) << "lost more than a second";
    const auto got = readAll(*r.buffer);
    ASSERT_EQ(got.size(), kept);
    for (uint64_t i = 0; i * kChunk < kept; ++i)
        EXPECT_TRUE(std::equal(got.begin() + i * kChunk, got.begin() + (i + 1) * kChunk, chunk(i).begin())) << i;
}

// A load holds the journal's timed syncs (the file it reads stays on the disk): a crash
// while it runs keeps what was recorded before it and loses what the load wrote, however long
// it has run; once the load has ended, the timer syncs its audio again.
TEST_F(TakeRecovery, LoadHoldsTheTimedSyncsButNotWhatCameBefore)
{
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "the load has ended" : "crash during the load");
        const Crashed crashed = recordAndCrash(
            [ended](QVBlockBuffer& b) {
                appendChunks(b, 5, 1);  // recorded
                b.holdTimedSyncs(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                appendChunks(b, 20, 100);  // the load's
                if (ended)
                    b.holdTimedSyncs(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the timer's time
            },
            Sync::None);
        QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
        ASSERT_TRUE(r.buffer) << r.why;
        const uint64_t kept = r.buffer->counters().bufferFillSize;
        if (ended) {
            EXPECT_EQ(describe(*r.buffer), crashed.state);
        } else {
            EXPECT_GE(kept, 5 * kChunk) << "what was recorded before the load was lost";
            EXPECT_LT(kept, 25 * kChunk) << "the timer synced the load's writes";
        }
        const auto got = readAll(*r.buffer);
        ASSERT_GE(got.size(), 5 * kChunk);
        for (uint64_t i = 0; i < 5; ++i)
            EXPECT_TRUE(std::equal(got.begin() + i * kChunk, got.begin() + (i + 1) * kChunk, chunk(1 + i).begin())) << i;
    }
}

// Room set aside for a load's appends leaves the audio file's size what was written: the
// replay finds neither short audio nor more than the journal says.
TEST_F(TakeRecovery, RoomSetAsideForALoadIsNotAudio)
{
    const Crashed crashed = recordAndCrash(
        [](QVBlockBuffer& b) {
            appendChunks(b, 3, 1);
            b.reserveForAppend(64ull << 20);
            appendChunks(b, 10, 10);
        },
        Sync::Explicit);
    ASSERT_FALSE(crashed.path.empty());
    struct stat st {};
    ASSERT_EQ(::stat((crashed.path + QVTakeFolder::kAudioName).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 13 * kChunk);
    QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
    ASSERT_TRUE(r.buffer) << r.why;
    EXPECT_FALSE(r.audioShort);
    EXPECT_FALSE(r.journalDamaged);
    EXPECT_EQ(describe(*r.buffer), crashed.state);
    appendChunks(*r.buffer, 1, 50);  // appends go on after what was written
    EXPECT_EQ(r.buffer->counters().f_write_pos, 14 * kChunk);
}

// What a load set aside and did not use goes back to the disk when it ends (where the file
// system allocates past a file's end at all).
TEST_F(TakeRecovery, RoomALoadDidNotUseIsGivenBack)
{
    auto b = QVBlockBuffer::createTake();
    ASSERT_TRUE(b && b->tookFolder());
    const std::string audio = b->takePath() + QVTakeFolder::kAudioName;
    appendChunks(*b, 2, 1);
    struct stat before {}, reserved {}, after {};
    ASSERT_EQ(::stat(audio.c_str(), &before), 0);
    b->reserveForAppend(64ull << 20);
    appendChunks(*b, 2, 3);
    ASSERT_EQ(::stat(audio.c_str(), &reserved), 0);
    EXPECT_EQ(static_cast<uint64_t>(reserved.st_size), 4 * kChunk);
    if (static_cast<uint64_t>(reserved.st_blocks) * 512 < (32ull << 20))
        GTEST_SKIP() << "the file system set nothing aside";
    b->releaseReservation();
    ASSERT_EQ(::stat(audio.c_str(), &after), 0);
    EXPECT_EQ(static_cast<uint64_t>(after.st_size), 4 * kChunk);
    EXPECT_LT(static_cast<uint64_t>(after.st_blocks) * 512, 4 * kChunk + (1ull << 20));
    appendChunks(*b, 1, 5);
    EXPECT_EQ(readAll(*b).size(), 5 * kChunk);
}

// Every edit has its record, and those of the writes before it, in the journal when it
// returns: a crash right after it loses nothing.
TEST_F(TakeRecovery, CrashRightAfterAnEditLosesNothing)
{
    const std::vector<std::pair<const char*, std::function<void(QVBlockBuffer&)>>> edits{
        {"cut after", [](QVBlockBuffer& b) { b.cutoffBufferAfterPosition(4096 * 5 + 3); }},
        {"cut before", [](QVBlockBuffer& b) { b.cutoffBufferBeforePosition(4096 * 2 + 1); }},
        {"waypoint", [](QVBlockBuffer& b) { b.setWaypoint(); }},
        {"undo", [](QVBlockBuffer& b) { b.undo(); }},
        {"redo", [](QVBlockBuffer& b) { b.undo(), appendChunks(b, 1, 60), b.redo(); }},
        {"merge pass at a pause", [](QVBlockBuffer& b) { b.optimize(); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        const auto work = [&edit = edit](QVBlockBuffer& b) {
            b.setWaypoint();
            appendChunks(b, 12, 1);
            edit(b);
        };
        const Crashed crashed = recordAndCrash(work, Sync::None);
        QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
        ASSERT_TRUE(r.buffer) << r.why;
        EXPECT_EQ(describe(*r.buffer), crashed.state);
    }
}

// Writes from an audio thread while the main thread saves states, merges and syncs, and the
// journal's thread syncs on its own: the journal still holds the changes in the order they
// were made. The take's files are copied into a second folder (as a crash would leave them)
// and replayed there.
TEST_F(TakeRecovery, JournalKeepsTheOrderOfChangesFromSeveralThreads)
{
    auto live = QVBlockBuffer::createTake();
    ASSERT_TRUE(live->tookFolder());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto c = chunk(5);
        for (uint64_t i = 0; i < 400; ++i)
            live->writeData(c.data(), i * kChunk, kChunk);
        done.store(true);
    });
    int edits = 0;
    while (!done.load()) {
        live->setWaypoint();
        live->optimize();
        if (++edits % 8 == 0)
            live->syncTake();
    }
    writer.join();
    live->undo();
    live->syncTake();
    const std::string want = describe(*live);

    auto copy = QVTakeFolder::create();
    ASSERT_TRUE(copy);
    for (const char* name : {QVTakeFolder::kAudioName, QVTakeFolder::kJournalName}) {
        const int fd = ::open((copy->path() + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const auto bytes = readFile(live->takePath() + name);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    QVTakeRecovery r = QVBlockBuffer::recoverTake(std::move(copy));
    ASSERT_TRUE(r.buffer) << r.why;
    EXPECT_FALSE(r.journalDamaged);
    EXPECT_EQ(describe(*r.buffer), want);
    EXPECT_EQ(readAll(*r.buffer), readAll(*live));
}

// A damaged journal is replayed up to its last good record: the result equals the live
// buffer after the steps those records hold. The scenario ends in three plain appends (no
// merge pass among them), so the last three records are those writes.
TEST_F(TakeRecovery, DamagedJournalReplaysUpToTheLastGoodRecord)
{
    const auto work = [](QVBlockBuffer& b) {
        b.setWaypoint();
        appendChunks(b, 21, 1);  // one merge pass
        b.cutoffBufferAfterPosition(4096 * 15);
        b.setWaypoint();
        appendChunks(b, 3, 40);
    };
    // The live state after all but the last `dropped` appends.
    const auto expected = [&](int dropped) {
        auto b = QVBlockBuffer::create();
        b->setWaypoint();
        appendChunks(*b, 21, 1);
        b->cutoffBufferAfterPosition(4096 * 15);
        b->setWaypoint();
        appendChunks(*b, 3 - dropped, 40);
        return describe(*b);
    };
    struct Damage {
        const char* name;
        int dropped;  // appends lost
        std::function<void(std::vector<unsigned char>&, const std::vector<size_t>&)> apply;
    };
    const std::vector<Damage> damages{
        {"torn last record", 1, [](auto& j, const auto& off) { j.resize(off.back() + 5); }},
        {"last record cut before its checksum", 1, [](auto& j, const auto&) { j.resize(j.size() - 1); }},
        {"bit flipped in the last record", 1, [](auto& j, const auto& off) { j[off.back() + 9] ^= 0x10; }},
        {"bit flipped two records before the end", 3 - 1, [](auto& j, const auto& off) { j[off[off.size() - 2] + 20] ^= 1; }},
        {"garbage after the last record", 0, [](auto& j, const auto&) { j.insert(j.end(), {0xFF, 0x00, 0x12}); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const Crashed crashed = recordAndCrash(work);
        const std::string journalPath = crashed.path + QVTakeFolder::kJournalName;
        auto bytes = readFile(journalPath);
        const auto offsets = recordOffsets(bytes);
        d.apply(bytes, offsets);
        writeFile(journalPath, bytes);

        QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
        ASSERT_TRUE(r.buffer) << r.why;
        EXPECT_TRUE(r.journalDamaged);
        EXPECT_FALSE(r.audioShort);
        EXPECT_EQ(r.recordsReplayed, offsets.size() - static_cast<size_t>(d.dropped));
        EXPECT_EQ(describe(*r.buffer), expected(d.dropped));

        // The damaged end is kept aside, and new records follow the good ones.
        bool keptAside = false;
        for (const auto& name : entries(crashed.path))
            keptAside = keptAside || name.rfind("journal-damaged-", 0) == 0;
        EXPECT_TRUE(keptAside);
        appendChunks(*r.buffer, 1, 90);
        r.buffer->syncTake();
        EXPECT_EQ(recordOffsets(readFile(journalPath)).size(), r.recordsReplayed + 1);
    }
}

// An audio file shorter than the journal says keeps the whole frames that are there.
TEST_F(TakeRecovery, ShortAudioFileKeepsWhatIsThere)
{
    const int chunks = 10;
    for (const uint64_t cutBy : {uint64_t{3}, uint64_t{kChunk + 4096 * 3 + 5}, uint64_t{kChunk * 4}}) {
        SCOPED_TRACE("audio cut by " + std::to_string(cutBy) + " bytes");
        const Crashed crashed = recordAndCrash([&](QVBlockBuffer& b) { appendChunks(b, chunks, 1); });
        const std::string audio = crashed.path + QVTakeFolder::kAudioName;
        const uint64_t kept = uint64_t{chunks} * kChunk - cutBy;
        ASSERT_EQ(::truncate(audio.c_str(), static_cast<off_t>(kept)), 0);

        QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
        ASSERT_TRUE(r.buffer) << r.why;
        EXPECT_TRUE(r.audioShort);
        EXPECT_FALSE(r.journalDamaged);
        const uint64_t frames = kept / 8 * 8;
        EXPECT_EQ(r.buffer->counters().bufferFillSize, frames);
        std::vector<uint8_t> want;
        for (int i = 0; i < chunks; ++i) {
            const auto c = chunk(1 + i);
            want.insert(want.end(), c.begin(), c.end());
        }
        want.resize(frames);
        EXPECT_EQ(readAll(*r.buffer), want);

        // Recording goes on after what is kept, and a second recovery agrees.
        appendChunks(*r.buffer, 1, 77);
        r.buffer->syncTake();
        EXPECT_EQ(recordOffsets(readFile(crashed.path + QVTakeFolder::kJournalName)).size(), r.recordsReplayed + 1);
    }
}

// A folder whose owner still runs is never claimed; once the owner dies, it is.
TEST_F(TakeRecovery, FolderOfALiveProcessIsNotClaimed)
{
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        auto b = QVBlockBuffer::createTake();
        appendChunks(*b, 3, 1);
        b->syncTake();
        writePipe(ready[1], b->takePath());
        ::close(ready[1]);
        char c;
        (void)::read(go[0], &c, 1);  // until the parent has looked
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(ready[1]);
    ::close(go[0]);
    const std::string path = readPipe(ready[0]);
    ::close(ready[0]);
    ASSERT_FALSE(path.empty());
    const auto before = entries(path);
    EXPECT_TRUE(QVTakeFolder::claimUnowned().empty());
    EXPECT_EQ(entries(path), before) << "the scan touched a live take";

    ::close(go[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto claimed = QVTakeFolder::claimUnowned();
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0]->path(), path);
    // While this process holds it, a second scan does not see it either.
    EXPECT_TRUE(QVTakeFolder::claimUnowned().empty());
    claimed.clear();  // unlocked, kept
    EXPECT_EQ(entries(path), before);
}

// Two takes crashed at once are both offered, oldest first, and both recover.
TEST_F(TakeRecovery, TwoCrashedTakesRecoverTogether)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto a = QVBlockBuffer::createTake();
        auto b = QVBlockBuffer::createTake();
        appendChunks(*a, 25, 1);
        appendChunks(*b, 5, 300);
        b->setWaypoint();
        b->cutoffBufferBeforePosition(4096);
        a->syncTake();
        writePipe(fds[1], a->takePath() + "\n" + describe(*a) + "\x1e" + b->takePath() + "\n" + describe(*b) + "\x1e");
        ::close(fds[1]);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(fds[1]);
    const std::string all = readPipe(fds[0]);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    std::vector<std::pair<std::string, std::string>> takes;  // path, state
    for (size_t pos = 0; pos < all.size();) {
        const size_t nl = all.find('\n', pos), end = all.find('\x1e', pos);
        ASSERT_NE(end, std::string::npos);
        takes.emplace_back(all.substr(pos, nl - pos), all.substr(nl + 1, end - nl - 1));
        pos = end + 1;
    }
    ASSERT_EQ(takes.size(), 2u);

    auto claimed = QVTakeFolder::claimUnowned();
    ASSERT_EQ(claimed.size(), 2u);
    EXPECT_LE(claimed[0]->startedAt(), claimed[1]->startedAt());
    for (auto& folder : claimed) {
        const std::string path = folder->path();
        QVTakeRecovery r = QVBlockBuffer::recoverTake(std::move(folder));
        ASSERT_TRUE(r.buffer) << r.why;
        const auto& take = takes[0].first == path ? takes[0] : takes[1];
        ASSERT_EQ(take.first, path);
        EXPECT_EQ(describe(*r.buffer), take.second);
    }
}

// A normal end leaves nothing behind; a take folder that cannot be made still records.
TEST_F(TakeRecovery, NormalEndRemovesTheFolderAndNoFolderStillRecords)
{
    {
        auto b = QVBlockBuffer::createTake();
        ASSERT_TRUE(b->tookFolder());
        struct stat st;
        ASSERT_EQ(::stat(b->takePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        appendChunks(*b, 3, 1);
    }
    EXPECT_TRUE(entries(QVTakeFolder::takesDirectory()).empty());

    ::setenv("XDG_STATE_HOME", "/proc/self/no-such-place", 1);
    auto b = QVBlockBuffer::createTake();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->tookFolder());
    appendChunks(*b, 2, 5);
    EXPECT_EQ(readAll(*b).size(), 2 * kChunk);
}

// A run that died while it set its take up left an empty take: it recovers empty and records on.
TEST_F(TakeRecovery, TakeThatDiedWhileItWasMadeRecoversEmpty)
{
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases{
        {"header torn", [](const std::string& p) { ASSERT_EQ(::truncate((p + QVTakeFolder::kJournalName).c_str(), 3), 0); }},
        {"no journal", [](const std::string& p) { ASSERT_EQ(::unlink((p + QVTakeFolder::kJournalName).c_str()), 0); }},
        {"no audio, no journal",
         [](const std::string& p) {
             ASSERT_EQ(::unlink((p + QVTakeFolder::kJournalName).c_str()), 0);
             ASSERT_EQ(::unlink((p + QVTakeFolder::kAudioName).c_str()), 0);
         }},
        // The info file's contents did not reach the disk: the folder's time stands in.
        {"info empty", [](const std::string& p) { ASSERT_EQ(::truncate((p + "info").c_str(), 0), 0); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        const Crashed crashed = recordAndCrash([](QVBlockBuffer&) {});
        damage(crashed.path);
        QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
        ASSERT_TRUE(r.buffer) << r.why;
        EXPECT_GT(r.startedAt, std::time(nullptr) - 600);
        EXPECT_EQ(r.recordsReplayed, 0u);
        EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), 0u);
        appendChunks(*r.buffer, 1, 3);
        r.buffer->syncTake();
        EXPECT_EQ(recordOffsets(readFile(crashed.path + QVTakeFolder::kJournalName)).size(), 1u);
    }
}

// A folder without readable journal is refused and left as it was.
TEST_F(TakeRecovery, UnreadableFolderIsLeftAlone)
{
    const Crashed crashed = recordAndCrash([](QVBlockBuffer& b) { appendChunks(b, 2, 1); });
    const std::string journal = crashed.path + QVTakeFolder::kJournalName;
    auto bytes = readFile(journal);
    bytes[0] ^= 0xFF;
    writeFile(journal, bytes);
    const auto before = entries(crashed.path);
    QVTakeRecovery r = QVBlockBuffer::recoverTake(claimOne(crashed.path));
    EXPECT_FALSE(r.buffer);
    EXPECT_FALSE(r.why.empty());
    EXPECT_EQ(entries(crashed.path), before);
    EXPECT_EQ(readFile(journal), bytes);
}

}  // namespace
