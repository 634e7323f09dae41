// Creating a buffer when memory or threads run out: create answers empty, never throws, and
// leaves no descriptor open and no file behind.

#include "storage/QVAudioBuffer.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVDiskAudioBuffer.h"
#include "storage/QVTakeRecoveryPolicy.h"
#include "support/AlertCapture.h"
#include "support/FaultInjection.h"
#include "support/TempDirOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the names in the order readdir returns them, so a caller that compares two listings must
// sort them first. A folder that cannot be opened gives an empty list, the same answer as a folder
// with nothing in it.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Listing /proc/self/fd opens a descriptor of its own, which is counted too. Each count holds that
// same extra one, so two counts can be compared with each other, but neither is the exact number.
size_t openDescriptors()
{
    return entries("/proc/self/fd").size();
}

class BufferCreateFailure : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/quon-createfail-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        tmp = dir;
        env.emplace(tmp);
    }
    void TearDown() override
    {
        // The override ends while its folder still exists; only then is the folder removed.
        env.reset();
        std::system(("rm -rf '" + tmp + "'").c_str());
    }

    // Fails each allocation of create in turn (the first, then the second, ...) until a create
    // needs no more than were allowed. Every create that met a failure must answer empty, and
    // the one that met none must work. `check` sees each result.
    template <typename Create>
    void failEachAllocation(Create create, const std::function<void(bool failed)>& check)
    {
        // If create makes three allocations, rounds 0, 1 and 2 each meet a failure and round 3
        // succeeds. The limit of 500 keeps a create that never succeeds from looping for ever.
        bool madeOne = false;
        long allowed = 0;
        for (; allowed < 500 && !madeOne; ++allowed) {
            fault::failAllocationAfter(allowed);
            bool threw = false;
            // Declared outside the try, so after a throw it is still the empty pointer and the
            // checks below can run on it.
            decltype(create()) buffer;
            try {
                buffer = create();
            } catch (...) {
                threw = true;
            }
            // Failing has to stop before the checks, since gtest and the message strings may
            // allocate too. The count returned tells whether this round met a failure at all.
            const long failed = fault::stopFailingAllocations();
            EXPECT_FALSE(threw) << "allocation " << allowed;
            if (failed > 0) {
                EXPECT_EQ(buffer, nullptr) << "allocation " << allowed;
            } else {
                EXPECT_NE(buffer, nullptr);
                madeOne = true;
            }
            // Released before the check runs, so that the round that succeeds is also held to
            // leaving no descriptor and no file.
            buffer.reset();
            check(failed > 0);
        }
        EXPECT_TRUE(madeOne);
        // The loop adds one more after the round that succeeds: a create with no allocations
        // succeeds in round 0 and leaves 1 here, so anything above 1 means at least one failure
        // was really tried.
        EXPECT_GT(allowed, 1) << "create allocated nothing";
    }

    std::string tmp;
    std::optional<TempDirOverride> env;
};

TEST_F(BufferCreateFailure, BlockBufferIsEmptyWhenAnAllocationFails)
{
    // Taken before the first create, as the level that every round has to return to.
    const size_t fds = openDescriptors();
    failEachAllocation([] { return QVBlockBuffer::create(); }, [&](bool) {
        EXPECT_EQ(openDescriptors(), fds);
        EXPECT_TRUE(entries(tmp).empty());
    });
    // After all those failures an ordinary create must still give a working buffer: one stereo
    // frame, 8 bytes, goes in and comes back.
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const float frame[2] = {0.25f, -0.5f};
    buffer->writeData(frame, 0, sizeof frame);
    float back[2] = {};
    EXPECT_EQ(buffer->readDataInto(back, sizeof back, 0).bytes, sizeof back);
    EXPECT_EQ(back[1], -0.5f);
}

TEST_F(BufferCreateFailure, MemoryBufferIsEmptyWhenAnAllocationFails)
{
    failEachAllocation([] { return QVAudioBuffer::create(); }, [](bool) {});
}

TEST_F(BufferCreateFailure, DiskBufferIsEmptyWhenAnAllocationFails)
{
    AlertCapture alerts;
    const size_t fds = openDescriptors();
    failEachAllocation([] { return QVDiskAudioBuffer::create(); }, [&](bool) {
        EXPECT_EQ(openDescriptors(), fds);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(entries(tmp).empty()) << entries(tmp).front();
    });
}

TEST_F(BufferCreateFailure, DiskBufferIsEmptyWhenItsRefillThreadCannotStart)
{
    AlertCapture alerts;
    {
        // The scope ends the refusal before the last create below, which then has to succeed; that
        // shows the refused thread was what made this one fail.
        fault::RefuseThreads refuse;
        EXPECT_EQ(QVDiskAudioBuffer::create(), nullptr);
    }
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_NE(QVDiskAudioBuffer::create(), nullptr);
}

