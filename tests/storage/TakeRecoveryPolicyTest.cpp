// What Recover makes of a take a crashed run left behind (storage/QVTakeRecoveryPolicy): a
// child records into a take and dies (SIGKILL); the folder is then damaged as a crash or a
// disk can damage it, claimed as a start claims it, and recovered. For each kind of folder:
// what opens, with which audio, and what stays on the disk.

#include "storage/QVTakeRecoveryPolicy.h"
#include "storage/QVTakeJournal.h"
#include "tests/storage/TakeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace takes;
using Policy = QVTakeRecoveryPolicy;
using Outcome = Policy::Outcome;

using TakeRecoveryPolicy = TakeStateTest;

// Every file of the folder with its contents.
std::map<std::string, std::vector<unsigned char>> snapshot(const std::string& dir)
{
    std::map<std::string, std::vector<unsigned char>> files;
    for (const std::string& name : entries(dir)) {
        struct stat st;
        if (::lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[name] = readFile(dir + name);
        else
            files[name] = {};
    }
    return files;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string journalOf(const std::string& dir)
{
    return dir + QVTakeFolder::kJournalName;
}

std::string audioOf(const std::string& dir)
{
    return dir + QVTakeFolder::kAudioName;
}

// The take the cases record: a saved state, six chunks, then one overwritten in its middle,
// so that the take's order differs from the audio file's.
void recordWithOverwrite(QVBlockBuffer& b)
{
    b.setWaypoint();
    appendChunks(b, 6, 1);
    b.writeData(chunk(100).data(), 2 * kChunk + 1000, kChunk);
}

// The folder's audio file as whole frames, in file order.
std::vector<uint8_t> wholeFramesOf(const std::string& audioPath)
{
    std::vector<unsigned char> bytes = readFile(audioPath);
    bytes.resize(bytes.size() / 8 * 8);
    return {bytes.begin(), bytes.end()};
}

// What the take holds, and the audio it must open with.
enum class Audio {
    Reference,  // the reference steps on a plain buffer
    AudioFile,  // every whole frame of the audio file as found, in file order
    None,
};

struct Case {
    const char* name;
    std::function<void(QVBlockBuffer&)> work;
    std::function<void(const std::string&)> damage;  // on the folder after the crash
    Outcome outcome;
    Audio audio;
    std::function<void(QVBlockBuffer&)> reference = nullptr;  // for Audio::Reference; else work
    bool undoBringsBack = false;  // opens empty; its undo gives the reference
};

TEST_F(TakeRecoveryPolicy, EachKindOfFolderOpensWhatItHoldsAndKeepsItsFiles)
{
    const auto none = [](const std::string&) {};
    const auto flipInFirstRecord = [](const std::string& p) {
        auto bytes = readFile(journalOf(p));
        ASSERT_GT(bytes.size(), sizeof QVTakeJournal::kMagic + 8);
        bytes[sizeof QVTakeJournal::kMagic + 5] ^= 0x20;
        writeFile(journalOf(p), bytes);
    };
    const std::vector<Case> cases{
        {"clean journal", recordWithOverwrite, none, Outcome::Replayed, Audio::Reference},
        {"damaged first record", recordWithOverwrite, flipInFirstRecord, Outcome::FromAudioFile, Audio::AudioFile},
        {"torn tail", [](QVBlockBuffer& b) { appendChunks(b, 6, 1); },
         [](const std::string& p) {
             auto bytes = readFile(journalOf(p));
             bytes.resize(bytes.size() - 5);  // into the last record
             writeFile(journalOf(p), bytes);
         },
         Outcome::Replayed, Audio::Reference, [](QVBlockBuffer& b) { appendChunks(b, 5, 1); }},
        {"journal missing", recordWithOverwrite,
         [](const std::string& p) { ASSERT_EQ(::unlink(journalOf(p).c_str()), 0); }, Outcome::FromAudioFile,
         Audio::AudioFile},
        // A crash before the journal's first sync after the audio's writes.
        {"journal without records", recordWithOverwrite,
         [](const std::string& p) { ASSERT_EQ(::truncate(journalOf(p).c_str(), sizeof QVTakeJournal::kMagic), 0); },
         Outcome::FromAudioFile, Audio::AudioFile},
        {"journal of another kind", recordWithOverwrite,
         [](const std::string& p) {
             auto bytes = readFile(journalOf(p));
             bytes[0] ^= 0xFF;
             writeFile(journalOf(p), bytes);
         },
         Outcome::FromAudioFile, Audio::AudioFile},
        {"audio file empty (a window that never got audio)", [](QVBlockBuffer&) {}, none, Outcome::Empty, Audio::None},
        {"no audio file", recordWithOverwrite, [](const std::string& p) { ASSERT_EQ(::unlink(audioOf(p).c_str()), 0); },
         Outcome::Empty, Audio::None},
        {"cut to nothing, undoable",
         [](QVBlockBuffer& b) {
             b.setWaypoint();
             appendChunks(b, 4, 1);
             b.setWaypoint();
             b.cutoffBufferAfterPosition(0);
         },
         none, Outcome::Replayed, Audio::Reference,
         [](QVBlockBuffer& b) {
             b.setWaypoint();
             appendChunks(b, 4, 1);
         },
         true},
        // Undone to nothing: the window could offer only a redo, which it cannot; the audio
        // file then stands in.
        {"undone to nothing",
         [](QVBlockBuffer& b) {
             b.setWaypoint();
             appendChunks(b, 4, 1);
             b.undo();
         },
         none, Outcome::FromAudioFile, Audio::AudioFile},
        {"audio file unreadable, journal clean", recordWithOverwrite,
         [](const std::string& p) {
             ASSERT_EQ(::unlink(audioOf(p).c_str()), 0);
             ASSERT_EQ(::mkdir(audioOf(p).c_str(), 0700), 0);
         },
         Outcome::Unrecoverable, Audio::None},
        {"audio file of less than a frame, journal damaged", recordWithOverwrite,
         [&](const std::string& p) {
             flipInFirstRecord(p);
             ASSERT_EQ(::truncate(audioOf(p).c_str(), 5), 0);
         },
         Outcome::Unrecoverable, Audio::None},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Crashed crashed = recordAndCrash(c.work);
        ASSERT_FALSE(crashed.path.empty());
        const std::string& dir = crashed.path;
        c.damage(dir);
        const auto before = snapshot(dir);
        const std::vector<uint8_t> audioFile = c.audio == Audio::AudioFile ? wholeFramesOf(audioOf(dir)) : std::vector<uint8_t>{};

        // A start offers every take that holds audio bytes and removes the others.
        std::vector<std::unique_ptr<QVTakeFolder>> offered = Policy::claimTakesToOffer();
        if (c.outcome == Outcome::Empty) {
            EXPECT_TRUE(offered.empty());
            EXPECT_FALSE(exists(dir)) << "a take without audio bytes stays";
            continue;
        }
        ASSERT_EQ(offered.size(), 1u);
        ASSERT_EQ(offered[0]->path(), dir);

        Policy::Recovered r = Policy::recover(std::move(offered[0]));
        EXPECT_EQ(r.path, dir);
        EXPECT_GT(r.startedAt, 0);
        ASSERT_EQ(r.outcome, c.outcome) << r.why;

        if (c.outcome == Outcome::Unrecoverable) {
            EXPECT_FALSE(r.buffer);
            EXPECT_FALSE(r.why.empty());
            EXPECT_EQ(snapshot(dir), before) << "an unrecoverable take's files changed";
            EXPECT_TRUE(claimOne(dir)) << "the folder is not offered again";
            std::filesystem::remove_all(dir);
            continue;
        }

        ASSERT_TRUE(r.buffer);
        EXPECT_EQ(r.buffer->takePath(), dir);
        std::vector<uint8_t> want = audioFile;
        if (c.audio == Audio::Reference) {
            auto reference = QVBlockBuffer::create();
            (c.reference ? c.reference : c.work)(*reference);
            want = readAll(*reference);
        }
        ASSERT_FALSE(want.empty());
        if (c.undoBringsBack) {
            EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), 0u);
            EXPECT_TRUE(Policy::offersUndo(*r.buffer));
            r.buffer->undo();
        }
        EXPECT_EQ(readAll(*r.buffer), want);
        EXPECT_EQ(r.buffer->bufferFillSizeInFrames() * 8, want.size());
        // The audio file is the crashed run's, untouched.
        EXPECT_EQ(readFile(audioOf(dir)), before.at(QVTakeFolder::kAudioName));

        if (c.outcome == Outcome::FromAudioFile) {
            EXPECT_FALSE(r.why.empty());
            // One plain take: nothing to undo, one block.
            EXPECT_FALSE(Policy::offersUndo(*r.buffer));
            EXPECT_EQ(r.buffer->blocklist().size(), 1u);
            // The journal as found is kept aside, byte for byte.
            if (before.count(QVTakeFolder::kJournalName) && !before.at(QVTakeFolder::kJournalName).empty()) {
                bool kept = false;
                for (const std::string& name : entries(dir))
                    kept = kept || (name.rfind("journal-damaged-", 0) == 0 &&
                                    readFile(dir + name) == before.at(QVTakeFolder::kJournalName));
                EXPECT_TRUE(kept) << "the old journal is not kept aside";
            }
        }

        // The recovered take journals on: a second crash recovers it with what came since.
        appendChunks(*r.buffer, 1, 300);
        const std::vector<uint8_t> afterAppend = readAll(*r.buffer);
        r.buffer->syncTake();
        r.buffer->releaseTakeFolder();  // as a crash leaves it
        r.buffer.reset();
        ASSERT_TRUE(exists(dir));
        Policy::Recovered again = Policy::recover(claimOne(dir));
        ASSERT_EQ(again.outcome, Outcome::Replayed) << again.why;
        EXPECT_EQ(readAll(*again.buffer), afterAppend);

        // Closing the take's window removes its folder.
        again.buffer.reset();
        EXPECT_FALSE(exists(dir)) << "the folder outlived its window";
    }
}

