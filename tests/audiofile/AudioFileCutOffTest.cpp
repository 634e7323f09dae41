// Files cut off in their data (a copy or a download that stopped, a recorder that crashed
// before it fixed its header): the reader delivers every frame that is there, tells the length
// the header states, and at the end whether the file fell short of it. Fixtures from ffmpeg,
// sox and our own writer, then truncated.

#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

using namespace audiofiletest;

namespace {

constexpr int64_t kRate = 44100;

struct CutCase {
    const char* name;
    const char* file;
    // Makes the ten-second fixture at %s (a shell-quoted path); empty: our writer, by type.
    const char* command;
    int32_t ownType;
    int64_t fileRate;         // its sample rate
    int64_t bytesPerFrame;    // 0 for compressed audio
    // The size it is cut to: a fraction of it, or (when fraction is 0) that many bytes less.
    double fraction;
    int64_t bytesLess;
    bool endsEarly;
};
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

const char kWav[] = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10\" "
                    "-c:a pcm_s16le %s";
const char kAiff[] = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10\" "
                     "-c:a pcm_s16be %s";
const char kCaf[] = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10\" "
                    "-c:a pcm_s24le %s";
const char kSoxWav[] = "sox -n -r 48000 -c 1 -b 24 %s synth 10 sine 440";
// The sample table at the front, so that a cut in the audio leaves it whole.
const char kM4a[] = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10\" "
                    "-c:a aac -b:a 128k -movflags +faststart %s";

const CutCase kCases[] = {
    {"WavIntact", "a.wav", kWav, 0, 44100, 4, 1.0, 0, false},
    {"WavHalf", "a.wav", kWav, 0, 44100, 4, 0.5, 0, true},
    {"WavOneFrameShort", "a.wav", kWav, 0, 44100, 4, 0, 4, true},
    {"WavHalfAFrameShort", "a.wav", kWav, 0, 44100, 4, 0, 2, true},
    {"SoxWav48kMonoHalf", "s.wav", kSoxWav, 0, 48000, 3, 0.5, 0, true},
    {"SoxWav48kMonoIntact", "s.wav", kSoxWav, 0, 48000, 3, 1.0, 0, false},
    {"AiffIntact", "a.aiff", kAiff, 0, 44100, 4, 1.0, 0, false},
    {"AiffHalf", "a.aiff", kAiff, 0, 44100, 4, 0.5, 0, true},
    {"CafIntact", "a.caf", kCaf, 0, 44100, 6, 1.0, 0, false},
    {"CafHalf", "a.caf", kCaf, 0, 44100, 6, 0.5, 0, true},
    {"OwnWavThird", "o.wav", "", 0, 44100, 4, 0.3, 0, true},
    {"OwnAiffThird", "o.aiff", "", 1, 44100, 4, 0.3, 0, true},
    {"OwnCafThird", "o.caf", "", 2, 44100, 4, 0.3, 0, true},
    {"M4aIntact", "a.m4a", kM4a, 0, 44100, 0, 1.0, 0, false},
    {"M4aHalf", "a.m4a", kM4a, 0, 44100, 0, 0.5, 0, true},
    // About a third of a second of AAC at 128 kb/s: within the second a container's length
    // and its decoders may differ by.
    {"M4aAFractionOfASecondShort", "a.m4a", kM4a, 0, 44100, 0, 0, 5000, false},
};

class CutOff : public testing::TestWithParam<CutCase> {};

TEST_P(CutOff, DeliversWhatIsThereAndTellsItEndedEarly)
{
    const CutCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.path(c.file);
    if (c.command[0] == '\0') {
        ASSERT_TRUE(writeFile(path, c.ownType, makeSignal("chord", 10 * kRate)));
    } else {
        std::string command = c.command;
        command.replace(command.find("%s"), 2, shellQuote(path));
        ASSERT_TRUE(run(command)) << command;
    }
    const ReadResult whole = readFile(path);
    ASSERT_TRUE(whole.opened);
    ASSERT_EQ(whole.frames.size() / 2, static_cast<size_t>(10 * kRate));
    EXPECT_EQ(whole.promisedFrames, 10 * kRate);
    EXPECT_FALSE(whole.endedEarly);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const int64_t size = info.st_size;
    const int64_t cut = c.fraction > 0 ? static_cast<int64_t>(static_cast<double>(size) * c.fraction) : size - c.bytesLess;
    ASSERT_EQ(::truncate(path.c_str(), cut), 0);

    const ReadResult r = readFile(path);
    ASSERT_TRUE(r.opened);
    const int64_t got = static_cast<int64_t>(r.frames.size() / 2);
    EXPECT_EQ(r.promisedFrames, 10 * kRate) << "the length the header states";
    EXPECT_EQ(r.endedEarly, c.endsEarly) << got << " of " << r.promisedFrames << " frames read";
    if (c.bytesPerFrame > 0) {
        // Linear PCM: the audio is the file's last chunk, so what is left of it is known to
        // the frame, and it is read as it was in the whole file.
        const int64_t dataStart = size - 10 * c.fileRate * c.bytesPerFrame;
        const int64_t there = (cut - dataStart) / c.bytesPerFrame;
        if (c.fileRate == kRate) {
            EXPECT_EQ(got, there);
            EXPECT_TRUE(std::equal(r.frames.begin(), r.frames.end(), whole.frames.begin()))
                << "the frames read differ from the whole file's";
        } else {
            const int64_t expected = there * kRate / c.fileRate;
            EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 2.0);
        }
    } else {
        // Compressed: what decodes of the packets left, as far as the cut (packets vary in
        // size, so a share of the bytes is a share of the time only roughly).
        const double kept = c.fraction > 0 ? c.fraction : 1.0 - static_cast<double>(c.bytesLess) / static_cast<double>(size);
        EXPECT_NEAR(static_cast<double>(got), kept * 10 * kRate, 0.15 * kRate);
        if (c.fraction < 1.0) {
            EXPECT_LT(got, 10 * kRate);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CutOff, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

} // namespace
