// Decoding a file in spans gives, joined, exactly what one read from the start gives: the
// same number of frames and the same samples, for the files that can be split (MP3, AAC-LC and
// linear PCM at 44100 Hz), and a file that cannot is not split. An AAC file with noise bands
// all through is not split; one whose noise bands begin after the second span's start splits,
// but its spans say they drew noise, and so hold what a read from the start gives only where
// no span before drew any. Fixtures of two and a half minutes made by ffmpeg here; spans
// of 20 s, so that each file splits into seven.

#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace audiofiletest;

namespace {

constexpr int kSeconds = 150;
constexpr int64_t kSpanFrames = 20 * 44100;
constexpr uint64_t kChunk = 100000;

// Pink noise and two tones, the left and right channels apart.
const std::string kSource = "-f lavfi -i \"anoisesrc=d=150:c=pink:r=%RATE%:a=0.3:seed=5\" -f lavfi -i "
                            "\"sine=f=440:r=%RATE%:d=150\" -filter_complex \"[0][1]amerge=inputs=2,pan=stereo|c0=c0+0.3*c1|c1=0.6*c0-0.4*c1\"";

// White noise, the two channels apart, which ffmpeg's AAC encoder codes in noise bands all
// through at low rates (it codes some in the first seconds of the other source too); and the
// same after 50 s of silence.
const std::string kNoise = "-f lavfi -i \"anoisesrc=d=150:c=white:r=%RATE%:a=0.5:seed=7\" -f lavfi -i "
                           "\"anoisesrc=d=150:c=white:r=%RATE%:a=0.5:seed=8\" -filter_complex \"[0][1]amerge=inputs=2\"";
const std::string kLateNoise =
    "-f lavfi -i \"aevalsrc=0|0:d=50:s=%RATE%\" -f lavfi -i \"anoisesrc=d=100:c=white:r=%RATE%:a=0.5:seed=7\" -f lavfi -i "
    "\"anoisesrc=d=100:c=white:r=%RATE%:a=0.5:seed=8\" -filter_complex \"[1][2]amerge=inputs=2[n];[0][n]concat=n=2:v=0:a=1\"";

enum class Source { kToneAndPink, kNoise, kLateNoise };

struct SpanCase {
    const char* name;
    const char* file;
    const char* codec;  // ffmpeg output options
    int rate;           // the source's rate
    bool splits;        // spans are offered
    Source source = Source::kToneAndPink;  // late noise: spans draw AAC noise after one before did, and differ
};

const SpanCase kCases[] = {
    {"mp3_cbr_lame_header", "a.mp3", "-c:a libmp3lame -b:a 192k", 44100, true},
    {"mp3_cbr_no_header", "a.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 44100, true},
    {"mp3_vbr_lame_header", "a.mp3", "-c:a libmp3lame -q:a 2", 44100, true},
    {"mp3_vbr_no_header", "a.mp3", "-c:a libmp3lame -q:a 6 -write_xing 0", 44100, true},
    // 32 kbit/s: the bit reservoir reaches back over several frames.
    {"mp3_32k_mono", "a.mp3", "-c:a libmp3lame -b:a 32k -ac 1", 44100, true},
    {"mp3_48k_resampled", "a.mp3", "-c:a libmp3lame -b:a 192k", 48000, false},
    // Linear PCM: spans seek straight to their first frame.
    {"wav_s16", "a.wav", "-c:a pcm_s16le", 44100, true},
    {"wav_f32_mono", "a.wav", "-c:a pcm_f32le -ac 1", 44100, true},
    {"wav_s24_six_channels", "a.wav", "-c:a pcm_s24le -ac 6", 44100, true},
    {"aiff_s16be", "a.aiff", "-c:a pcm_s16be", 44100, true},
    {"caf_s24be", "a.caf", "-c:a pcm_s24be -f caf", 44100, true},
    {"wav_48k_resampled", "a.wav", "-c:a pcm_s16le", 48000, false},
    {"aac_m4a", "a.m4a", "-c:a aac -b:a 128k", 44100, true},
    {"aac_m4a_mono", "a.m4a", "-c:a aac -b:a 64k -ac 1", 44100, true},
    {"aac_adts", "a.aac", "-c:a aac -b:a 128k -f adts", 44100, true},
    {"aac_m4a_48k_resampled", "a.m4a", "-c:a aac -b:a 128k", 48000, false},
    {"aac_m4a_noise_bands_mono", "a.m4a", "-c:a aac -b:a 24k -aac_pns 1 -ac 1", 44100, false, Source::kNoise},
    {"aac_m4a_late_noise_bands_mono", "a.m4a", "-c:a aac -b:a 24k -aac_pns 1 -ac 1", 44100, true, Source::kLateNoise},
    {"aac_m4a_late_noise_bands_stereo", "a.m4a", "-c:a aac -b:a 48k -aac_pns 1", 44100, true, Source::kLateNoise},
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

std::string sourceAt(int rate, Source source = Source::kToneAndPink)
{
    std::string s = source == Source::kNoise ? kNoise : source == Source::kLateNoise ? kLateNoise : kSource;
    for (size_t at; (at = s.find("%RATE%")) != std::string::npos;)
        s.replace(at, 6, std::to_string(rate));
    return s;
}

// The frames of the spans that start at `starts`, each read by its own reader, joined; the
// first span from `main` (which has delivered nothing yet). exact: every reader says its
// frames sat where a read from the start puts them, and no span drew noise after one before
// it had. drew: some span drew noise.
Frames readSpans(QVAudioFileReader& main, const std::vector<int64_t>& starts, bool& exact, bool* drew = nullptr)
{
    Frames joined;
    exact = true;
    bool drewBefore = false;
    std::vector<float> chunk(kChunk * 2);
    for (size_t i = 0; i < starts.size(); ++i) {
        const int64_t end = i + 1 < starts.size() ? starts[i + 1] : INT64_MAX;
        std::shared_ptr<QVAudioFileReader> span;
        QVAudioFileReader* reader = &main;
        if (i == 0) {
            main.endSpanAt(end);
        } else {
            OSStatus status = kAudioNoErr;
            span = main.openSpan(starts[i], end, status);
            EXPECT_TRUE(span) << "span " << i << " status " << status;
            if (!span)
                return joined;
            reader = span.get();
        }
        while (const uint32_t n = reader->readFramesInto(chunk.data(), kChunk))
            joined.insert(joined.end(), chunk.begin(), chunk.begin() + n * 2);
        exact = exact && reader->spanExact();
        const bool drewNoise = reader->spanDrewNoise();
        exact = exact && !(drewNoise && drewBefore);
        drewBefore = drewBefore || drewNoise;
    }
    if (drew)
        *drew = drewBefore;
    return joined;
}

class Spans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(Spans, JoinToExactlyTheReadFromTheStart)
{
    const SpanCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.path(c.file);
    ASSERT_TRUE(run("ffmpeg -v error -y " + sourceAt(c.rate, c.source) + " " + c.codec + " " + shellQuote(path)));
    const ReadResult whole = readFile(path, kChunk);
    ASSERT_TRUE(whole.opened);
    ASSERT_GT(whole.frames.size(), static_cast<size_t>(kSeconds - 1) * 44100 * 2);

    OSStatus status = kAudioNoErr;
    std::shared_ptr<QVAudioFileReader> main = QVAudioFileReader::createQuiet(path, status);
    ASSERT_TRUE(main);
    const std::vector<int64_t> starts = main->spanStarts(8, kSpanFrames);
    if (!c.splits) {
        EXPECT_TRUE(starts.empty()) << starts.size() << " spans offered";
        return;
    }
    ASSERT_EQ(starts.size(), 7u);
    bool exact = false;
    bool drew = false;
    const Frames joined = readSpans(*main, starts, exact, &drew);
    ASSERT_EQ(joined.size(), whole.frames.size());
    size_t firstDiff = joined.size();
    for (size_t i = 0; i < joined.size() && firstDiff == joined.size(); ++i)
        if (std::memcmp(&joined[i], &whole.frames[i], sizeof(float)) != 0)
            firstDiff = i;
    if (c.source == Source::kLateNoise) {
        EXPECT_TRUE(drew);
        // The spans really differ (so the fixture shows what the noise check is for), and
        // they say so.
        EXPECT_LT(firstDiff, joined.size());
        EXPECT_FALSE(exact);
        return;
    }
    EXPECT_TRUE(exact);
    EXPECT_EQ(firstDiff, joined.size()) << "first different sample at frame " << firstDiff / 2;
}

INSTANTIATE_TEST_SUITE_P(Files, Spans, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SpanCase>& i) { return std::string(i.param.name); });

// Damaged frames in the middle (bytes overwritten inside two spans): the read from the start
// loses them, and so the spans whose time stamps no longer follow on say they are not exact
// (a load then reads the file from the start); the others still are.
TEST(DamagedSpans, SayWhereTheirFramesDoNotFollowOn)
{
    ScratchDir dir;
    const std::string path = dir.path("a.mp3");
    ASSERT_TRUE(run("ffmpeg -v error -y " + sourceAt(44100) + " -c:a libmp3lame -b:a 128k " + shellQuote(path)));
    std::vector<uint8_t> bytes = fileBytes(path);
    for (const double at : {0.31, 0.62})
        for (size_t i = 0; i < 3000; ++i)
            bytes[static_cast<size_t>(at * static_cast<double>(bytes.size())) + i] = static_cast<uint8_t>(i * 37);
    writeBytes(path, bytes);
    const ReadResult whole = readFile(path, kChunk);
    ASSERT_TRUE(whole.opened);
    ASSERT_LT(whole.frames.size(), static_cast<size_t>(kSeconds) * 44100 * 2);  // frames were lost
    OSStatus status = kAudioNoErr;
    std::shared_ptr<QVAudioFileReader> main = QVAudioFileReader::createQuiet(path, status);
    ASSERT_TRUE(main);
    const std::vector<int64_t> starts = main->spanStarts(8, kSpanFrames);
    ASSERT_EQ(starts.size(), 7u);
    bool exact = true;
    readSpans(*main, starts, exact);
    EXPECT_FALSE(exact);
}

} // namespace
