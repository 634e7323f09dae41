// Creating a buffer when memory or threads run out: create answers empty, never throws, and
// leaves no descriptor open and no file behind.

#include "storage/QVAudioBuffer.h"
#include "storage/QVBlockBuffer.h"
#include "storage/QVDiskAudioBuffer.h"
#include "support/AlertCapture.h"
#include "support/FaultInjection.h"
#include "support/TempDirOverride.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

size_t openDescriptors()
{
    return entries("/proc/self/fd").size();
}

class BufferCreateFailure : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/quon-createfail-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        tmp = dir;
        env.emplace(tmp);
    }
    void TearDown() override
    {
        env.reset();
        std::system(("rm -rf '" + tmp + "'").c_str());
    }

    // Fails each allocation of create in turn (the first, then the second, ...) until a create
    // needs no more than were allowed. Every create that met a failure must answer empty, and
    // the one that met none must work. `check` sees each result.
    template <typename Create>
    void failEachAllocation(Create create, const std::function<void(bool failed)>& check)
    {
        bool madeOne = false;
        long allowed = 0;
        for (; allowed < 500 && !madeOne; ++allowed) {
            fault::failAllocationAfter(allowed);
            bool threw = false;
            decltype(create()) buffer;
            try {
                buffer = create();
            } catch (...) {
                threw = true;
            }
            const long failed = fault::stopFailingAllocations();
            EXPECT_FALSE(threw) << "allocation " << allowed;
            if (failed > 0) {
                EXPECT_EQ(buffer, nullptr) << "allocation " << allowed;
            } else {
                EXPECT_NE(buffer, nullptr);
                madeOne = true;
            }
            buffer.reset();
            check(failed > 0);
        }
        EXPECT_TRUE(madeOne);
        EXPECT_GT(allowed, 1) << "create allocated nothing";
    }

    std::string tmp;
    std::optional<TempDirOverride> env;
};

TEST_F(BufferCreateFailure, BlockBufferIsEmptyWhenAnAllocationFails)
{
    const size_t fds = openDescriptors();
    failEachAllocation([] { return QVBlockBuffer::create(); }, [&](bool) {
        EXPECT_EQ(openDescriptors(), fds);
        EXPECT_TRUE(entries(tmp).empty());
    });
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
        EXPECT_TRUE(entries(tmp).empty()) << entries(tmp).front();
    });
}

TEST_F(BufferCreateFailure, DiskBufferIsEmptyWhenItsRefillThreadCannotStart)
{
    AlertCapture alerts;
    {
        fault::RefuseThreads refuse;
        EXPECT_EQ(QVDiskAudioBuffer::create(), nullptr);
    }
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_NE(QVDiskAudioBuffer::create(), nullptr);
}

}  // namespace
