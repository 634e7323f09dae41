// Waypoints, undo and redo of the block buffer: the saved-state stack step by step.

#include "storage/QVBlockBuffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Contents {
    std::vector<QVBlock> blocks;
    uint64_t fill;
    bool operator==(const Contents&) const = default;
};

// Named contents of the sequence: A is 800 bytes at 0, B the next 800.
const std::map<std::string, Contents>& named()
{
    static const std::map<std::string, Contents> contents{
        {"empty", {{}, 0}},
        {"A", {{{0, 0, 800}}, 800}},
        {"A+B", {{{0, 0, 800}, {800, 800, 800}}, 1600}},
    };
    return contents;
}

Contents current(const QVBlockBuffer& b)
{
    return {b.blocklist(), b.counters().bufferFillSize};
}

Contents of(const QVBufferState& s)
{
    return {s.blocklist(), s.bufferFillSize()};
}

std::vector<uint8_t> bytes(uint32_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

struct Step {
    const char* action;  // "start", "record A", "record B", "undo", "redo"
    std::vector<std::string> stack;
    uint64_t waypointPos;
    const char* current;
    const char* redoState;  // nullptr: none
};

TEST(BlockBufferWaypoints, WorkedSequence)
{
    const std::vector<Step> steps{
        {"start", {}, 0, "empty", nullptr},
        {"record A", {"empty"}, 1, "A", nullptr},
        {"record B", {"empty", "A"}, 2, "A+B", nullptr},
        {"undo", {"empty", "A"}, 1, "A", "A+B"},
        {"redo", {"empty", "A"}, 2, "A+B", nullptr},
        {"undo", {"empty", "A"}, 1, "A", "A+B"},
        {"undo", {"empty", "A"}, 0, "empty", "A"},
    };
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto a = bytes(800, 1), b = bytes(800, 2);
    for (const Step& step : steps) {
        const std::string action = step.action;
        if (action == "record A") {
            buffer->setWaypoint();
            buffer->writeData(a.data(), 0, 800);
        } else if (action == "record B") {
            buffer->setWaypoint();
            buffer->writeData(b.data(), 800, 800);
        } else if (action == "undo") {
            buffer->undo();
        } else if (action == "redo") {
            buffer->redo();
        }
        SCOPED_TRACE(action);
        const auto stack = buffer->waypoints();
        ASSERT_EQ(stack.size(), step.stack.size());
        for (size_t i = 0; i < stack.size(); ++i)
            EXPECT_EQ(of(*stack[i]), named().at(step.stack[i])) << "stack entry " << i;
        EXPECT_EQ(buffer->counters().waypointPos, step.waypointPos);
        EXPECT_EQ(current(*buffer), named().at(step.current));
        const auto redo = buffer->savedRedoState();
        ASSERT_EQ(redo != nullptr, step.redoState != nullptr);
        if (redo) {
            EXPECT_EQ(of(*redo), named().at(step.redoState));
        }
    }

    // At the bottom of the stack a further undo restores entry 0 again.
    buffer->undo();
    EXPECT_EQ(buffer->counters().waypointPos, 0u);
    EXPECT_EQ(current(*buffer), named().at("empty"));

    // A redo brings back what that undo replaced; a second one in a row changes nothing.
    buffer->redo();
    buffer->redo();  // a second redo in a row changes nothing
    EXPECT_EQ(current(*buffer), named().at("empty"));
}

TEST(BlockBufferWaypoints, UndoWithoutWaypointChangesNothing)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto a = bytes(800, 3);
    buffer->writeData(a.data(), 0, 800);
    const Contents before = current(*buffer);
    buffer->undo();
    buffer->redo();
    EXPECT_EQ(current(*buffer), before);
    EXPECT_FALSE(buffer->counters().hasRedoState);
    EXPECT_EQ(buffer->counters().waypointCount, 0u);
}

TEST(BlockBufferWaypoints, SavedStatesAreCopiesThatEditsNeverReach)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto a = bytes(1600, 4), patch = bytes(160, 5);
    buffer->writeData(a.data(), 0, 1600);
    buffer->setWaypoint();
    const Contents saved = current(*buffer);

    // Edits that change the live blocks in place: a split, a cut of each kind.
    buffer->writeData(patch.data(), 400, 160);
    buffer->cutoffBufferBeforePosition(10);
    buffer->cutoffBufferAfterPosition(150);
    EXPECT_EQ(of(*buffer->waypoints().at(0)), saved);
    const Contents edited = current(*buffer);

    buffer->undo();
    EXPECT_EQ(current(*buffer), saved);
    std::vector<uint8_t> got(1600);
    ASSERT_EQ(buffer->readDataInto(got.data(), 1600, 0).bytes, 1600u);
    EXPECT_EQ(got, a);  // the file kept the old bytes: restoring touches no samples

    // undo, redo, undo, redo ends where the first undo started.
    buffer->redo();
    EXPECT_EQ(current(*buffer), edited);
    buffer->undo();
    EXPECT_EQ(current(*buffer), saved);
    buffer->redo();
    EXPECT_EQ(current(*buffer), edited);
}

TEST(BlockBufferWaypoints, WaypointAfterUndoToTheBottomGoesFirst)
{
    auto buffer = QVBlockBuffer::create();
    ASSERT_TRUE(buffer);
    const auto a = bytes(800, 6), c = bytes(80, 7);
    buffer->setWaypoint();  // s0: empty
    buffer->writeData(a.data(), 0, 800);
    buffer->setWaypoint();  // s1: A
    buffer->undo();
    buffer->undo();  // back at index 0: empty
    ASSERT_EQ(buffer->counters().waypointPos, 0u);
    buffer->writeData(c.data(), 0, 80);
    buffer->setWaypoint();  // inserted at index 0, ahead of s0 and s1
    const auto stack = buffer->waypoints();
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(of(*stack[0]), (Contents{{{0, 800, 80}}, 80}));
    EXPECT_EQ(of(*stack[1]), named().at("empty"));
    EXPECT_EQ(of(*stack[2]), named().at("A"));
    EXPECT_EQ(buffer->counters().waypointPos, 1u);
    buffer->undo();
    EXPECT_EQ(current(*buffer), (Contents{{{0, 800, 80}}, 80}));
}

}  // namespace
