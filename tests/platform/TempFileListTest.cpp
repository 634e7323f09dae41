/*
 * Checks that the shared list of temporary files keeps registration order, and that deleting them
 * passes over failures and empties the list.
 */
#include "platform/QVTempFileList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(TempFileList, DeletesEveryRegisteredFileInOrderSkippingFailures)
{
    fs::path dir = fs::temp_directory_path() / ("quon-templist-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path a = dir / "a.flt", gone = dir / "gone.flt", b = dir / "b.flt";
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
    // A folder that is not empty cannot be removed by a plain file deletion.
    fs::path busy = dir / "busy";
    fs::create_directories(busy / "inner");

    registerTempFile(a.string());
    // Never created on disk, so its deletion finds nothing to remove.
    registerTempFile(gone.string());
    registerTempFile(busy.string());
    // Registered after both entries that fail, so its removal proves that the deletion did not
    // stop at them.
    registerTempFile(b.string());
    auto listed = registeredTempFiles();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], a.string());
    EXPECT_EQ(listed[3], b.string());

    deleteRegisteredTempFiles();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(registeredTempFiles().empty());
    fs::remove_all(dir);
}
