// Seeded random sequences of writes, cuts, waypoints, undo, redo and merges, run against the
// block buffer and against a plain byte array that knows nothing of blocks. After every step
// both must read back alike, and the block list must keep its invariants.
//
// QUON_MODEL_SEED and QUON_MODEL_SEQUENCES override the seed and the number of sequences;
// a failure names the seed and sequence that reproduce it.

#include "storage/QVBlockBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The buffer as bytes: stored[i] says whether byte i holds written audio (reads stop at
// the first byte that does not).
struct ModelState {
    // Longer than fill after cutAfter, which leaves the old bytes here; a value counts only where
    // stored is 1.
    std::vector<uint8_t> bytes;
    // May be shorter than fill: a cutAfter past the end raises fill alone. Bytes beyond its length
    // count as not written.
    std::vector<uint8_t> stored;  // 1 where written
    uint64_t fill = 0;
};

class Model {
public:
    // Growing stored with zeros marks the bytes between the old end and offset as a gap. A write
    // of no bytes still moves the end: with 800 bytes filled, 0 bytes at 900 give a fill of 900.
    void write(const uint8_t* data, uint64_t offset, uint32_t size)
    {
        if (cur.bytes.size() < offset + size)
            cur.bytes.resize(offset + size, 0);
        if (cur.stored.size() < offset + size)
            cur.stored.resize(offset + size, 0);
        std::copy(data, data + size, cur.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        // An empty vector may have a null data pointer, which memset must not get even for a
        // length of 0.
        if (size)
            std::memset(cur.stored.data() + offset, 1, size);
        cur.fill = std::max(cur.fill, offset + size);
    }
    // Cutting stored is enough to hide the tail: a later write further on grows it again with
    // zeros, so old values still in bytes do not become readable. A pos past the end raises fill
    // and leaves a gap.
    void cutAfter(uint64_t pos)
    {
        if (cur.stored.size() > pos)
            cur.stored.resize(pos);
        cur.fill = pos;
    }
    void cutBefore(uint64_t pos)
    {
        pos = std::min(pos, cur.fill);
        // Each vector can be shorter than fill, so each gets its own limit. With 800 bytes written
        // and fill at 2400, a cut at 1200 empties both and leaves fill at 1200.
        const auto n = static_cast<std::ptrdiff_t>(std::min<uint64_t>(pos, cur.bytes.size()));
        cur.bytes.erase(cur.bytes.begin(), cur.bytes.begin() + n);
        const auto m = static_cast<std::ptrdiff_t>(std::min<uint64_t>(pos, cur.stored.size()));
        cur.stored.erase(cur.stored.begin(), cur.stored.begin() + m);
        cur.fill -= pos;
    }
    // Inserts at pos instead of appending, so after some undos the new entry goes in front of
    // those at pos and above, which stay. The redo state is kept as well.
    void setWaypoint()
    {
        stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(pos), cur);
        pos += 1;
    }
    void undo()
    {
        if (stack.empty())
            return;
        // Saved before cur is replaced. There is one slot, so a second undo in a row overwrites
        // what the first one saved.
        redoState = cur;
        hasRedo = true;
        prevPos = pos;
        if (pos > 0)
            pos -= 1;
        cur = stack[pos];
    }
    // Works once per undo, as it clears hasRedo. Writes and cuts since the undo do not clear it,
    // so a redo discards them.
    void redo()
    {
        if (!hasRedo)
            return;
        cur = redoState;
        hasRedo = false;
        pos = prevPos;
    }
    // Bytes a read of size at offset returns: the stored run from offset, up to the fill size.
    uint64_t readable(uint64_t offset, uint64_t size) const
    {
        // With stored set at 0 to 799 and 1600 to 1679 and fill at 1680, a read of 4096 from 0
        // gets end = 1680, memchr finds the first 0 at 800, and the result is 800.
        const uint64_t end = std::min({offset + size, cur.fill, uint64_t(cur.stored.size())});
        if (offset >= end)
            return 0;
        const void* gap = std::memchr(cur.stored.data() + offset, 0, end - offset);
        return (gap ? static_cast<const uint8_t*>(gap) : cur.stored.data() + end) - (cur.stored.data() + offset);
    }

    ModelState cur;
    std::vector<ModelState> stack;
    // pos is where the next waypoint goes, and undo restores the entry before it; it stays between
    // 0 and the stack's size. prevPos is the value redo puts back.
    uint64_t pos = 0, prevPos = 0;
    ModelState redoState;
    bool hasRedo = false;
};

