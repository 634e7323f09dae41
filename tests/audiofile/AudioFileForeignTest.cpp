// Files made by sox and ffmpeg in other rates, sample formats, channel counts and codecs are
// delivered as 44100 Hz stereo float with the tone where it belongs.

#include "AudioFileTestSupport.h"
#include "support/AlertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace audiofiletest;

namespace {

struct ForeignCase {
    const char* name;
    const char* file;     // file name (its extension matters)
    const char* command;  // %OUT% is replaced by the quoted path; makes one second of 1 kHz
    int rate;             // the file's own rate
    int channels;
    double amplitude;     // of the tone in every channel, 0 when not checked
    double minToneDb;     // distortion plus noise at least this far below the tone
    int lengthSlack;      // frames the delivered length may differ from one second at 44100
    int sizeSlack;        // frames fileSizeInFrames may differ from one second at the file's rate
                          // (MP3: the container's frame count, encoder delay and padding included)
};

std::string build(const std::string& command, const std::string& out)
{
    std::string s = command;
    const std::string key = "%OUT%";
    s.replace(s.find(key), key.size(), shellQuote(out));
    return s;
}

#define FF "ffmpeg -v error -y -f lavfi -i "
#define TONE(rate, layout) "\"aevalsrc=0.5*sin(2*PI*1000*t):s=" #rate ":d=1:c=" layout "\""

const ForeignCase kCases[] = {
    {"sox_wav_s16_22050_mono", "a.wav", "sox -D -n -r 22050 -c 1 -b 16 %OUT% synth 1 sine 1000 vol 0.5", 22050, 1, 0.5, 85, 2, 0},
    {"sox_wav_s24_96000_stereo", "a.wav", "sox -D -n -r 96000 -c 2 -b 24 %OUT% synth 1 sine 1000 vol 0.5", 96000, 2, 0.5, 110, 2, 0},
    {"sox_wav_s24_44100_stereo", "a.wav", "sox -D -n -r 44100 -c 2 -b 24 %OUT% synth 1 sine 1000 vol 0.5", 44100, 2, 0.5, 120, 0, 0},
    {"sox_aiff_s16_8000_mono", "a.aiff", "sox -D -n -r 8000 -c 1 -b 16 %OUT% synth 1 sine 1000 vol 0.5", 8000, 1, 0.5, 80, 2, 0},
    {"sox_aif_s32_11025_stereo", "a.aif", "sox -D -n -r 11025 -c 2 -b 32 %OUT% synth 1 sine 1000 vol 0.5", 11025, 2, 0.5, 100, 2, 0},
    {"ffmpeg_wav_f32_48000_stereo", "a.wav", FF TONE(48000, "stereo") " -c:a pcm_f32le %OUT%", 48000, 2, 0.5, 100, 2, 0},
    {"ffmpeg_wav_f64_44100_mono", "a.wav", FF TONE(44100, "mono") " -c:a pcm_f64le %OUT%", 44100, 1, 0.5, 130, 0, 0},
    {"ffmpeg_wav_u8_16000_mono", "a.wav", FF TONE(16000, "mono") " -c:a pcm_u8 %OUT%", 16000, 1, 0.5, 35, 2, 0},
    {"ffmpeg_caf_s24_32000_stereo", "a.caf", FF TONE(32000, "stereo") " -c:a pcm_s24le -f caf %OUT%", 32000, 2, 0.5, 110, 2, 0},
    {"ffmpeg_caf_s16be_44100_mono", "a.caf", FF TONE(44100, "mono") " -c:a pcm_s16be -f caf %OUT%", 44100, 1, 0.5, 85, 0, 0},
    // No standard layout for 47 channels: every channel goes into both outputs alike.
    {"sox_wav_s16_8000_47ch", "a.wav", "sox -D -n -r 8000 -c 47 -b 16 %OUT% synth 1 sine 1000 vol 0.5", 8000, 47, 0.5, 80, 2, 0},
    {"ffmpeg_wav_s16_44100_5.1", "a.wav", FF TONE(44100, "5.1") " -c:a pcm_s16le %OUT%", 44100, 6, 0, 80, 0, 0},
    {"ffmpeg_mp3_44100_stereo", "a.mp3", FF TONE(44100, "stereo") " -c:a libmp3lame -b:a 192k %OUT%", 44100, 2, 0.5, 60, 0, 2304},
    {"ffmpeg_mp3_48000_mono", "a.mp3", FF TONE(48000, "mono") " -c:a libmp3lame -b:a 128k %OUT%", 48000, 1, 0.5, 60, 2, 2304},
    {"ffmpeg_m4a_aac_48000_stereo", "a.m4a", FF TONE(48000, "stereo") " -c:a aac -b:a 192k %OUT%", 48000, 2, 0.5, 45, 2, 0},
    {"ffmpeg_mp4_aac_44100_mono", "a.mp4", FF TONE(44100, "mono") " -c:a aac -b:a 128k -f mp4 %OUT%", 44100, 1, 0.5, 45, 0, 0},
    {"ffmpeg_m4r_aac_44100_stereo", "a.m4r", FF TONE(44100, "stereo") " -c:a aac -b:a 192k -f ipod %OUT%", 44100, 2, 0.5, 45, 0, 0},
    // ADTS declares no encoder delay: the priming frame and the padding stay.
    {"ffmpeg_aac_adts_44100_stereo", "a.aac", FF TONE(44100, "stereo") " -c:a aac -b:a 192k -f adts %OUT%", 44100, 2, 0.5, 45, 2048, 2048},
    {"ffmpeg_flac_44100_stereo", "a.flac", FF TONE(44100, "stereo") " -c:a flac -sample_fmt s16 %OUT%", 44100, 2, 0.5, 85, 0, 0},
    // Vorbis in Ogg: FFmpeg drops the first 256 frames of the stream.
    {"ffmpeg_ogg_vorbis_22050_mono", "a.ogg", FF TONE(22050, "mono") " -c:a libvorbis %OUT%", 22050, 1, 0.5, 20, 600, 0},
};

// RMS of one channel over [first, first + n).
double rms(const Frames& f, size_t channel, size_t first, size_t n)
{
    double sum = 0;
    for (size_t i = first; i < first + n; ++i)
        sum += static_cast<double>(f[2 * i + channel]) * f[2 * i + channel];
    return std::sqrt(sum / static_cast<double>(n));
}

} // namespace

