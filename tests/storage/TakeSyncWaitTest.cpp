// No edit of a take waits for a long write-back of its audio (a load's): while the journal's
// thread is inside that write-back, every edit, the pause's sync and the buffer's destruction
// return before it ends, and the edit's record reaches the journal right after it.
//
// fdatasync is interposed: while the gate is closed, a call on the take's audio file from any
// thread but the test's own waits until it opens, so the journal's thread stays inside its
// write-back for as long as the test wants. A command that waited for the write-back would return only once the watchdog
// opened the gate.
#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dlfcn.h>

namespace gate {
std::mutex lock;
std::condition_variable changed;
bool closed = false;
int waiting = 0;
std::thread::id owner;
ino_t audio = 0;  // the inode of the file whose write-back waits
}  // namespace gate

extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    {
        std::unique_lock guard(gate::lock);
        struct stat st {};
        if (gate::closed && std::this_thread::get_id() != gate::owner && ::fstat(fd, &st) == 0 &&
            st.st_ino == gate::audio) {
            ++gate::waiting;
            gate::changed.notify_all();
            gate::changed.wait(guard, [] { return !gate::closed; });
            --gate::waiting;
        }
    }
    return real(fd);
}

namespace {

using namespace std::chrono_literals;
using Type = QVTakeJournal::Type;

// The type of the last record in the take's journal on the disk.
int lastRecordType(const std::string& folder)
{
    const int fd = ::open((folder + QVTakeFolder::kJournalName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<unsigned char> bytes(1 << 20);
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    int last = -1;
    QVTakeJournal::Record r{};
    for (size_t pos = sizeof QVTakeJournal::kMagic; pos < bytes.size();) {
        const size_t len = QVTakeJournal::decode(bytes.data() + pos, bytes.size() - pos, r);
        if (len == 0)
            break;
        last = static_cast<int>(r.type);
        pos += len;
    }
    return last;
}

struct Command {
    const char* name;
    std::function<void(std::shared_ptr<QVBlockBuffer>&)> run;
    int lastRecord;  // what the journal ends with afterwards; -1: the buffer is gone
};

TEST(TakeSyncWait, NoCommandWaitsForTheWriteBackOfALoad)
{
    gate::owner = std::this_thread::get_id();
    const std::vector<Command> commands{
        {"cut after", [](auto& b) { b->cutoffBufferAfterPosition(1000); }, int(Type::CutAfter)},
        {"cut before", [](auto& b) { b->cutoffBufferBeforePosition(1000); }, int(Type::CutBefore)},
        {"waypoint", [](auto& b) { b->setWaypoint(); }, int(Type::Waypoint)},
        {"undo", [](auto& b) { b->undo(); }, int(Type::Undo)},
        {"merge pass", [](auto& b) { b->optimize(); }, int(Type::Optimize)},
        {"pause", [](auto& b) { b->syncTakeUnlessLong(); }, int(Type::Write)},
        {"close", [](auto& b) { b.reset(); }, -1},
    };
    // Three times the write-back that an edit waits for at most, in one write (one record), so
    // that one sync of the journal's thread takes all of it.
    const std::vector<float> audio(3 * QVTakeJournal::kLongWriteBack / 4, 0.25f);
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        std::shared_ptr<QVBlockBuffer> b = QVBlockBuffer::createTake();
        ASSERT_TRUE(b && b->tookFolder());
        const std::string folder = b->takePath();
        b->setWaypoint();
        b->syncTake();  // the folder's setup is done
        struct stat st {};
        ASSERT_EQ(::stat((folder + QVTakeFolder::kAudioName).c_str(), &st), 0);
        {
            std::unique_lock guard(gate::lock);
            gate::audio = st.st_ino;
            gate::closed = true;
        }
        b->writeData(audio.data(), 0, static_cast<uint32_t>(audio.size() * 4));
        b->syncTakeSoon();
        {
            std::unique_lock guard(gate::lock);
            ASSERT_TRUE(gate::changed.wait_for(guard, 10s, [] { return gate::waiting > 0; }))
                << "the journal's thread did not start its sync";
        }
        // Opens the gate after a while if the command waits for it.
        bool timedOut = false;
        std::thread watchdog([&] {
            std::unique_lock guard(gate::lock);
            if (!gate::changed.wait_for(guard, 5s, [] { return !gate::closed; })) {
                timedOut = true;
                gate::closed = false;
                gate::changed.notify_all();
            }
        });
        command.run(b);
        bool stillClosed = false;
        {
            std::lock_guard guard(gate::lock);
            stillClosed = gate::closed;
            gate::closed = false;
        }
        gate::changed.notify_all();
        watchdog.join();
        EXPECT_TRUE(stillClosed && !timedOut) << "the command waited for the write-back";
        if (command.lastRecord < 0) {
            EXPECT_FALSE(std::filesystem::exists(folder)) << "closing removes the take at once";
            continue;
        }
        // The edit follows the write-back to the disk without being asked again.
        EXPECT_TRUE([&] {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (lastRecordType(folder) != command.lastRecord && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            return lastRecordType(folder) == command.lastRecord;
        }()) << "the journal ends with record type " << lastRecordType(folder);
    }
    // A sync that outlived its buffer ends on its own thread.
    std::this_thread::sleep_for(100ms);
}

}  // namespace