// An unset or empty variable gives the fallback. Base 0 accepts hexadecimal with 0x and octal with
// a leading 0; text that is no number gives 0.
uint64_t envOr(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// Applies each step to the buffer and to the model and then compares them. Step and comparison
// draw from one generator, so an added or removed draw in either changes what a given seed does
// from then on. The buffer must outlive this object.
class Sequence {
public:
    Sequence(uint64_t seed, QVBlockBuffer& buffer) : rng_(seed), buffer_(buffer) {}

    uint64_t pick(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }

    // An address worth writing at: anywhere, a block boundary, the end, or past it.
    uint64_t interestingOffset()
    {
        const uint64_t fill = model.cur.fill;
        switch (pick(0, 5)) {
        case 0:
        case 1:
            return pick(0, fill + 8);
        case 2: {
            const auto blocks = buffer_.blocklist();
            // With no blocks, size() - 1 would wrap to a huge upper bound.
            if (blocks.empty())
                return 0;
            const QVBlock& b = blocks[pick(0, blocks.size() - 1)];
            return pick(0, 1) ? b.linear_addr_start : b.linearEnd();
        }
        case 3:
            return fill;
        case 4:
            return fill + pick(1, 300);  // leaves a gap
        default:
            return pick(0, fill / 8) * 8;  // frame-aligned
        }
    }

    std::string step(int kind)
    {
        std::ostringstream log;
        const uint64_t fill = model.cur.fill;
        switch (kind) {
        case 0: {  // write
            const uint64_t offset = interestingOffset();
            uint32_t size;
            switch (pick(0, 4)) {
            case 0:
                size = 0;
                break;
            case 1:
                size = static_cast<uint32_t>(pick(1, 16));
                break;
            case 2: {  // up to the next block boundary, or across it
                const QVBlockLookup l = buffer_.getFileOffsetForLinearAddress(offset);
                // With 110 bytes left in the block, half the draws give exactly 110 and the others
                // 111 to 150.
                size = static_cast<uint32_t>(l.notFound ? pick(1, 64) : l.bytesInBlock + pick(0, 1) * pick(1, 40));
                break;
            }
            default:
                size = static_cast<uint32_t>(pick(1, 700));
            }
            std::vector<uint8_t> data(size);
            for (uint32_t i = 0; i < size; i += 8) {
                const uint64_t r = rng_();
                // The last copy is cut short: 20 bytes are filled by 8, 8 and 4. Raw bits also
                // make floats such as NaN, which compare has to allow for.
                std::memcpy(data.data() + i, &r, std::min<uint32_t>(8, size - i));
            }
            buffer_.writeData(data.data(), offset, size);
            model.write(data.data(), offset, size);
            log << "write " << offset << "+" << size;
            break;
        }
        case 1: {
            // Mostly inside the buffer, now and then past the end (leaves a gap).
            const uint64_t frame = pick(0, 9) ? pick(0, fill / 8) : fill / 8 + pick(1, 40);
            buffer_.cutoffBufferAfterPosition(frame);
            model.cutAfter(frame * 8);
            log << "cutAfter " << frame;
            break;
        }
        case 2: {
            const uint64_t frame = pick(0, 19) ? pick(0, fill / 8) : fill / 8 + pick(1, 40);
            buffer_.cutoffBufferBeforePosition(frame);
            model.cutBefore(frame * 8);
            log << "cutBefore " << frame;
            break;
        }
        case 3:
            buffer_.setWaypoint();
            model.setWaypoint();
            log << "setWaypoint";
            break;
        case 4:
            buffer_.undo();
            model.undo();
            log << "undo";
            break;
        case 5:
            buffer_.redo();
            model.redo();
            log << "redo";
            break;
        default:
            // The model has no counterpart: a merge may change the list but not what is read.
            buffer_.optimize();
            log << "optimize";
        }
        return log.str();
    }

    // Empty when buffer and model agree, else what differs.
    std::string compare()
    {
        const uint64_t fill = model.cur.fill;
        if (buffer_.bufferSizeInFrames() != fill / 8 || buffer_.counters().bufferFillSize != fill)
            return "fill size " + std::to_string(buffer_.counters().bufferFillSize) + ", model " + std::to_string(fill);

        const std::vector<QVBlock> blocks = buffer_.blocklist();
        const uint64_t writePos = buffer_.counters().f_write_pos;
        std::vector<QVBlock> sorted;
        for (const QVBlock& a : blocks) {
            if (a.fileEnd() > writePos)
                return "block past the file end: " + a.description();
            if (a.linearEnd() > fill)
                return "block past the fill size: " + a.description();
            // Empty blocks may lie at another block's address: {400, 400, 1200} followed by {400,
            // 1600, 0} would count as an overlap.
            if (a.size)
                sorted.push_back(a);
        }
        // Sorted in a copy, because the lookups below depend on the list's own order. Once sorted,
        // checking neighbours is enough to rule out overlap between any two.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QVBlock& a, const QVBlock& b) { return a.linear_addr_start < b.linear_addr_start; });
        for (size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i - 1].linearEnd() > sorted[i].linear_addr_start)
                return "overlap: " + sorted[i - 1].description() + " / " + sorted[i].description();

        // Lookups agree with a walk of the list in order.
        for (int k = 0; k < 4; ++k) {
            const uint64_t a = pick(0, fill + 8);
            QVBlockLookup walk{0, 0, true};
            if (a < fill)
                for (const QVBlock& b : blocks)
                    if (b.linear_addr_start <= a && a < b.linearEnd()) {
                        walk = {b.file_offset_start + (a - b.linear_addr_start), b.linearEnd() - a, false};
                        break;
                    }
            const QVBlockLookup got = buffer_.getFileOffsetForLinearAddress(a);
            if (got.notFound != walk.notFound || got.fileOffset != walk.fileOffset ||
                got.bytesInBlock != walk.bytesInBlock)
                return "lookup of " + std::to_string(a);
        }

        // Reads: the whole buffer, then some anywhere.
        for (int k = 0; k < 3; ++k) {
            const uint64_t off = k == 0 ? 0 : pick(0, fill + 8);
            const uint64_t size = k == 0 ? fill + 16 : pick(0, 900);
            // The extra byte catches a read that goes too far, and keeps data() from being null
            // when size is 0, so that the pointer check below can tell a refusal apart.
            std::vector<uint8_t> dest(size + 1, 0xA5);
            const QVBufferReadResult r = buffer_.readDataInto(dest.data(), size, off);
            const uint64_t expect = model.readable(off, size);
            // A read that starts in a gap is not refused: it returns no bytes but still the
            // destination pointer.
            const bool refused = off >= fill || blocks.empty();
            if (r.bytes != expect || r.frames != expect / 8)
                return "read " + std::to_string(off) + "+" + std::to_string(size) + " gave " +
                       std::to_string(r.bytes) + ", model " + std::to_string(expect);
            if (r.data != (refused ? nullptr : reinterpret_cast<float*>(dest.data())))
                return "read result pointer at " + std::to_string(off);
            if (!std::equal(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(expect),
                            model.cur.bytes.begin() + static_cast<std::ptrdiff_t>(off)))
                return "read bytes differ at " + std::to_string(off);
            if (dest[size] != 0xA5)
                return "read wrote past its size";
        }

        // Levels of whole stored frames inside one block; 1.0 elsewhere.
        for (int k = 0; k < 2; ++k) {
            const uint64_t frame = pick(0, fill / 8 + 1);
            const QVBlockLookup l = buffer_.getFileOffsetForLinearAddress(frame * 8);
            double expect = 1.0;
            // A frame split between two blocks counts as 1.0 even when all of its bytes are
            // stored.
            if (!l.notFound && l.bytesInBlock >= 8 && frame * 8 + 8 <= model.cur.bytes.size()) {
                float s[2];
                std::memcpy(s, model.cur.bytes.data() + frame * 8, 8);
                // Added as float and only then widened, since the result is compared for exact
                // equality.
                expect = static_cast<double>(s[0] + s[1]) * 0.5;
            }
            const double got = buffer_.powerAtPosition(frame);
            // NaN differs from itself, so two NaN results count as a match.
            if (!(got == expect || (got != got && expect != expect)))
                return "power at frame " + std::to_string(frame);
        }
        return {};
    }

    Model model;

private:
    std::mt19937_64 rng_;
    QVBlockBuffer& buffer_;
};

