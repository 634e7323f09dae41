// The save of a buffer to a file through the real encoder, into the replacement file: on a new
// file without a name it writes the same audio as on a hidden named one, for every save type;
// and a kill of the saving process at a moment in the middle of the save leaves the folder as it
// was, the old file byte for byte, nothing hidden beside it.
#include "recorder/QVFileSaver.h"

#include "audiofile/AudioFileTestSupport.h"
#include "platform/QVReplacementFile.h"
#include "storage/QVBlockBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using audiofiletest::Frames;
using audiofiletest::ScratchDir;

namespace {

constexpr size_t kRate = 44100;

struct SaveType {
    const char* name;
    int32_t type;  // as the saver takes it
    const char* extension;
};

const SaveType kSaveTypes[] = {{"WAV", 0, "wav"}, {"AIFF", 1, "aiff"}, {"CAF", 2, "caf"}, {"M4A", 3, "m4a"}};

void PrintTo(const SaveType& t, std::ostream* os)
{
    *os << t.name;
}

std::string typeName(const ::testing::TestParamInfo<SaveType>& info)
{
    return info.param.name;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A buffer holding the frames, written as a recording writes, a second at a time.
std::shared_ptr<QVBlockBuffer> bufferOf(const Frames& frames)
{
    std::shared_ptr<QVBlockBuffer> buffer = QVBlockBuffer::create();
    if (!buffer)
        return nullptr;
    const size_t piece = kRate * 2;
    for (size_t at = 0; at < frames.size(); at += piece) {
        const size_t n = std::min(piece, frames.size() - at);
        buffer->writeData(frames.data() + at, at * sizeof(float), static_cast<uint32_t>(n * sizeof(float)));
    }
    return buffer;
}

// Restores unnamed files for the tests that follow.
class NamedFilesOnly {
public:
    NamedFilesOnly() { QVReplacementFile::setUnnamedFilesAllowed(false); }
    ~NamedFilesOnly() { QVReplacementFile::setUnnamedFilesAllowed(true); }
    NamedFilesOnly(const NamedFilesOnly&) = delete;
    NamedFilesOnly& operator=(const NamedFilesOnly&) = delete;
};

class FileSaverTypes : public ::testing::TestWithParam<SaveType> {};

}  // namespace

// Both replace an old file; while the save runs the folder shows a hidden file only when the
// new file has a name.
TEST_P(FileSaverTypes, UnnamedAndNamedNewFilesSaveTheSameAudio)
{
    const SaveType& t = GetParam();
    ScratchDir dir;
    const Frames frames = audiofiletest::makeSignal("chord", 10 * kRate);
    std::shared_ptr<QVBlockBuffer> buffer = bufferOf(frames);
    ASSERT_TRUE(buffer);
    const std::string unnamed = dir.path(std::string("unnamed.") + t.extension);
    const std::string named = dir.path(std::string("named.") + t.extension);
    audiofiletest::writeBytes(unnamed, {'o', 'l', 'd'});
    audiofiletest::writeBytes(named, {'o', 'l', 'd'});
    const std::vector<std::string> before = entries(dir.dir());

    auto save = [&](const std::string& target, size_t& hiddenSeen) {
        std::shared_ptr<QVFileSaver> saver = QVFileSaver::create(buffer, target, t.type);
        const QVFileSaveResult result = saver->write([&](double) {
            hiddenSeen = std::max(hiddenSeen, entries(dir.dir()).size() - before.size());
        });
        EXPECT_TRUE(result.ok) << target << ": status " << result.status << " " << result.reason.toStdString();
    };
    size_t hiddenUnnamed = 0, hiddenNamed = 0;
    save(unnamed, hiddenUnnamed);
    {
        NamedFilesOnly namedOnly;
        save(named, hiddenNamed);
    }
    EXPECT_EQ(hiddenUnnamed, 0u) << "a file without a name showed in the folder";
    EXPECT_EQ(hiddenNamed, 1u) << "the named save did not write a hidden file";
    EXPECT_EQ(entries(dir.dir()), before);

    const audiofiletest::ReadResult a = audiofiletest::readFile(unnamed);
    const audiofiletest::ReadResult b = audiofiletest::readFile(named);
    ASSERT_TRUE(a.opened);
    ASSERT_TRUE(b.opened);
    EXPECT_NEAR(static_cast<double>(a.frames.size() / 2), 10.0 * kRate, 2048);
    EXPECT_TRUE(a.frames == b.frames) << a.frames.size() << " against " << b.frames.size() << " samples";
    EXPECT_TRUE(audiofiletest::fileBytes(unnamed) == audiofiletest::fileBytes(named));
}

// A child process saves two minutes over an old file and, a quarter of the way, tells the test
// and waits; the test sees the child holding a file without a name in the folder with audio in
// it, kills it (SIGKILL), and finds the folder as it was.
TEST_P(FileSaverTypes, AKillInTheMiddleOfASaveLeavesTheFolderAsItWas)
{
    const SaveType& t = GetParam();
    ScratchDir dir;
    const std::string target = dir.path(std::string("take.") + t.extension);
    ASSERT_TRUE(audiofiletest::writeFile(target, t.type, audiofiletest::makeSignal("sine", 3 * kRate)));
    const std::vector<uint8_t> old = audiofiletest::fileBytes(target);
    ASSERT_FALSE(old.empty());
    const std::vector<std::string> before = entries(dir.dir());

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // The child never returns into the test framework.
        ::close(pipeFds[0]);
        const int tell = pipeFds[1];
        std::shared_ptr<QVBlockBuffer> buffer = bufferOf(audiofiletest::makeSignal("chord", 120 * kRate));
        std::shared_ptr<QVFileSaver> saver = buffer ? QVFileSaver::create(buffer, target, t.type) : nullptr;
        if (!saver)
            ::_exit(2);
        saver->write([tell](double fraction) {
            if (fraction < 0.25)
                return;
            const char mid = 'M';
            if (::write(tell, &mid, 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        });
        const char end = 'E';  // the save ended without passing a quarter
        (void)!::write(tell, &end, 1);
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    struct pollfd wait {pipeFds[0], POLLIN, 0};
    char said = 0;
    const bool heard = ::poll(&wait, 1, 60000) == 1 && ::read(pipeFds[0], &said, 1) == 1;
    ::close(pipeFds[0]);

    // What the child holds in the folder: a file without a name, with the save's audio so far.
    off_t unnamedBytes = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
        const fs::path to = fs::read_symlink(e.path(), ec);
        struct stat info {};
        if (!ec && to.string().rfind(dir.dir() + "/", 0) == 0 && ::stat(e.path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode) && info.st_nlink == 0)
            unnamedBytes = std::max(unnamedBytes, info.st_size);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(heard) << "the child said nothing";
    ASSERT_EQ(said, 'M') << "the save ended before it was a quarter done";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_GT(unnamedBytes, 0) << "the child held no file without a name with audio in the folder";

    EXPECT_EQ(entries(dir.dir()), before);
    EXPECT_TRUE(audiofiletest::fileBytes(target) == old) << "the old file changed";
}

INSTANTIATE_TEST_SUITE_P(Recorder, FileSaverTypes, ::testing::ValuesIn(kSaveTypes), typeName);
