// Decoding in spans (QVAudioFileCodecs.h, QVAudioFileDecoder.h): where they start, a span
// decoder (for an MP4 file one that reads its packets through the sample index), and what a span
// tells once its reads have ended.

#include "platform/QVAudioFileDecoderState.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Packets a span decoder decodes before its first frame and drops. MP3 carries state over at
// most a few frames (the bit reservoir reaches 511 bytes back: up to five frames at 32 kbit/s;
// the transform's overlap and the synthesis window one), AAC-LC one (the overlap and the last
// window's shape and sequence); the comparisons in the tests show where fewer were not enough.
constexpr int64_t kSpanPrerollPackets = 24;
// Seconds of AAC decoded at the second span's start to see whether the file draws noise there.
constexpr int64_t kNoiseLookSeconds = 10;
// What the sample indexes of an MP4 file's span decoders may take together, and what one
// takes a packet (measured on an hour of AAC: 155041 packets, 5.3 MB a decoder).
constexpr int64_t kSpanIndexBudget = 24 << 20;
constexpr int64_t kIndexBytesPerPacket = 36;

} // namespace

// The next packet from the demuxer, or from the sample index; what av_read_frame returns.
int QVAudioFileDecoder::State::readPacket()
{
    if (!readIndex)
        return av_read_frame(fmt, packet);
    if (nextEntry >= readIndex->entries().size())
        return AVERROR_EOF;
    if (!QVReadIndexedPacket(*readIndex, nextEntry, io, streamIndex, window, windowPos, packet)) {
        exact = false;  // the file does not hold what its index lists
        return AVERROR_INVALIDDATA;
    }
    ++nextEntry;
    return 0;
}

// A span decoder of an MP4 file that reads its packets through the main decoder's copy of the
// sample index: no demuxer, only the file, the decoder, and the stream's parameters.
OSStatus QVAudioFileDecoder::State::openIndexed(const State& main)
{
    QVAudioFileSetUpFFmpeg();
    if (OSStatus st = io.openForReading(path); st != kAudioNoErr)
        return st;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame)
        return kAudioFileMemFullError;
    readIndex = main.spanIndex;
    streamIndex = main.streamIndex;
    const AVCodec* codec = avcodec_find_decoder(readIndex->parameters().codec_id);
    if (!codec || codec != main.dec->codec)
        return kAudioFileUnspecifiedError;
    dec = avcodec_alloc_context3(codec);
    if (!dec)
        return kAudioFileMemFullError;
    if (avcodec_parameters_to_context(dec, &readIndex->parameters()) < 0)
        return kAudioFileUnspecifiedError;
    dec->pkt_timebase = readIndex->timeBase();
    dec->thread_count = 1;
    dec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (avcodec_open2(dec, codec, nullptr) < 0)
        return kAudioFileUnspecifiedError;
    endPts = main.endPts;
    aacLowComplexity = main.aacLowComplexity;
    aac = main.aac;
    return kAudioNoErr;
}

std::vector<int64_t> QVAudioFileDecoder::spanStarts(int count, int64_t minFrames) const
{
    const State& s = *state_;
    std::vector<int64_t> starts;
    if (s.streamIndex < 0 || !s.fmt || !s.clientSet || s.origin == INT64_MIN || !s.exact || s.pendingError != kAudioNoErr)
        return starts;
    const AVCodecParameters* par = s.fmt->streams[s.streamIndex]->codecpar;
    // MP3, AAC-LC and linear PCM (which carries no state from one frame to the next at all).
    const bool pcm = QVIsLinearPCM(par->codec_id);
    if (!pcm && par->codec_id != AV_CODEC_ID_MP3 && !s.aacLowComplexity)
        return starts;
    // Spans start on a packet's first frame (compressed) or anywhere (linear PCM).
    const int64_t step = pcm ? 1 : QVPacketFrames(*par);
    if (par->sample_rate != s.clientRate || step <= 0)
        return starts;
    int64_t length = 0;
    if (fileLengthFrames(length) != kAudioNoErr || length <= 0 || minFrames <= 0)
        return starts;
    int64_t n = std::min<int64_t>(count, length / minFrames);
    // The span decoders of an MP4 file read their packets through one copy of its sample index.
    // Where there is none (a fragmented file), each holds a demuxer with the file's whole index
    // (some kIndexBytesPerPacket a packet: 5 MB an hour of AAC): no more spans than keep them
    // all within kSpanIndexBudget.
    if (std::strstr(s.fmt->iformat->name, "mp4")) {
        AVStream* st = s.fmt->streams[s.streamIndex];
        s.spanIndex = QVSampleIndex::copy(*st);
        const int64_t packets = avformat_index_get_entries_count(st);
        if (!s.spanIndex)
            n = std::min<int64_t>(n, kSpanIndexBudget / std::max<int64_t>(1, packets * kIndexBytesPerPacket));
    }
    if (n < 2)
        return starts;
    for (int64_t i = 0; i < n; ++i)
        starts.push_back(length * i / n / step * step);
    // AAC coded with noise bands all through (noisy sound at low rates) would have its spans
    // decoded in vain and then be read from the start: a short decode at the second span's
    // start that draws noise tells of it first. (Encoders also use a few in the first seconds
    // of other sound, which only the first span decodes.)
    if (s.aacLowComplexity && drawsNoiseAt(starts[1], kNoiseLookSeconds * par->sample_rate))
        starts.clear();
    return starts;
}

