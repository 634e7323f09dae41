// The probe frames that tell whether an AAC decode drew noise, on FFmpeg's own decoder: they
// decode, they draw (a decoder that has decoded them once makes other samples of them than a
// fresh one, so a flush leaves the generator where it was), and after a whole file they give
// what a fresh decoder gives exactly when the file has no noise bands. And which streams
// count as AAC-LC from their decoder configuration.

#include "platform/QVAudioFileAacProbe.h"

#include "AudioFileTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace audiofiletest;

namespace {

// A decoder of the file's audio stream, its parameters and what a probe must match.
struct Opened {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    int stream = -1;
    QVAacStream aac;
    bool lowComplexity = false;
    ~Opened()
    {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    const AVCodecParameters& par() const { return *fmt->streams[stream]->codecpar; }
};

bool open(const std::string& path, Opened& o)
{
    if (avformat_open_input(&o.fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(o.fmt, nullptr) < 0)
        return false;
    const AVCodec* codec = nullptr;
    o.stream = av_find_best_stream(o.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (o.stream < 0 || !codec)
        return false;
    o.dec = avcodec_alloc_context3(codec);
    if (!o.dec || avcodec_parameters_to_context(o.dec, &o.par()) < 0)
        return false;
    o.dec->thread_count = 1;
    o.lowComplexity = QVAacLowComplexity(o.par(), o.aac);
    return avcodec_open2(o.dec, codec, nullptr) >= 0;
}

// Decodes every packet of the file; the number of frames.
int decodeAll(Opened& o)
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    while (av_read_frame(o.fmt, packet) >= 0) {
        if (packet->stream_index == o.stream && avcodec_send_packet(o.dec, packet) == 0)
            while (avcodec_receive_frame(o.dec, frame) == 0)
                ++frames;
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return frames;
}

struct ProbeCase {
    const char* name;
    const char* source;  // ffmpeg input options
    const char* codec;   // ffmpeg output options
    bool noiseBands;     // the encoder codes noise bands
};

// White noise, the two channels apart, which ffmpeg's AAC encoder codes in noise bands at low
// rates. It codes some even in pink noise and tones in the first seconds: the files that must
// have none are made with noise substitution off.
#define QV_WHITE_NOISE                                                                         \
    "-f lavfi -i \"anoisesrc=d=8:c=white:r=44100:a=0.5:seed=7\" -f lavfi -i "                   \
    "\"anoisesrc=d=8:c=white:r=44100:a=0.5:seed=8\" -filter_complex \"[0][1]amerge=inputs=2\""
#define QV_PINK "-f lavfi -i \"anoisesrc=d=8:c=pink:r=44100:a=0.3:seed=2\" -ac 2"

const ProbeCase kProbeCases[] = {
    {"stereo_m4a", QV_PINK, "-c:a aac -b:a 128k -aac_pns 0 -f mp4", false},
    {"mono_m4a", "-f lavfi -i \"sine=f=440:r=44100:d=8\"", "-c:a aac -b:a 64k -aac_pns 0 -f mp4", false},
    {"stereo_adts", QV_PINK, "-c:a aac -b:a 128k -aac_pns 0 -f adts", false},
    {"stereo_m4a_noise_bands_in_pink", QV_PINK, "-c:a aac -b:a 128k -aac_pns 1 -f mp4", true},
    {"mono_m4a_noise_bands", QV_WHITE_NOISE, "-c:a aac -b:a 24k -aac_pns 1 -ac 1 -f mp4", true},
    {"stereo_adts_noise_bands", QV_WHITE_NOISE, "-c:a aac -b:a 48k -aac_pns 1 -f adts", true},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, DrawsAndTellsWhetherTheDecodeBeforeDrew)
{
    const ProbeCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.path("a");
    ASSERT_TRUE(run("ffmpeg -v error -y " + std::string(c.source) + " " + c.codec + " " + shellQuote(path)));
    Opened o;
    ASSERT_TRUE(open(path, o));
    ASSERT_TRUE(o.lowComplexity);
    const std::vector<uint8_t> fresh = QVAacFreshProbeOutput(o.dec->codec, o.par(), o.aac);
    ASSERT_EQ(fresh.size(), 1024u * sizeof(float) * static_cast<size_t>(o.par().ch_layout.nb_channels));
    EXPECT_EQ(QVAacFreshProbeOutput(o.dec->codec, o.par(), o.aac), fresh);  // nothing but the probes counts
    // Audible, so that other noise is other samples.
    float loudest = 0;
    for (size_t i = 0; i < fresh.size(); i += sizeof(float)) {
        float v = 0;
        std::memcpy(&v, &fresh[i], sizeof v);
        loudest = std::max(loudest, std::abs(v));
    }
    EXPECT_GT(loudest, 1e-4f);
    EXPECT_LT(loudest, 1.0f);

    ASSERT_GT(decodeAll(o), 300);
    const std::vector<uint8_t> afterFile = QVAacProbeOutput(o.dec, o.aac);
    ASSERT_EQ(afterFile.size(), fresh.size());
    EXPECT_EQ(afterFile != fresh, c.noiseBands);
    // The probes themselves draw: decoded again, they make other samples.
    const std::vector<uint8_t> again = QVAacProbeOutput(o.dec, o.aac);
    ASSERT_EQ(again.size(), fresh.size());
    EXPECT_NE(again, afterFile);
}

INSTANTIATE_TEST_SUITE_P(Files, Probe, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

// Decoder configurations (AudioSpecificConfig) beside what they are.
struct ConfigCase {
    const char* name;
    std::vector<uint8_t> config;
    int rate;
    int channels;
    bool lowComplexity;
};

const ConfigCase kConfigs[] = {
    {"lc_stereo_44100", {0x12, 0x10}, 44100, 2, true},
    {"lc_mono_48000", {0x11, 0x88}, 48000, 1, true},
    // What ffmpeg's encoder writes: a sync extension saying there is no SBR.
    {"lc_stereo_no_sbr_signalled", {0x12, 0x10, 0x56, 0xe5, 0x00}, 44100, 2, true},
    {"sbr_signalled_in_sync_extension", {0x12, 0x10, 0x56, 0xe5, 0x88}, 44100, 2, false},
    {"he_aac_explicit", {0x2b, 0x92, 0x08, 0x00}, 44100, 2, false},
    {"main_profile", {0x0a, 0x10}, 44100, 2, false},
    {"frames_of_960", {0x12, 0x14}, 44100, 2, false},
    {"rate_differs_from_stream", {0x12, 0x10}, 88200, 2, false},
    {"six_channels", {0x12, 0x30}, 44100, 6, false},
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class Config : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(Config, IsLowComplexityOnlyWithoutSbrAndInFramesOf1024)
{
    const ConfigCase& c = GetParam();
    AVCodecParameters* par = avcodec_parameters_alloc();
    ASSERT_TRUE(par);
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = c.rate;
    av_channel_layout_default(&par->ch_layout, c.channels);
    par->extradata = static_cast<uint8_t*>(av_mallocz(c.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    ASSERT_TRUE(par->extradata);
    std::memcpy(par->extradata, c.config.data(), c.config.size());
    par->extradata_size = static_cast<int>(c.config.size());
    QVAacStream stream;
    EXPECT_EQ(QVAacLowComplexity(*par, stream), c.lowComplexity);
    avcodec_parameters_free(&par);
}

INSTANTIATE_TEST_SUITE_P(Configs, Config, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

} // namespace
