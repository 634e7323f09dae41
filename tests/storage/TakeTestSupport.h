#pragma once
// Takes for the recovery tests: a child process records into a take and dies (SIGKILL, no
// destructor runs), leaving its folder as a crash does; helpers to claim, read and damage it.

#include "storage/QVBlockBuffer.h"
#include "storage/QVTakeFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace takes {

constexpr uint32_t kChunk = 4096 * 8;

// kChunk bytes that tell their seed.
std::vector<uint8_t> chunk(uint64_t seed);
// count chunks appended at the end of the buffer, seeds seed, seed + 1, ...
void appendChunks(QVBlockBuffer& b, int count, uint64_t seed);
// Everything the replay must rebuild, as text (so a child can hand it over a pipe).
std::string describe(const QVBlockBuffer& b);
// The buffer's audio, from its start to the first gap.
std::vector<uint8_t> readAll(QVBlockBuffer& b);

// All of a pipe until its end; the whole string into a pipe.
std::string readPipe(int fd);
void writePipe(int fd, const std::string& s);

// Runs work in a child on a new take, sends back describe() of the take and its folder's path,
// then the child kills itself with SIGKILL. Explicit: the child calls syncTake() first; Timer:
// it waits just over a second, long enough for the journal's own syncs; None: it dies at once.
enum class Sync { Explicit, Timer, None };
struct Crashed {
    std::string state;
    std::string path;
};
Crashed recordAndCrash(const std::function<void(QVBlockBuffer&)>& work, Sync sync = Sync::Explicit, int takes = 1);

// The folder at path, claimed; empty when no unowned take has that path.
std::unique_ptr<QVTakeFolder> claimOne(const std::string& path);
// The names in the folder, in directory order.
std::vector<std::string> entries(const std::string& dir);
// Offsets of the journal's records (it must hold no damage).
std::vector<size_t> recordOffsets(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

// Sets XDG_STATE_HOME to a fresh folder of its own for each test, and removes it after.
class TakeStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string state_;
};

}  // namespace takes
