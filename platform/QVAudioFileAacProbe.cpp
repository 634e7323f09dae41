#include "platform/QVAudioFileAacProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

namespace {

constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr int kFrameSamples = 1024;

// Syntax element ids of a raw data block.
constexpr uint32_t kSingleChannelElement = 0;
constexpr uint32_t kChannelPairElement = 1;
constexpr uint32_t kEndElement = 7;
constexpr uint32_t kNoiseCodebook = 13;
constexpr uint32_t kAudioObjectLowComplexity = 2;
constexpr uint32_t kAudioObjectSbr = 5;
constexpr uint32_t kSyncExtension = 0x2b7;

int samplingIndexOf(int rate)
{
    for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
    size_t left() const { return bits_ - at_; }
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_)
            v = v << 1 | (at_ < bits_ ? (data_[at_ / 8] >> (7 - at_ % 8) & 1u) : 0u);
        return v;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t at_ = 0;
};

class BitWriter {
public:
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++bits_) {
            if (bits_ % 8 == 0)
                bytes_.push_back(0);
            if (value >> i & 1u)
                bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        }
    }
    // Whole bytes: the rest of the last one stays zero.
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// An individual channel stream of its own window (not a common one): one long window, one
// band coded as noise with its energy as the first noise value's 9-bit raw code, nothing else.
void putNoiseChannelStream(BitWriter& w)
{
    // With a global gain of 100 the band's noise gain is 100 - 90 + (code - 256): 86 makes
    // samples of about a hundredth, well inside the float range.
    w.put(100, 8);             // global_gain
    w.put(0, 1);               // ics_reserved_bit
    w.put(0, 2);               // window_sequence: only long
    w.put(0, 1);               // window_shape: sine
    w.put(1, 6);               // max_sfb
    w.put(0, 1);               // predictor_data_present
    w.put(kNoiseCodebook, 4);  // sect_cb
    w.put(1, 5);               // sect_len: one band, below the escape value 31
    w.put(256 + 76, 9);        // dpcm_noise_nrg of the first noise band
    w.put(0, 1);               // pulse_data_present
    w.put(0, 1);               // tns_data_present
    w.put(0, 1);               // gain_control_data_present
    // The noise codebook has no spectral data.
}

bool decodeProbes(AVCodecContext* dec, const QVAacStream& stream, std::vector<uint8_t>& out)
{
    out.clear();
    const std::vector<uint8_t> probe = QVAacProbeFrame(stream);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    for (int i = 0; i < 2 && ok; ++i) {
        ok = av_new_packet(packet, static_cast<int>(probe.size())) == 0;
        if (!ok)
            break;
        std::memcpy(packet->data, probe.data(), probe.size());
        ok = avcodec_send_packet(dec, packet) == 0 && avcodec_receive_frame(dec, frame) == 0 &&
             frame->nb_samples == kFrameSamples && frame->ch_layout.nb_channels == stream.channels;
        av_packet_unref(packet);
        if (ok && i == 1) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const bool planar = av_sample_fmt_is_planar(format);
            const int planes = planar ? stream.channels : 1;
            const size_t planeBytes = static_cast<size_t>(av_get_bytes_per_sample(format)) * kFrameSamples *
                                      static_cast<size_t>(planar ? 1 : stream.channels);
            ok = planeBytes > 0;
            for (int p = 0; p < planes && ok; ++p)
                out.insert(out.end(), frame->extended_data[p], frame->extended_data[p] + planeBytes);
        }
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (!ok)
        out.clear();
    return ok;
}

}  // namespace

bool QVAacLowComplexity(const AVCodecParameters& par, QVAacStream& stream)
{
    stream = QVAacStream{};
    if (par.codec_id != AV_CODEC_ID_AAC || (par.frame_size != 0 && par.frame_size != kFrameSamples))
        return false;
    const int channels = par.ch_layout.nb_channels;
    if (channels != 1 && channels != 2)
        return false;
    const int index = samplingIndexOf(par.sample_rate);
    if (index < 0)
        return false;
    if (par.extradata_size <= 0) {
        // ADTS: each packet's header configures the decoder; what the decoder found in the
        // first ones is the profile.
        if (par.profile != FF_PROFILE_AAC_LOW)
            return false;
        stream = QVAacStream{index, channels, true};
        return true;
    }
    // The decoder's configuration (AudioSpecificConfig): low complexity, the stream's rate
    // (a rate twice the configured one is SBR found in the frames) and channels, 1024-sample
    // frames, and no SBR signalled by a sync extension.
    BitReader r(par.extradata, static_cast<size_t>(par.extradata_size));
    if (r.read(5) != kAudioObjectLowComplexity || static_cast<int>(r.read(4)) != index ||
        static_cast<int>(r.read(4)) != channels)
        return false;
    if (r.read(1) != 0 || r.read(1) != 0 || r.read(1) != 0)  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
        return false;
    if (r.left() >= 16) {
        if (r.read(11) != kSyncExtension || r.read(5) != kAudioObjectSbr || r.read(1) != 0)
            return false;
    }
    stream = QVAacStream{index, channels, false};
    return true;
}

std::vector<uint8_t> QVAacProbeFrame(const QVAacStream& stream)
{
    BitWriter w;
    if (stream.channels == 1) {
        w.put(kSingleChannelElement, 3);
        w.put(0, 4);  // element_instance_tag
        putNoiseChannelStream(w);
    } else {
        w.put(kChannelPairElement, 3);
        w.put(0, 4);  // element_instance_tag
        w.put(0, 1);  // common_window: each channel has its own window
        putNoiseChannelStream(w);
        putNoiseChannelStream(w);
    }
    w.put(kEndElement, 3);
    std::vector<uint8_t> block = w.bytes();
    if (!stream.adts)
        return block;
    constexpr uint32_t kHeaderBytes = 7;  // without CRC
    const uint32_t length = kHeaderBytes + static_cast<uint32_t>(block.size());
    BitWriter h;
    h.put(0xfff, 12);  // syncword
    h.put(0, 1);       // MPEG-4
    h.put(0, 2);       // layer
    h.put(1, 1);       // protection_absent
    h.put(kAudioObjectLowComplexity - 1, 2);
    h.put(static_cast<uint32_t>(stream.samplingIndex), 4);
    h.put(0, 1);  // private_bit
    h.put(static_cast<uint32_t>(stream.channels), 3);
    h.put(0, 4);  // original_copy, home, copyright_identification_bit and _start
    h.put(length, 13);
    h.put(0x7ff, 11);  // buffer fullness: variable rate
    h.put(0, 2);       // one raw data block
    std::vector<uint8_t> frame = h.bytes();
    frame.insert(frame.end(), block.begin(), block.end());
    return frame;
}

std::vector<uint8_t> QVAacProbeOutput(AVCodecContext* dec, const QVAacStream& stream)
{
    std::vector<uint8_t> out;
    if (!dec)
        return out;
    avcodec_flush_buffers(dec);
    decodeProbes(dec, stream, out);
    return out;
}

std::vector<uint8_t> QVAacFreshProbeOutput(const AVCodec* codec, const AVCodecParameters& par, const QVAacStream& stream)
{
    std::vector<uint8_t> out;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, &par) >= 0) {
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) >= 0)
            decodeProbes(dec, stream, out);
    }
    avcodec_free_context(&dec);
    return out;
}
