#include "platform/QVAudioFileDecoder.h"

#include "platform/QVAudioFileDecoderState.h"
#include "platform/QVAudioFileStatedLength.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// soxr precision in bits: the very-high-quality setting.
constexpr double kResamplerPrecision = 28.0;
// Rates below this are no audio anyone records; resampling them to 44100 Hz multiplies every
// sample (and the resampler's delay) tens of thousands of times.
constexpr int kMinSampleRate = 1000;
// Decoding errors in a row after which a stream counts as ended.
constexpr int kMaxErrorsInARow = 10000;


// The WAV demuxer's packets: 4 KB unless told, a hundred and fifty thousand of them for an
// hour of CD audio, each a trip through the demuxer, the decoder and the converter. 256 KB
// is 1.5 s of 16-bit stereo at 44100 Hz; each span decoder holds a packet and its frame.
constexpr int kWavPacketBytes = 1 << 18;

} // namespace

bool QVIsLinearPCM(AVCodecID id, const char*& name)
{
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    name = desc ? desc->name : "";
    return std::strncmp(name, "pcm_", 4) == 0 && av_get_bits_per_sample(id) > 0;
}

bool QVIsLinearPCM(AVCodecID id)
{
    const char* name = "";
    return QVIsLinearPCM(id, name);
}

int64_t QVPacketFrames(const AVCodecParameters& par)
{
    if (par.frame_size > 0)
        return par.frame_size;
    return par.codec_id == AV_CODEC_ID_AAC ? 1024 : par.codec_id == AV_CODEC_ID_MP3 ? 1152 : 0;
}

OSStatus QVAudioFileDecoder::State::open(bool decodeAhead)
{
    QVAudioFileSetUpFFmpeg();
    if (OSStatus st = io.openForReading(path); st != kAudioNoErr)
        return st;
    fmt = avformat_alloc_context();
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!fmt || !packet || !frame)
        return kAudioFileMemFullError;
    fmt->pb = io.context();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = &QVAudioFileRefuseNestedOpen;
    // Demuxers that open further inputs themselves (concat) inherit this list: no protocol at all.
    fmt->protocol_whitelist = av_strdup("none");
    if (!fmt->protocol_whitelist)
        return kAudioFileMemFullError;
    // The path is only a hint for probing by name; all data comes through our own I/O.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        fmt = nullptr;  // freed by avformat_open_input
        return io.ioStatus() != kAudioNoErr ? io.ioStatus() : kAudioFileUnspecifiedError;
    }
    avformat_find_stream_info(fmt, nullptr);
    // Only now: the packets the probe above read stay queued until they are decoded, and
    // large ones would hold megabytes per decoder.
    if (std::strcmp(fmt->iformat->name, "wav") == 0 && fmt->priv_data)
        av_opt_set_int(fmt->priv_data, "max_size", kWavPacketBytes, 0);
    if (io.ioStatus() != kAudioNoErr)
        return io.ioStatus();
    // An MP4-family file without any track is what an empty recording saved as M4A looks like
    // (the muxer leaves out a track that has no samples): a valid file of no frames.
    if (fmt->nb_streams == 0 && std::strstr(fmt->iformat->name, "mp4")) {
        decoderEnded = demuxEnded = true;
        return kAudioNoErr;
    }
    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return kAudioFileUnspecifiedError;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* st = fmt->streams[streamIndex];
    if (st->codecpar->sample_rate > 0 && st->codecpar->sample_rate < kMinSampleRate)
        return kAudioFileUnspecifiedError;
    dec = avcodec_alloc_context3(codec);
    if (!dec)
        return kAudioFileMemFullError;
    if (avcodec_parameters_to_context(dec, st->codecpar) < 0)
        return kAudioFileUnspecifiedError;
    dec->pkt_timebase = st->time_base;
    if (std::strstr(fmt->iformat->name, "mp4") && st->duration != AV_NOPTS_VALUE && st->duration > 0)
        endPts = (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
    readStatedLength();
    dec->thread_count = 1;
    // Decoders that can (MP3, for one) deliver interleaved float, which then needs no conversion.
    dec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (avcodec_open2(dec, codec, nullptr) < 0)
        return kAudioFileUnspecifiedError;
    aacLowComplexity = QVAacLowComplexity(*st->codecpar, aac);

    if (!decodeAhead)
        return kAudioNoErr;
    // Decode ahead to the first frame, so that a file nothing in which decodes fails here.
    // A container with an audio stream but no packets at all is a valid empty file.
    if (pullFrame() == 1) {
        haveFrame = true;
    } else {
        if (pendingError != kAudioNoErr)
            return pendingError;
        if (packetsSeen > 0)
            return kAudioFileUnspecifiedError;
    }
    return kAudioNoErr;
}

