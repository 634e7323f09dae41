// The replace-on-save file on a real filesystem: permissions kept or taken from the umask,
// a full disk (a small tmpfs, mounted here as root), a rename that the system refuses. After
// every path the folder holds exactly what it held before, or the target with its new content.
//
// The program runs twice (tests/platform/CMakeLists.txt): as it is, making the new file without
// a name wherever the filesystem can (ext4 and tmpfs here), and with QUON_TEST_NAMED_REPLACEMENT
// set, on the hidden named file that filesystems without unnamed files get.
#include "platform/QVReplacementFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool namedOnly()
{
    return std::getenv("QUON_TEST_NAMED_REPLACEMENT") != nullptr;
}

class NamingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { QVReplacementFile::setUnnamedFilesAllowed(!namedOnly()); }
    void TearDown() override { QVReplacementFile::setUnnamedFilesAllowed(true); }
};
[[maybe_unused]] ::testing::Environment* const namingEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamingEnvironment);

// Whether a new file in folder is made without a name on this run: where its filesystem can.
bool expectUnnamed(const std::string& folder)
{
    if (namedOnly())
        return false;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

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

mode_t modeOfOpen(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? (info.st_mode & 07777) : 0;
}

// What a folder holds while the new file is open: what it held before, and the new file only
// when it has a name.
std::vector<std::string> entriesWhileOpen(std::vector<std::string> before, const QVReplacementFile& file)
{
    if (!file.isUnnamed()) {
        before.push_back(fs::path(file.path()).filename().string());
        std::sort(before.begin(), before.end());
    }
    return before;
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
    const std::vector<std::string> before = entries(dir.path());
    {
        QVReplacementFile file(target);
        ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
        EXPECT_EQ(file.isUnnamed(), expectUnnamed(dir.path()));
        // Without a name, or hidden beside the target, while it is written; already with its
        // final mode.
        if (!file.isUnnamed()) {
            EXPECT_EQ(fs::path(file.path()).parent_path(), fs::path(dir.path()));
            EXPECT_EQ(fs::path(file.path()).filename().string().rfind(".take.wav.", 0), 0u) << file.path();
        }
        EXPECT_EQ(entries(dir.path()), entriesWhileOpen(before, file));
        EXPECT_EQ(modeOfOpen(file.fd()), c.expected);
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
                      ModeCase{"KeptExecutable", 0755, 022, 0755}, ModeCase{"KeptReadOnly", 0444, 022, 0444},
                      ModeCase{"NewUmask022", -1, 022, 0644},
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
        EXPECT_EQ(file.isUnnamed(), !namedOnly());  // a tmpfs makes files without a name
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

// An encoder opens the new file by its path, as a new file (O_CREAT, O_TRUNC), and seeks back to
// fill in its header once the data is written: that reaches the same file, which the commit
// then puts in place, with nothing but the target in the folder before and after.
TEST(ReplacementFile, WrittenByItsPathWithASeekBackItIsTheFileCommitted)
{
    Scratch dir;
    const std::string target = dir.path("take.m4a");
    writeText(target, "old audio, longer than the new");
    QVReplacementFile file(target);
    ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
    EXPECT_EQ(file.isUnnamed(), expectUnnamed(dir.path()));
    const int byPath = ::open(file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(byPath, 0) << file.path() << ": " << std::strerror(errno);
    struct stat mine {}, theirs {};
    ASSERT_EQ(::fstat(file.fd(), &mine), 0);
    ASSERT_EQ(::fstat(byPath, &theirs), 0);
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    EXPECT_EQ(mine.st_dev, theirs.st_dev);
    ASSERT_TRUE(writeAll(byPath, "....header-to-come, then the data"));
    ASSERT_EQ(::lseek(byPath, 0, SEEK_SET), 0);
    ASSERT_TRUE(writeAll(byPath, "HEAD"));
    ASSERT_EQ(::close(byPath), 0);
    EXPECT_EQ(entries(dir.path()), entriesWhileOpen({"take.m4a"}, file));
    EXPECT_EQ(contents(target), "old audio, longer than the new");
    ASSERT_TRUE(file.commit()) << std::strerror(file.error());
    EXPECT_EQ(contents(target), "HEADheader-to-come, then the data");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.m4a"});
}

// Without /proc the new file cannot be reached by a path when it has no name: it is made with a
// hidden name instead, and the save goes on as on a filesystem without unnamed files. Run in a
// child with a mount namespace of its own, /proc unmounted there (needs root).
TEST(ReplacementFile, WithoutProcTheNewFileHasAHiddenName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "unmounting /proc in a namespace of its own needs root";
    Scratch dir;
    const std::string target = dir.path("take.wav");
    writeText(target, "old");
    enum : int { kDone = 0, kNoNamespace = 10, kProcStayed, kNotOpen, kUnnamed, kNotHidden, kNoCommit };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // Only system calls and this object from here on: the parent may run threads.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoNamespace);
        ::umount2("/proc", MNT_DETACH);
        if (::access("/proc/self/fd", F_OK) == 0)
            ::_exit(kProcStayed);
        QVReplacementFile file(target);
        if (!file.isOpen())
            ::_exit(kNotOpen);
        if (file.isUnnamed())
            ::_exit(kUnnamed);
        if (file.path().rfind(dir.path(".take.wav."), 0) != 0 || ::access(file.path().c_str(), F_OK) != 0)
            ::_exit(kNotHidden);
        if (!writeAll(file.fd(), "new audio") || !file.commit())
            ::_exit(kNoCommit);
        ::_exit(kDone);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoNamespace || WEXITSTATUS(status) == kProcStayed)
        GTEST_SKIP() << "cannot unmount /proc in a mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), kDone);
    EXPECT_EQ(contents(target), WEXITSTATUS(status) == kDone ? "new audio" : "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"take.wav"});
}

// ---- Symbolic links ----

namespace {

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in "links/") -> what it names
    bool targetExists;
};

class ReplacementFileLinks : public ::testing::TestWithParam<LinkCase> {};

}  // namespace

// Saving over a link saves through to the file the chain ends in, in that file's folder; every
// link stays a link, naming what it named.
TEST_P(ReplacementFileLinks, SaveThroughToTheFileTheChainEndsIn)
{
    const LinkCase& c = GetParam();
    Scratch dir;
    fs::create_directories(dir.path("links"));
    fs::create_directories(dir.path("music"));
    const std::string real = dir.path("music/take.wav");
    if (c.targetExists) {
        writeText(real, "old");
        ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    }
    for (const auto& [link, names] : c.links)
        ASSERT_EQ(::symlink(names.c_str(), dir.path("links/" + link).c_str()), 0) << link;
    const std::vector<std::string> linksBefore = entries(dir.path("links"));

    const std::string chosen = dir.path("links/" + c.links.front().first);
    int error = -1;
    EXPECT_EQ(fs::weakly_canonical(QVReplacementFile::resolveLinks(chosen, error)), fs::path(real));
    EXPECT_EQ(error, 0);
    {
        QVReplacementFile file(chosen);
        ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
        EXPECT_EQ(fs::weakly_canonical(file.target()), fs::path(real));
        // Made in the folder of the file the chain ends in.
        struct stat made {}, music {};
        ASSERT_EQ(::fstat(file.fd(), &made), 0);
        ASSERT_EQ(::stat(dir.path("music").c_str(), &music), 0);
        EXPECT_EQ(made.st_dev, music.st_dev);
        if (!file.isUnnamed()) {
            EXPECT_EQ(fs::weakly_canonical(fs::path(file.path()).parent_path()), fs::path(dir.path("music")));
        }
        EXPECT_EQ(entries(dir.path("music")), entriesWhileOpen(c.targetExists ? std::vector<std::string>{"take.wav"}
                                                                                : std::vector<std::string>{},
                                                               file));
        ASSERT_TRUE(writeAll(file.fd(), "new audio"));
        ASSERT_TRUE(file.commit()) << std::strerror(file.error());
    }
    EXPECT_EQ(contents(real), "new audio");
    EXPECT_EQ(modeOf(real), c.targetExists ? 0640 : QVReplacementFile::newFileMode());
    EXPECT_EQ(entries(dir.path("music")), std::vector<std::string>{"take.wav"});
    EXPECT_EQ(entries(dir.path("links")), linksBefore);
    for (const auto& [link, names] : c.links) {
        EXPECT_TRUE(fs::is_symlink(dir.path("links/" + link))) << link;
        EXPECT_EQ(fs::read_symlink(dir.path("links/" + link)).string(), names) << link;
    }
    EXPECT_EQ(contents(chosen), "new audio");
}

INSTANTIATE_TEST_SUITE_P(
    Platform, ReplacementFileLinks,
    ::testing::Values(LinkCase{"Relative", {{"take.wav", "../music/take.wav"}}, true},
                      LinkCase{"ChainOfTwo", {{"first.wav", "second.wav"}, {"second.wav", "../music/take.wav"}}, true},
                      // A dangling link: the file it names is made, and the link resolves.
                      LinkCase{"Dangling", {{"take.wav", "../music/take.wav"}}, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(ReplacementFile, ALinkToItselfFailsTheCreateAndTouchesNothing)
{
    Scratch dir;
    const std::string a = dir.path("a.wav"), b = dir.path("b.wav");
    ASSERT_EQ(::symlink("b.wav", a.c_str()), 0);
    ASSERT_EQ(::symlink("a.wav", b.c_str()), 0);
    QVReplacementFile file(a);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.failedStep(), QVReplacementFile::Step::Create);
    EXPECT_EQ(file.error(), ELOOP);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_TRUE(fs::is_symlink(a));
}
