// The two ends of an input queue's ring without a server: fragments go in as the server hands
// them over (with holes, partial frames and a ring that fills up), and the timeline that comes
// out must be the stream that went in, each byte at its place, with silence where audio was
// lost or missing.
#include "platform/QVCaptureStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrame = 4;
constexpr size_t kRing = 32;  // 8 frames; after a loss, audio is taken again once 16 bytes are free

struct Step {
    enum Kind { Data, Hole, Take } kind;
    size_t bytes;
};

// What the timeline holds: stretches of the incoming stream, or silence for lost audio.
struct Span {
    bool lost;
    size_t bytes;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Span> timeline;  // everything taken, in order
    uint32_t partialBytes;       // kept back for the next fragment at the end
    size_t lossesBegun;          // how many takes reported a new loss
};

// Byte k of the stream the server hands over; holes are zero there.
unsigned char streamByte(size_t k)
{
    return static_cast<unsigned char>(1 + k % 251);
}

TEST(CaptureStep, KeepsTheTimelineWholeThroughHolesPartialFramesAndLosses)
{
    const Case cases[] = {
        {"fits", {{Step::Data, 12}, {Step::Take, 64}}, {{false, 12}}, 0, 0},
        {"hole is silence", {{Step::Data, 8}, {Step::Hole, 8}, {Step::Data, 4}, {Step::Take, 64}}, {{false, 20}}, 0, 0},
        {"partial frames join up", {{Step::Data, 3}, {Step::Data, 6}, {Step::Data, 3}, {Step::Take, 64}}, {{false, 12}}, 0, 0},
        {"a cut-off frame waits", {{Step::Data, 6}, {Step::Take, 64}}, {{false, 4}}, 2, 0},
        {"a cut-off hole waits too", {{Step::Data, 2}, {Step::Hole, 4}, {Step::Data, 2}, {Step::Take, 64}}, {{false, 8}}, 0, 0},
        // The ring takes 32, loses 8; with 8 free it still loses; with 16 free it takes again.
        {"overrun, then audio once half is free",
         {{Step::Data, 40}, {Step::Take, 8}, {Step::Data, 8}, {Step::Take, 8}, {Step::Data, 8}, {Step::Take, 64}},
         {{false, 32}, {true, 16}, {false, 8}}, 0, 1},
        {"a hole during a loss is lost too",
         {{Step::Data, 32}, {Step::Hole, 8}, {Step::Take, 16}, {Step::Data, 4}, {Step::Take, 64}},
         {{false, 32}, {true, 8}, {false, 4}}, 0, 1},
        // 34 in: 32 fit, 2 wait; the next fragment completes that frame into a full ring.
        {"a loss starting with a completed frame",
         {{Step::Data, 34}, {Step::Data, 10}, {Step::Take, 16}, {Step::Data, 4}, {Step::Take, 64}},
         {{false, 32}, {true, 12}, {false, 4}}, 0, 1},
        // Taken in small pieces, the silence comes out in pieces and counts as one loss.
        {"silence taken in pieces",
         {{Step::Data, 36}, {Step::Take, 16}, {Step::Data, 12}, {Step::Take, 8}, {Step::Take, 8}, {Step::Take, 4},
          {Step::Take, 64}},
         {{false, 32}, {true, 4}, {false, 12}}, 0, 1},
        // Two losses, each after the ring filled again.
        {"two losses",
         {{Step::Data, 36}, {Step::Take, 16}, {Step::Data, 24}, {Step::Take, 64}, {Step::Data, 4}, {Step::Take, 64}},
         {{false, 32}, {true, 4}, {false, 16}, {true, 8}, {false, 4}}, 0, 2},
        // A loss that has not ended yet is not in the timeline yet.
        {"a loss still going on", {{Step::Data, 40}, {Step::Take, 64}}, {{false, 32}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVSpscRing ring(kRing);
        QVSpscRing losses(4 * sizeof(QVCaptureLoss));
        QVCaptureState state(kFrame);
        QVCaptureReader reader;
        std::vector<unsigned char> in;    // the stream as the server handed it over
        std::vector<unsigned char> out;   // the timeline taken from the ring
        std::vector<bool> outLost;        // per byte of it: silence for lost audio
        size_t lossesBegun = 0;
        for (const Step& s : c.steps) {
            if (s.kind == Step::Take) {
                std::vector<unsigned char> dest(s.bytes, 0xEE);
                const QVCaptureTake t = qvCaptureTake(reader, ring, losses, dest.data(), s.bytes);
                ASSERT_LE(t.bytes, s.bytes);
                ASSERT_LE(t.lostOffset + t.lostBytes, t.bytes);
                EXPECT_EQ(t.bytes % kFrame, 0u);
                for (size_t i = 0; i < t.bytes; ++i) {
                    out.push_back(dest[i]);
                    outLost.push_back(t.lostBytes > 0 && i >= t.lostOffset && i < t.lostOffset + t.lostBytes);
                }
                lossesBegun += t.lossBegan ? 1 : 0;
                continue;
            }
            std::vector<unsigned char> fragment(s.bytes);
            for (size_t i = 0; i < s.bytes; ++i)
                fragment[i] = s.kind == Step::Hole ? 0 : streamByte(in.size() + i);
            qvCaptureFragment(state, s.kind == Step::Hole ? nullptr : fragment.data(), s.bytes, ring, losses);
            in.insert(in.end(), fragment.begin(), fragment.end());
        }
        // Each byte at its place in time: the stream's own, or silence where it was lost.
        size_t at = 0;
        for (const Span& span : c.timeline) {
            for (size_t i = 0; i < span.bytes; ++i, ++at) {
                ASSERT_LT(at, out.size()) << "the timeline is shorter than expected";
                EXPECT_EQ(outLost[at], span.lost) << "byte " << at;
                EXPECT_EQ(out[at], span.lost ? 0 : in[at]) << "byte " << at;
            }
        }
        EXPECT_EQ(out.size(), at) << "the timeline is longer than expected";
        EXPECT_EQ(state.partialBytes, c.partialBytes);
        EXPECT_EQ(lossesBegun, c.lossesBegun);
    }
}

}  // namespace