void QVAudioFileDecoder::State::readStatedLength()
{
    const AVStream* st = fmt->streams[streamIndex];
    const QVReadAt readAt = [this](uint64_t offset, void* buf, size_t n) { return io.readAt(offset, buf, n); };
    if (std::strcmp(fmt->iformat->name, "wav") == 0)
        statedFrames = QVStatedWavFrames(readAt);
    else if (std::strcmp(fmt->iformat->name, "caf") == 0)
        statedFrames = QVStatedCafFrames(readAt);
    // Elsewhere what the demuxer read from the header (AIFF's frame count, an MP4 track's
    // length, an MP3's frame count); a length estimated from the file's size states nothing.
    if (statedFrames == 0 && fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->codecpar->sample_rate > 0)
        statedFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});
}

// 1 with a frame of audio in `frame`, 0 at the end of the stream.
int QVAudioFileDecoder::State::pullFrame()
{
    int errorsInARow = 0;
    while (!decoderEnded) {
        int ret = avcodec_receive_frame(dec, frame);
        if (ret == 0) {
            if (endPts != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
                const int64_t left = av_rescale_q(endPts - frame->pts, dec->pkt_timebase, AVRational{1, frame->sample_rate});
                frame->nb_samples = static_cast<int>(std::clamp<int64_t>(left, 0, frame->nb_samples));
            }
            if (frame->nb_samples > 0 && frame->sample_rate >= kMinSampleRate && frame->ch_layout.nb_channels > 0 &&
                frame->format >= 0 && placeFrame()) {
                decodedFrames += frame->nb_samples - frameStart;
                return 1;
            }
            av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR_EOF) {
            decoderEnded = true;
            break;
        }
        if (ret != AVERROR(EAGAIN)) {
            // A packet that does not decode is skipped, as players do.
            if (++errorsInARow > kMaxErrorsInARow)
                decoderEnded = true;
            continue;
        }
        if (demuxEnded) {
            decoderEnded = true;
            break;
        }
        ret = readPacket();
        if (ret < 0) {
            // The end, or data the demuxer cannot go on with: keep what decoded cleanly.
            if (io.ioStatus() != kAudioNoErr)
                pendingError = io.ioStatus();
            demuxEnded = true;
            avcodec_send_packet(dec, nullptr);
            continue;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        ++packetsSeen;
        // A span decoder's packets wholly before its pre-roll are read, not decoded.
        if (prerollFirst > 0 && packet->pts != AV_NOPTS_VALUE && origin != INT64_MIN &&
            samplesOf(packet->pts + packet->duration) <= prerollFirst) {
            av_packet_unref(packet);
            continue;
        }
        ret = avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        if (ret < 0 && ++errorsInARow > kMaxErrorsInARow)
            decoderEnded = true;
    }
    return 0;
}


int64_t QVAudioFileDecoder::State::samplesOf(int64_t pts) const
{
    const int rate = streamPar().sample_rate;
    return av_rescale_q(pts, dec->pkt_timebase, AVRational{1, rate > 0 ? rate : 1}) - (origin == INT64_MIN ? 0 : origin);
}

// Places the decoded frame: false when it is dropped (before the span's first frame, or at or
// after its end). Notes where frames do not follow each other without a gap.
bool QVAudioFileDecoder::State::placeFrame()
{
    frameStart = 0;
    if (frame->pts == AV_NOPTS_VALUE) {
        exact = false;  // no place: delivered as it comes, where spans cannot be used
        if (spanDecoder) {
            decoderEnded = true;
            return false;
        }
        return true;
    }
    if (origin == INT64_MIN)
        origin = samplesOf(frame->pts);
    // Places count samples of the stream's rate: a frame of another (AAC whose frames turn
    // out to carry SBR) has no place among them.
    if (frame->sample_rate != streamPar().sample_rate)
        exact = false;
    const int64_t place = samplesOf(frame->pts);
    const int64_t n = frame->nb_samples;
    if (!placing) {
        if (place + n <= spanFirst)
            return false;  // pre-roll
        if (place > spanFirst)
            exact = false;  // the span's first frame is missing
        frameStart = static_cast<int>(std::max<int64_t>(0, spanFirst - place));
        placing = true;
    } else if (place != nextPlace) {
        exact = false;
    }
    nextPlace = place + n;
    if (place >= spanEnd) {
        decoderEnded = true;
        return false;
    }
    if (nextPlace >= spanEnd) {
        frame->nb_samples = static_cast<int>(spanEnd - place);
        nextPlace = spanEnd;
        decoderEnded = true;  // this frame is the span's last
    }
    return true;
}

// A fresh context on every attempt: swr_init must not be called again after it failed.
OSStatus QVAudioFileDecoder::State::buildConverter(AVChannelLayout& in, bool equalMix, bool soxr)
{
    swr_free(&swr);
    AVChannelLayout out{};
    av_channel_layout_default(&out, clientChannels);
    int ret = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, clientRate, &in,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (ret < 0 || !swr)
        return kAudioFileUnsupportedDataFormatError;
    if (soxr) {
        av_opt_set_int(swr, "resampler", SWR_ENGINE_SOXR, 0);
        av_opt_set_double(swr, "precision", kResamplerPrecision, 0);
    }
    const int inChannels = in.nb_channels;
    if (equalMix || (inChannels == 1 && clientChannels > 1)) {
        // Every input channel into every output channel; one channel keeps its full level.
        std::vector<double> matrix(static_cast<size_t>(inChannels) * clientChannels, 1.0 / inChannels);
        if (swr_set_matrix(swr, matrix.data(), inChannels) < 0)
            return kAudioFileUnsupportedDataFormatError;
    } else if (inChannels > clientChannels) {
        // Mix-down gains scaled so no output exceeds the loudest input.
        av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
    }
    if (swr_init(swr) < 0) {
        swr_free(&swr);
        return kAudioFileUnsupportedDataFormatError;
    }
    return kAudioNoErr;
}

OSStatus QVAudioFileDecoder::State::ensureConverter()
{
    if (((swr && !swrDone) || passthrough) && frame->format == swrInFormat && frame->sample_rate == swrInRate &&
        av_channel_layout_compare(&frame->ch_layout, &swrInLayout) == 0)
        return kAudioNoErr;
    // A stream whose parameters change mid-way: the old converter's tail is delivered first
    // by the caller (see read), then a new converter takes over.
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return kAudioFileMemFullError;
    AVChannelLayout client{};
    av_channel_layout_default(&client, clientChannels);
    passthrough = frame->format == AV_SAMPLE_FMT_FLT && frame->sample_rate == clientRate &&
                  av_channel_layout_compare(&in, &client) == 0;
    av_channel_layout_uninit(&client);
    OSStatus st = kAudioNoErr;
    if (passthrough) {
        swr_free(&swr);
    } else {
        // soxr first; FFmpeg's own resampler when soxr is missing. A layout that has no
        // standard mix-down gets every channel into both outputs alike.
        for (const bool soxr : {true, false}) {
            st = buildConverter(in, false, soxr);
            if (st != kAudioNoErr && in.nb_channels > clientChannels)
                st = buildConverter(in, true, soxr);
            if (st == kAudioNoErr)
                break;
        }
    }
    av_channel_layout_uninit(&in);
    if (st != kAudioNoErr)
        return st;
    swrDone = false;
    swrInFormat = frame->format;
    swrInRate = frame->sample_rate;
    av_channel_layout_uninit(&swrInLayout);
    av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
    return kAudioNoErr;
}

void QVAudioFileDecoder::State::takeLeftover(float*& dest, uint32_t& room)
{
    const size_t channels = static_cast<size_t>(clientChannels);
    const size_t frames = std::min<size_t>((leftoverEnd - leftoverPos) / channels, room);
    std::memcpy(dest, leftover.data() + leftoverPos, frames * channels * sizeof(float));
    dest += frames * channels;
    room -= static_cast<uint32_t>(frames);
    leftoverPos += frames * channels;
    if (leftoverPos >= leftoverEnd)
        leftoverPos = leftoverEnd = 0;
}

// Converts inCount samples (or, with no input, the converter's tail) giving swr room for
// all of its output (outMax, its own upper bound): straight into dest when that fits, else
// through `leftover`. swr is never short of output space, so it never holds back input.
OSStatus QVAudioFileDecoder::State::convertInto(const uint8_t** in, int inCount, int outMax, float*& dest, uint32_t& room)
{
    if (outMax <= 0)
        return kAudioNoErr;
    const size_t channels = static_cast<size_t>(clientChannels);
    if (static_cast<uint32_t>(outMax) <= room) {
        auto* out = reinterpret_cast<uint8_t*>(dest);
        const int n = swr_convert(swr, &out, outMax, in, inCount);
        if (n < 0)
            return kAudioFileUnsupportedDataFormatError;
        dest += static_cast<size_t>(n) * channels;
        room -= static_cast<uint32_t>(n);
        return kAudioNoErr;
    }
    const size_t need = static_cast<size_t>(outMax) * channels;
    if (leftover.size() < need)
        leftover.resize(need);
    auto* out = reinterpret_cast<uint8_t*>(leftover.data());
    const int n = swr_convert(swr, &out, outMax, in, inCount);
    if (n < 0)
        return kAudioFileUnsupportedDataFormatError;
    leftoverPos = 0;
    leftoverEnd = static_cast<size_t>(n) * channels;
    takeLeftover(dest, room);
    return kAudioNoErr;
}

// Converts the current frame from frameOffset in slices whose output fits the caller's space,
// so that what goes through `leftover` stays small whatever the rate ratio.
OSStatus QVAudioFileDecoder::State::convertFrame(float*& dest, uint32_t& room)
{
    const int total = frame->nb_samples;
    if (passthrough) {
        const size_t channels = static_cast<size_t>(clientChannels);
        const auto* samples = reinterpret_cast<const float*>(frame->extended_data[0]) +
                              static_cast<size_t>(frameOffset) * channels;
        const size_t count = static_cast<size_t>(total - frameOffset);
        const size_t now = std::min<size_t>(count, room);
        std::memcpy(dest, samples, now * channels * sizeof(float));
        dest += now * channels;
        room -= static_cast<uint32_t>(now);
        const size_t rest = (count - now) * channels;
        if (rest > 0) {
            if (leftover.size() < rest)
                leftover.resize(rest);
            std::memcpy(leftover.data(), samples + now * channels, rest * sizeof(float));
            leftoverPos = 0;
            leftoverEnd = rest;
        }
        frameOffset = total;
        return kAudioNoErr;
    }
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? frame->ch_layout.nb_channels : 1;
    const size_t stride = static_cast<size_t>(bytes) * (planar ? 1 : frame->ch_layout.nb_channels);
    std::vector<const uint8_t*> in(static_cast<size_t>(planes));
    while (frameOffset < total && room > 0 && leftoverEnd == leftoverPos) {
        int count = total - frameOffset;
        int outMax = swr_get_out_samples(swr, count);
        while (outMax > static_cast<int>(room) && count > 1) {
            count = std::max(1, count / 2);
            outMax = swr_get_out_samples(swr, count);
        }
        if (outMax < 0)
            return kAudioFileUnsupportedDataFormatError;
        for (int p = 0; p < planes; ++p)
            in[static_cast<size_t>(p)] = frame->extended_data[p] + static_cast<size_t>(frameOffset) * stride;
        if (OSStatus st = convertInto(in.data(), count, outMax, dest, room); st != kAudioNoErr)
            return st;
        frameOffset += count;
    }
    return kAudioNoErr;
}

OSStatus QVAudioFileDecoder::State::flushConverter(float*& dest, uint32_t& room)
{
    const OSStatus st = convertInto(nullptr, 0, swr_get_out_samples(swr, 0), dest, room);
    swrDone = true;
    return st;
}

QVAudioFileDecoder::QVAudioFileDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

QVAudioFileDecoder::~QVAudioFileDecoder() = default;

OSStatus QVAudioFileDecoder::open(const std::string& path, std::unique_ptr<QVAudioFileDecoder>& decoder)
{
    decoder.reset();
    auto state = std::unique_ptr<State>(new (std::nothrow) State);
    if (!state)
        return kAudioFileMemFullError;
    state->path = path;
    if (OSStatus st = state->open(); st != kAudioNoErr)
        return st;
    decoder.reset(new (std::nothrow) QVAudioFileDecoder(std::move(state)));
    return decoder ? kAudioNoErr : kAudioFileMemFullError;
}

OSStatus QVAudioFileDecoder::fileDataFormat(AudioStreamBasicDescription& format) const
{
    format = AudioStreamBasicDescription{};
    if (state_->streamIndex < 0 || !state_->fmt)
        return kAudioNoErr;  // no track (or a span decoder without a demuxer): nothing to describe
    const AVCodecParameters* par = state_->fmt->streams[state_->streamIndex]->codecpar;
    format.mSampleRate = par->sample_rate;
    format.mChannelsPerFrame = static_cast<uint32_t>(std::max(par->ch_layout.nb_channels, 0));
    const char* name = "";
    if (QVIsLinearPCM(par->codec_id, name)) {
        const auto bits = static_cast<uint32_t>(av_get_bits_per_sample(par->codec_id));
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagIsPacked;
        if (name[4] == 'f')
            format.mFormatFlags |= kAudioFormatFlagIsFloat;
        else if (name[4] == 's')
            format.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
        const size_t len = std::strlen(name);
        if (len >= 2 && std::strcmp(name + len - 2, "be") == 0)
            format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        format.mBitsPerChannel = bits;
        format.mBytesPerFrame = bits / 8 * format.mChannelsPerFrame;
        format.mBytesPerPacket = format.mBytesPerFrame;
        format.mFramesPerPacket = 1;
    } else if (par->codec_id == AV_CODEC_ID_AAC) {
        format.mFormatID = kAudioFormatMPEG4AAC;
        format.mFramesPerPacket = par->frame_size > 0 ? static_cast<uint32_t>(par->frame_size) : 1024;
    } else if (par->codec_id == AV_CODEC_ID_MP3) {
        format.mFormatID = kAudioFormatMPEGLayer3;
        format.mFramesPerPacket = par->frame_size > 0 ? static_cast<uint32_t>(par->frame_size) : 1152;
    } else {
        format.mFormatID = par->codec_tag;
        format.mFramesPerPacket = par->frame_size > 0 ? static_cast<uint32_t>(par->frame_size) : 0;
    }
    return kAudioNoErr;
}

OSStatus QVAudioFileDecoder::setClientDataFormat(const AudioStreamBasicDescription& format)
{
    const uint32_t needFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    const bool supported = format.mFormatID == kAudioFormatLinearPCM &&
                           (format.mFormatFlags & ~needFlags) == 0 && (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
                           format.mBitsPerChannel == 32 && (format.mChannelsPerFrame == 1 || format.mChannelsPerFrame == 2) &&
                           format.mBytesPerFrame == 4 * format.mChannelsPerFrame && format.mFramesPerPacket == 1 &&
                           format.mBytesPerPacket == format.mBytesPerFrame && format.mSampleRate >= 1.0 &&
                           format.mSampleRate <= 768000.0 && format.mSampleRate == static_cast<int>(format.mSampleRate);
    if (!supported)
        return kAudioFileUnsupportedDataFormatError;
    State& s = *state_;
    s.clientSet = true;
    s.clientRate = static_cast<int>(format.mSampleRate);
    s.clientChannels = static_cast<int>(format.mChannelsPerFrame);
    swr_free(&s.swr);
    s.passthrough = false;
    s.swrDone = false;
    s.leftoverPos = s.leftoverEnd = 0;
    return kAudioNoErr;
}

OSStatus QVAudioFileDecoder::fileLengthFrames(int64_t& frames) const
{
    frames = 0;
    if (state_->streamIndex < 0 || !state_->fmt)
        return kAudioNoErr;
    const AVStream* st = state_->fmt->streams[state_->streamIndex];
    const int rate = st->codecpar->sample_rate;
    if (rate <= 0)
        return kAudioFileUnsupportedDataFormatError;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        frames = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
    else if (state_->fmt->duration != AV_NOPTS_VALUE && state_->fmt->duration > 0)
        frames = av_rescale(state_->fmt->duration, rate, AV_TIME_BASE);
    return kAudioNoErr;
}

int64_t QVAudioFileDecoder::statedLengthFrames() const
{
    return state_->statedFrames;
}

int64_t QVAudioFileDecoder::decodedFrames() const
{
    return state_->decodedFrames;
}

OSStatus QVAudioFileDecoder::read(float* dest, uint32_t& frames)
{
    State& s = *state_;
    const uint32_t wanted = frames;
    frames = 0;
    if (!s.clientSet)
        return kAudioParamErr;
    if (!dest && wanted > 0)
        return kAudioParamErr;
    uint32_t room = wanted;
    OSStatus status = kAudioNoErr;
    while (room > 0 && status == kAudioNoErr) {
        if (s.leftoverEnd > s.leftoverPos) {
            s.takeLeftover(dest, room);
        } else if (s.haveFrame) {
            // A change of rate, sample format or layout delivers the old converter's tail first.
            if (s.frameOffset == s.frameStart && s.swr && !s.swrDone &&
                (s.frame->format != s.swrInFormat || s.frame->sample_rate != s.swrInRate ||
                 av_channel_layout_compare(&s.frame->ch_layout, &s.swrInLayout) != 0)) {
                status = s.flushConverter(dest, room);
                continue;
            }
            if (s.frameOffset == s.frameStart)
                status = s.ensureConverter();
            if (status == kAudioNoErr)
                status = s.convertFrame(dest, room);
            if (status != kAudioNoErr || s.frameOffset >= s.frame->nb_samples) {
                av_frame_unref(s.frame);
                s.haveFrame = false;
                s.frameOffset = 0;
                s.frameStart = 0;
            }
        } else if (!s.decoderEnded) {
            s.haveFrame = s.pullFrame() == 1;
            s.frameOffset = s.haveFrame ? s.frameStart : 0;
        } else if (s.swr && !s.swrDone) {
            status = s.flushConverter(dest, room);
        } else {
            break;
        }
    }
    frames = wanted - room;
    if (status != kAudioNoErr) {
        // The stream cannot be converted any further: it ends here.
        s.decoderEnded = true;
        s.haveFrame = false;
        s.passthrough = false;
        swr_free(&s.swr);
        if (frames == 0)
            return status;
        s.pendingError = s.pendingError != kAudioNoErr ? s.pendingError : status;
        return kAudioNoErr;
    }
    if (frames == 0 && s.pendingError != kAudioNoErr) {
        status = s.pendingError;
        s.pendingError = kAudioNoErr;
    }
    return status;
}

OSStatus QVAudioFileDecoder::seekToStart()
{
    // Opening afresh restores every piece of decoder state (encoder-delay trimming included)
    // exactly as at the first read, whatever the container.
    auto fresh = std::unique_ptr<State>(new (std::nothrow) State);
    if (!fresh)
        return kAudioFileMemFullError;
    fresh->path = state_->path;
    if (OSStatus st = fresh->open(); st != kAudioNoErr)
        return st;
    fresh->clientSet = state_->clientSet;
    fresh->clientRate = state_->clientRate;
    fresh->clientChannels = state_->clientChannels;
    state_ = std::move(fresh);
    return kAudioNoErr;
}
