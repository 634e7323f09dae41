// The replace-on-save file on a real filesystem: permissions kept or taken from the umask,
// a full disk (a small tmpfs, mounted here as root), a rename that the system refuses. After
// every path the folder holds exactly what it held before, or the target with its new content.
#include "platform/QVReplacementFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "quon-replace-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name = {}) const { return name.empty() ? path_ : path_ + "/" + name; }

private:
    std::string path_;
};

// A tmpfs mounted on a folder for as long as it lives (needs root).
class Tmpfs {
public:
    Tmpfs(std::string at, const std::string& options) : at_(std::move(at))
    {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Restores the process's umask when it goes.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

struct ModeCase {
    const char* name;
    int existing;  // the target's mode, or -1: there is no target
    mode_t umask;
    mode_t expected;
};

class ReplacementFileModes : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(ReplacementFileModes, TheNewFileTakesTheReplacedFilesModeOrTheUmasks)
{
    const ModeCase& c = GetParam();
    Scratch dir;
    ASSERT_FALSE(dir.path().empty());
    UmaskScope mask(c.umask);
    const std::string target = dir.path("take.wav");
    if (c.existing >= 0) {
        writeText(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    EXPECT_EQ(QVReplacementFile::newFileMode(), 0666 & ~c.umask);
    {
        QVReplacementFile file(target);
        ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
        // Hidden beside the target while it is written, already with its final mode.
        EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(dir.path()));
        EXPECT_EQ(fs::path(file.path()).filename().string().rfind(".take.wav.", 0), 0u) << file.path();
        EXPECT_EQ(modeOf(file.path()), c.expected);
        ASSERT_TRUE(writeAll(file.fd(), "new audio"));
        ASSERT_TRUE(file.commit()) << std::strerror(file.error());
        EXPECT_EQ(file.failedStep(), QVReplacementFile::Step::None);
    }
    EXPECT_EQ(contents(target), "new audio");
    EXPECT_EQ(modeOf(target), c.expected);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Platform, ReplacementFileModes,
    ::testing::Values(ModeCase{"KeptPrivate", 0600, 022, 0600}, ModeCase{"KeptGroupReadable", 0640, 077, 0640},
                      ModeCase{"KeptExecutable", 0755, 022, 0755}, ModeCase{"NewUmask022", -1, 022, 0644},
                      ModeCase{"NewUmask077", -1, 077, 0600}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ReplacementFile, DiscardedOrDroppedLeavesTheFolderAsItWas)
{
    Scratch dir;
    const std::string target = dir.path("take.wav");
    writeText(target, "old");
    {
        QVReplacementFile file(target);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(writeAll(file.fd(), "half"));
        file.discard();
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.commit());
    }
    {
        QVReplacementFile file(target);
        ASSERT_TRUE(writeAll(file.fd(), "half"));
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.wav"});
}

TEST(ReplacementFile, AFullDiskFailsTheWriteOrTheCreateAndLeavesTheTarget)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Scratch dir;
    const std::string folder = dir.path("disk");
    Tmpfs disk(folder, "size=64k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const std::string target = folder + "/take.wav";
    const std::string old(16 * 1024, 'o');
    writeText(target, old);
    {
        QVReplacementFile file(target);
        ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
        const std::string block(256 * 1024, 'n');
        errno = 0;
        EXPECT_FALSE(writeAll(file.fd(), block));
        EXPECT_EQ(errno, ENOSPC);
        // The writer gives up: the file is dropped, not committed.
    }
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"take.wav"});

    // No inode left: the new file cannot even be made.
    const std::string tiny = dir.path("tiny");
    Tmpfs noInodes(tiny, "size=64k,nr_inodes=2");  // the root folder and one file
    ASSERT_TRUE(noInodes.mounted()) << std::strerror(errno);
    writeText(tiny + "/take.wav", "old");
    ASSERT_EQ(contents(tiny + "/take.wav"), "old");
    QVReplacementFile file(tiny + "/take.wav");
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.failedStep(), QVReplacementFile::Step::Create);
    EXPECT_EQ(file.error(), ENOSPC);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(contents(tiny + "/take.wav"), "old");
    EXPECT_EQ(entries(tiny), std::vector<std::string>{"take.wav"});
}

TEST(ReplacementFile, ARefusedRenameRemovesTheNewFileAndSaysWhy)
{
    Scratch dir;
    // A folder that is not empty cannot be replaced by a file.
    const std::string target = dir.path("take.wav");
    fs::create_directories(target + "/inner");
    QVReplacementFile file(target);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(writeAll(file.fd(), "new audio"));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.failedStep(), QVReplacementFile::Step::Rename);
    EXPECT_EQ(file.error(), EISDIR);
    EXPECT_TRUE(fs::is_directory(target + "/inner"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.wav"});
}

TEST(ReplacementFile, AMissingFolderFailsTheCreate)
{
    Scratch dir;
    QVReplacementFile file(dir.path("no/such/take.wav"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.failedStep(), QVReplacementFile::Step::Create);
    EXPECT_EQ(file.error(), ENOENT);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}