TEST(BlockBufferModel, RandomSequencesReadLikeAByteArray)
{
    const uint64_t seed = envOr("QUON_MODEL_SEED", 20261218);
    const uint64_t sequences = envOr("QUON_MODEL_SEQUENCES", 2000);
    // Weights of write, cutAfter, cutBefore, setWaypoint, undo, redo, optimize.
    const std::discrete_distribution<int> kinds{52, 7, 7, 11, 10, 7, 6};
    uint64_t steps = 0;
    for (uint64_t s = 0; s < sequences; ++s) {
        auto buffer = QVBlockBuffer::create();
        ASSERT_TRUE(buffer);
        // Each sequence has its own seed, independent of the ones before it. Multiplying keeps
        // nearby seeds apart: seed 1 starts at 1000003, seed 2 at 2000006.
        Sequence seq(seed * 1000003 + s, *buffer);
        // A separate generator, so the order of step kinds does not shift when step or compare
        // draws more numbers.
        std::mt19937 kindRng(static_cast<uint32_t>(seed + s));
        std::discrete_distribution<int> pickKind = kinds;
        const int length = s % 100 == 0 ? 300 : 20;  // a few long lists too
        std::vector<std::string> history;
        for (int i = 0; i < length; ++i) {
            history.push_back(seq.step(pickKind(kindRng)));
            ++steps;
            const std::string diff = seq.compare();
            if (!diff.empty()) {
                std::string trail;
                // At most the last 12 steps; the size test keeps a short history from wrapping the
                // subtraction.
                for (size_t h = history.size() > 12 ? history.size() - 12 : 0; h < history.size(); ++h)
                    trail += "\n  " + history[h];
                FAIL() << "seed " << seed << " sequence " << s << " step " << i << ": " << diff
                       << "\nlast steps:" << trail;
            }
        }
    }
    // The defaults make 45600 steps: 20 sequences of 300 and 1980 of 20.
    EXPECT_GT(steps, 40000u);
}

}  // namespace