// An audio file larger than one write record holds (a long take) opens whole, as one block.
// The file is sparse: nothing of it is read but its first and last frames.
TEST_F(TakeRecoveryPolicy, LongAudioFileOpensWholeInOneBlock)
{
    const Crashed crashed = recordAndCrash([](QVBlockBuffer& b) { appendChunks(b, 1, 1); });
    const std::string& dir = crashed.path;
    const uint64_t bytes = Policy::kAudioFileChunk + 3 * 8;
    ASSERT_EQ(::truncate(audioOf(dir).c_str(), static_cast<off_t>(bytes + 3)), 0);  // and a partial frame
    ASSERT_EQ(::unlink(journalOf(dir).c_str()), 0);

    Policy::Recovered r = Policy::recover(claimOne(dir));
    ASSERT_EQ(r.outcome, Outcome::FromAudioFile) << r.why;
    EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), bytes / 8);
    const std::vector<QVBlock> list = r.buffer->blocklist();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].linear_addr_start, 0u);
    EXPECT_EQ(list[0].file_offset_start, 0u);
    EXPECT_EQ(list[0].size, bytes);
    std::vector<uint8_t> first(kChunk);
    ASSERT_EQ(r.buffer->readDataInto(first.data(), kChunk, 0).bytes, kChunk);
    EXPECT_EQ(first, chunk(1));
    // Its journal holds records the replay takes: a second recovery agrees.
    r.buffer->releaseTakeFolder();
    r.buffer.reset();
    Policy::Recovered again = Policy::recover(claimOne(dir));
    ASSERT_EQ(again.outcome, Outcome::Replayed) << again.why;
    EXPECT_EQ(again.buffer->blocklist(), list);
}