bool QVAudioFileDecoder::drawsNoiseAt(int64_t first, int64_t frames) const
{
    std::unique_ptr<QVAudioFileDecoding> span;
    if (openSpan(first, first + frames, span) != kAudioNoErr)
        return true;
    std::vector<float> chunk(4096 * static_cast<size_t>(state_->clientChannels));
    uint32_t n = 0;
    do {
        n = 4096;
        if (span->read(chunk.data(), n) != kAudioNoErr)
            return true;
    } while (n > 0);
    return span->spanDrewNoise();
}

OSStatus QVAudioFileDecoder::openSpan(int64_t first, int64_t end, std::unique_ptr<QVAudioFileDecoding>& span) const
{
    span.reset();
    const State& s = *state_;
    if (s.origin == INT64_MIN || first < 0 || end <= first || !s.clientSet)
        return kAudioParamErr;
    auto fresh = std::unique_ptr<State>(new (std::nothrow) State);
    if (!fresh)
        return kAudioFileMemFullError;
    fresh->path = s.path;
    fresh->spanDecoder = first > 0;
    if (OSStatus st = s.spanIndex ? fresh->openIndexed(s) : fresh->open(false); st != kAudioNoErr)
        return st;
    if (fresh->streamIndex != s.streamIndex)
        return kAudioFileUnspecifiedError;
    fresh->clientSet = true;
    fresh->clientRate = s.clientRate;
    fresh->clientChannels = s.clientChannels;
    fresh->origin = s.origin;
    fresh->spanFirst = first;
    fresh->spanEnd = end;
    const AVCodecParameters& par = fresh->streamPar();
    const bool pcm = QVIsLinearPCM(par.codec_id);
    const int64_t frameSize = QVPacketFrames(par) > 0 ? QVPacketFrames(par) : 1152;
    fresh->prerollFirst = pcm ? first : std::max<int64_t>(0, first - kSpanPrerollPackets * frameSize);
    if (fresh->readIndex) {
        // Straight to the packet that holds the pre-roll's first frame.
        const int64_t ts = av_rescale_q(fresh->prerollFirst + s.origin, AVRational{1, par.sample_rate}, fresh->readIndex->timeBase());
        fresh->nextEntry = fresh->readIndex->firstEndingAfter(ts);
        span.reset(new (std::nothrow) QVAudioFileDecoder(std::move(fresh)));
        return span ? kAudioNoErr : kAudioFileMemFullError;
    }
    const AVStream* st = fresh->fmt->streams[fresh->streamIndex];
    // A sample table takes the demuxer straight there, and so does linear PCM (a frame's place
    // in the file is its number times the frame's size); elsewhere the packets before are read
    // and skipped (see pullFrame), which keeps every time stamp as a read from the start has it.
    if (fresh->prerollFirst > 0 && (pcm || std::strstr(fresh->fmt->iformat->name, "mp4"))) {
        const int64_t ts = av_rescale_q(fresh->prerollFirst + s.origin, AVRational{1, st->codecpar->sample_rate}, st->time_base);
        if (avformat_seek_file(fresh->fmt, fresh->streamIndex, INT64_MIN, ts, ts, 0) < 0)
            return kAudioFileUnspecifiedError;
    }
    span.reset(new (std::nothrow) QVAudioFileDecoder(std::move(fresh)));
    return span ? kAudioNoErr : kAudioFileMemFullError;
}

void QVAudioFileDecoder::endSpanAt(int64_t end)
{
    State& s = *state_;
    s.spanEnd = end;
    if (s.placing && s.nextPlace >= end)
        s.decoderEnded = true;
}

bool QVAudioFileDecoder::spanExact() const
{
    const State& s = *state_;
    if (!s.exact || !s.placing || s.pendingError != kAudioNoErr || s.io.ioStatus() != kAudioNoErr)
        return false;
    return s.spanEnd == INT64_MAX || s.nextPlace == s.spanEnd;
}

bool QVAudioFileDecoder::spanDrewNoise()
{
    State& s = *state_;
    if (s.streamIndex < 0 || !s.aacLowComplexity)
        return false;
    s.decoderEnded = s.demuxEnded = true;
    s.haveFrame = false;
    av_frame_unref(s.frame);
    const std::vector<uint8_t> after = QVAacProbeOutput(s.dec, s.aac);
    const std::vector<uint8_t> fresh = QVAacFreshProbeOutput(s.dec->codec, s.streamPar(), s.aac);
    return after.empty() || after != fresh;
}