class ForeignFiles : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFiles, DeliveredAs44100HzStereoFloat)
{
    const ForeignCase& c = GetParam();
    AlertCapture alerts;
    ScratchDir dir;
    const std::string path = dir.path(c.file);
    ASSERT_TRUE(run(build(c.command, path))) << build(c.command, path);
    const ReadResult r = readFile(path, 264600);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(alerts.count(), 0u);

    const long frames = static_cast<long>(r.frames.size() / 2);
    EXPECT_NEAR(frames, 44100, c.lengthSlack);
    EXPECT_NEAR(r.fileSizeInFrames, c.rate, c.sizeSlack);
    ASSERT_GT(frames, 30000);

    // The middle half second, away from the encoders' and resamplers' edges.
    const size_t first = 11025, n = 22050;
    for (size_t ch = 0; ch < 2; ++ch) {
        const double toneDb = sineResidualDb(r.frames.data() + ch, first, n, 2, 1000.0, 44100.0);
        RecordProperty("tone_db_" + std::to_string(ch), std::to_string(toneDb));
        EXPECT_GE(toneDb, c.minToneDb) << "channel " << ch;
        if (c.amplitude > 0) {
            EXPECT_NEAR(rms(r.frames, ch, first, n), c.amplitude / std::sqrt(2.0), 0.02) << "channel " << ch;
        }
    }
    if (c.channels == 1) {
        for (size_t i = 0; i < r.frames.size(); i += 2)
            ASSERT_EQ(r.frames[i], r.frames[i + 1]) << "mono must reach both channels alike, frame " << i / 2;
    }
    // Mixed down without clipping: many channels of 0.5 never sum past the loudest of them
    // (measured where the tone is steady: a resampler rings where a tone starts abruptly).
    const auto mid = r.frames.begin() + static_cast<long>(2 * first);
    const float peak = std::fabs(*std::max_element(mid, mid + static_cast<long>(2 * n),
                                                   [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_LE(peak, c.channels > 2 ? 0.5f + 1e-3f : 1.0f);
    if (c.channels > 2) {
        EXPECT_GT(rms(r.frames, 0, first, n), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(SoxAndFFmpeg, ForeignFiles, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});