// Later keeps every file and unclaims the folder; Discard deletes it.
TEST_F(TakeRecoveryPolicy, LaterKeepsAndDiscardDeletes)
{
    const Crashed crashed = recordAndCrash([](QVBlockBuffer& b) { appendChunks(b, 2, 1); });
    const auto before = snapshot(crashed.path);
    auto offered = Policy::claimTakesToOffer();
    ASSERT_EQ(offered.size(), 1u);
    Policy::keep(std::move(offered[0]));
    EXPECT_EQ(snapshot(crashed.path), before);
    offered = Policy::claimTakesToOffer();
    ASSERT_EQ(offered.size(), 1u) << "a take kept for later is not offered again";
    Policy::discard(std::move(offered[0]));
    EXPECT_FALSE(exists(crashed.path));
    EXPECT_TRUE(Policy::claimTakesToOffer().empty());
}

// A full disk under the take: the audio file's take cannot be written down, so nothing opens
// and the folder stays as it was (no half-written file left in it); once there is room, the
// same take opens from its audio file. Needs root for the tmpfs.
TEST_F(TakeRecoveryPolicy, FullDiskKeepsTheTakeAsItWasUntilThereIsRoom)
{
    const std::string mountPoint = state_ + "/state";
    std::filesystem::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs (needs root): " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    const Crashed crashed = recordAndCrash([](QVBlockBuffer& b) { appendChunks(b, 4, 1); });
    const std::string& dir = crashed.path;
    ASSERT_FALSE(dir.empty());
    auto journal = readFile(journalOf(dir));
    journal[sizeof QVTakeJournal::kMagic + 5] ^= 0x20;  // the first record
    writeFile(journalOf(dir), journal);
    const std::vector<uint8_t> audio = wholeFramesOf(audioOf(dir));

    // Everything that is left of the disk goes to a filler.
    const std::string filler = mountPoint + "/filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    const auto before = snapshot(dir);
    Policy::Recovered full = Policy::recover(claimOne(dir));
    EXPECT_EQ(full.outcome, Outcome::Unrecoverable);
    EXPECT_FALSE(full.buffer);
    EXPECT_NE(full.why.find(std::strerror(ENOSPC)), std::string::npos) << full.why;
    EXPECT_EQ(snapshot(dir), before);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    Policy::Recovered roomy = Policy::recover(claimOne(dir));
    ASSERT_EQ(roomy.outcome, Outcome::FromAudioFile) << roomy.why;
    EXPECT_EQ(readAll(*roomy.buffer), audio);
}

}  // namespace