// A take that cannot be had for want of memory or a thread falls back to a plain buffer (or
// none, when that fails too); either way nothing is left in the takes directory and no
// descriptor stays open.
TEST_F(BufferCreateFailure, TakeFallsBackAndLeavesNothingWhenAnAllocationOrItsThreadFails)
{
    ::setenv("XDG_STATE_HOME", (tmp + "/state").c_str(), 1);
    // Asked for only after XDG_STATE_HOME is set, so that the path lies under the test's own
    // folder.
    const std::string takes = QVTakeFolder::takesDirectory();
    ASSERT_FALSE(takes.empty());
    const size_t fds = openDescriptors();
    bool madeOne = false;
    for (long allowed = 0; allowed < 500 && !madeOne; ++allowed) {
        fault::failAllocationAfter(allowed);
        bool threw = false;
        std::shared_ptr<QVBlockBuffer> buffer;
        try {
            buffer = QVBlockBuffer::createTake();
        } catch (...) {
            threw = true;
        }
        const long failed = fault::stopFailingAllocations();
        EXPECT_FALSE(threw) << "allocation " << allowed;
        if (failed == 0) {
            ASSERT_TRUE(buffer);
            EXPECT_TRUE(buffer->tookFolder());
            // Only a round without any failure ends the loop. A failed round may give a plain
            // buffer or none, and both are accepted.
            madeOne = true;
        } else if (buffer) {
            EXPECT_FALSE(buffer->tookFolder()) << "allocation " << allowed;
        }
        buffer.reset();
        EXPECT_EQ(openDescriptors(), fds) << "allocation " << allowed;
        EXPECT_TRUE(entries(takes).empty()) << "allocation " << allowed;
    }
    EXPECT_TRUE(madeOne);
    {
        fault::RefuseThreads refuse;
        auto buffer = QVBlockBuffer::createTake();
        ASSERT_TRUE(buffer);
        EXPECT_FALSE(buffer->tookFolder());
        // Checked while the plain buffer is still alive, so the empty folder is not owed to its
        // destructor.
        EXPECT_TRUE(entries(takes).empty());
    }
    ::unsetenv("XDG_STATE_HOME");
}

// A recovery that runs out of memory gives nothing back and leaves the folder as it was, so
// that the take can be offered again.
TEST_F(BufferCreateFailure, RecoveryThatFailsLeavesTheFolderAsItWas)
{
    ::setenv("XDG_STATE_HOME", (tmp + "/state").c_str(), 1);
    // The child makes the take and is killed with SIGKILL, so no destructor runs and the folder
    // stays behind as after a crash.
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto b = QVBlockBuffer::createTake();
        // 8192 floats are 4096 stereo frames or 32768 bytes, so chunk 2 starts at byte 65536 and
        // the 30 chunks make 122880 frames.
        std::vector<float> chunk(8192, 0.5f);
        for (int i = 0; i < 30; ++i)
            b->writeData(chunk.data(), i * chunk.size() * 4, static_cast<uint32_t>(chunk.size() * 4));
        b->setWaypoint();
        b->syncTake();
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::waitpid(pid, nullptr, 0);
    // Claimed here just to learn the path. Clearing the list below gives the claim up, or the
    // first round could not claim the take again.
    auto folders = QVTakeFolder::claimUnowned();
    ASSERT_EQ(folders.size(), 1u);
    const std::string path = folders[0]->path();
    folders.clear();
    {
        // A torn tail, so that the recovery also keeps it aside and cuts the journal back.
        FILE* j = std::fopen((path + QVTakeFolder::kJournalName).c_str(), "ab");
        std::fputs("torn", j);
        std::fclose(j);
    }
    // Notes each file as its name and length, such as "name 4", in sorted order. It shows files
    // added, removed or resized, but not bytes changed in place.
    const auto snapshot = [&] {
        std::vector<std::string> files = entries(path);
        for (auto& name : files) {
            FILE* f = std::fopen((path + name).c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            name += ' ';
            name += std::to_string(std::ftell(f));
            std::fclose(f);
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    // Taken after the torn tail was added, so a failed recovery must leave those four bytes in
    // place as well.
    const auto before = snapshot();
    bool recovered = false;
    for (long allowed = 0; allowed < 500 && !recovered; ++allowed) {
        // Claiming comes before the failures are switched on, so only recoverTake is tested.
        // Finding exactly one take also shows that the round before let go of it.
        auto claimed = QVTakeFolder::claimUnowned();
        ASSERT_EQ(claimed.size(), 1u);
        fault::failAllocationAfter(allowed);
        bool threw = false;
        QVTakeRecovery r;
        try {
            r = QVBlockBuffer::recoverTake(std::move(claimed[0]));
        } catch (...) {
            threw = true;
        }
        const long failed = fault::stopFailingAllocations();
        EXPECT_FALSE(threw) << "allocation " << allowed;
        if (failed == 0) {
            ASSERT_TRUE(r.buffer);
            EXPECT_TRUE(r.journalDamaged);
            EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), 30u * 4096);
            recovered = true;
            // Letting go of the recovered buffer must take the folder with it, as the next check
            // expects.
            r.buffer.reset();
            EXPECT_TRUE(entries(QVTakeFolder::takesDirectory()).empty());
        } else {
            EXPECT_FALSE(r.buffer) << "allocation " << allowed;
            // Drops whatever the failed result still holds before the files are compared and the
            // next round claims the folder.
            r = QVTakeRecovery{};
            EXPECT_EQ(snapshot(), before) << "allocation " << allowed;
        }
    }
    EXPECT_TRUE(recovered);
    ::unsetenv("XDG_STATE_HOME");
}

// Recover of a good take short of memory or of a thread: the take opens as its journal says,
// or it waits for the next start with every file as it was. It never falls back to its audio
// file (whose frames are not the take's here: it was cut), and nothing is removed.
TEST_F(BufferCreateFailure, RecoverShortOfMemoryOrAThreadKeepsTheTakeForLater)
{
    ::setenv("XDG_STATE_HOME", (tmp + "/state").c_str(), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto b = QVBlockBuffer::createTake();
        std::vector<float> chunk(8192, 0.25f);
        for (int i = 0; i < 30; ++i)
            b->writeData(chunk.data(), i * chunk.size() * 4, static_cast<uint32_t>(chunk.size() * 4));
        b->setWaypoint();
        // Keeps 61440 of the 122880 frames written, so the frame count checked later shows whether
        // the cut was replayed.
        b->cutoffBufferAfterPosition(15 * 4096);
        b->syncTake();
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::waitpid(pid, nullptr, 0);
    const std::string takes = QVTakeFolder::takesDirectory();
    // Walks every folder under the takes directory, so a take that was removed or renamed shows up
    // as well as a changed file length.
    const auto snapshot = [&] {
        std::vector<std::string> files;
        for (const std::string& folder : entries(takes))
            for (const std::string& name : entries(takes + folder)) {
                FILE* f = std::fopen((takes + folder + "/" + name).c_str(), "rb");
                std::fseek(f, 0, SEEK_END);
                files.push_back(folder + "/" + name + " " + std::to_string(std::ftell(f)));
                std::fclose(f);
            }
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = snapshot();
    ASSERT_EQ(entries(takes).size(), 1u);

    // A lambda that returns a value cannot use ASSERT, so the count is only expected and an empty
    // list is handled on its own instead of being indexed.
    const auto recoverOnce = [&](const std::function<QVTakeRecoveryPolicy::Recovered(std::unique_ptr<QVTakeFolder>)>& recover) {
        auto claimed = QVTakeRecoveryPolicy::claimTakesToOffer();
        EXPECT_EQ(claimed.size(), 1u);
        return claimed.empty() ? QVTakeRecoveryPolicy::Recovered{} : recover(std::move(claimed[0]));
    };
    {
        const auto r = recoverOnce([](std::unique_ptr<QVTakeFolder> f) {
            // Refusal starts after the claim and ends when this lambda returns, so it covers the
            // recovery alone.
            fault::RefuseThreads refuse;
            return QVTakeRecoveryPolicy::recover(std::move(f));
        });
        EXPECT_EQ(r.outcome, QVTakeRecoveryPolicy::Outcome::Unrecoverable) << r.why;
        EXPECT_EQ(snapshot(), before) << "without a thread";
    }
    bool recovered = false;
    for (long allowed = 0; allowed < 500 && !recovered; ++allowed) {
        long failed = 0;
        auto r = recoverOnce([&](std::unique_ptr<QVTakeFolder> f) {
            // The limit is set and lifted around recover alone, so neither the claim nor the
            // checks use up the allowance.
            fault::failAllocationAfter(allowed);
            auto result = QVTakeRecoveryPolicy::recover(std::move(f));
            failed = fault::stopFailingAllocations();
            return result;
        });
        ASSERT_NE(r.outcome, QVTakeRecoveryPolicy::Outcome::FromAudioFile) << "allocation " << allowed << ": " << r.why;
        if (failed == 0) {
            ASSERT_EQ(r.outcome, QVTakeRecoveryPolicy::Outcome::Replayed) << r.why;
            EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), 15u * 4096);
            recovered = true;
        } else if (r.outcome == QVTakeRecoveryPolicy::Outcome::Unrecoverable) {
            EXPECT_EQ(snapshot(), before) << "allocation " << allowed;
        } else {
            // A failed allocation may also be survived, but then the take must be complete. The
            // loop goes on until a round meets no failure.
            ASSERT_EQ(r.outcome, QVTakeRecoveryPolicy::Outcome::Replayed) << "allocation " << allowed;
            EXPECT_EQ(r.buffer->bufferFillSizeInFrames(), 15u * 4096) << "allocation " << allowed;
            r.buffer->releaseTakeFolder();  // and the next round starts from the same folder
        }
    }
    EXPECT_TRUE(recovered);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
