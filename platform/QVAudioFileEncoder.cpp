/*
 * Turns interleaved 32-bit float frames into an audio file: 16-bit PCM in WAVE, AIFF or CAF, or
 * AAC in M4A, with FFmpeg as muxer and encoder and QVAudioFileIO doing the file access. Calls run
 * in the order create, setClientDataFormat, write as often as needed, dispose; create already
 * writes the header, and dispose drains the encoder and writes the trailer. State carries the
 * running time stamp, the partly filled AAC frame and the first error between calls. Once an error
 * is stored, later writes answer it and dispose leaves out the trailer.
 */
#include "platform/QVAudioFileEncoder.h"

#include "platform/QVAudioFileIO.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Frames converted per PCM packet; bounds the scratch memory whatever a caller hands over.
constexpr uint32_t kPCMSliceFrames = 32768;

inline float clipUnit(float x)
{
    // Comparisons with NaN are false, so a NaN passes both limits unchanged and is caught by the
    // last line; infinities end at 1 or -1.
    x = x > 1.0f ? 1.0f : x;
    x = x < -1.0f ? -1.0f : x;
    return x == x ? x : 0.0f;  // NaN is silence
}

// Rounds to the nearest step of 1/32768 and saturates: +1.0 gives 32767, -1.0 gives -32768.
inline int16_t toInt16(float x)
{
    // The final cast cuts towards zero, so half a step is added away from zero first: 0.00002
    // scales to about 0.66, becomes 1.16 and gives 1. The limits and the NaN test must come before
    // the cast, since converting a NaN or an out-of-range float to an integer is undefined.
    float y = x * 32768.0f;
    y = y > 32767.0f ? 32767.0f : y;
    y = y < -32768.0f ? -32768.0f : y;
    y = y == y ? y : 0.0f;
    return static_cast<int16_t>(static_cast<int32_t>(y + (y >= 0.0f ? 0.5f : -0.5f)));
}

bool isIntegerRate(double rate)
{
    // The range is tested first so that the cast to int is defined; a NaN fails there too. 44100.5
    // is refused because it differs from its own integer part.
    return rate >= 1.0 && rate <= 768000.0 && rate == static_cast<double>(static_cast<int>(rate));
}

} // namespace

struct QVAudioFileEncoder::State {
    QVAudioFileIO io;
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* enc = nullptr;  // AAC only
    AVFrame* frame = nullptr;       // AAC input being filled
    AVPacket* packet = nullptr;
    // Samples per channel already in frame. Between writes it stays below the frame's size,
    // because a full frame is encoded at once.
    int frameFill = 0;
    // Time stamp of the next PCM packet or AAC frame, counted in frames at the file's rate.
    // Samples waiting in frame are not yet counted.
    int64_t nextPts = 0;
    bool pcm = true;
    bool bigEndian = false;
    int channels = 0;
    int rate = 0;
    bool clientSet = false;
    bool headerWritten = false;
    bool disposed = false;
    OSStatus error = kAudioNoErr;  // the first failure; every later write answers it
    // 16-bit output of one PCM slice, kept between writes; it never grows beyond 32768 frames of 8
    // channels.
    std::vector<int16_t> scratch;

    ~State() { release(); }

    // Runs at the end of dispose and again in the destructor, so every pointer must be null
    // afterwards. The av free functions used above see to that themselves; avformat_free_context
    // does not, hence the explicit reset of fmt.
    void release()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        if (fmt) {
            fmt->pb = nullptr;  // owned by io
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        io.close();
    }

    OSStatus failure(int ret)
    {
        // Only the first failure is kept. The file's own status goes before FFmpeg's code because
        // it is more precise, and callers that know only of a file error pass 0 as ret.
        if (error == kAudioNoErr) {
            if (io.ioStatus() != kAudioNoErr)
                error = io.ioStatus();
            else if (ret == AVERROR(ENOMEM))
                error = kAudioFileMemFullError;
            else
                error = kAudioFileIOError;
        }
        return error;
    }

    OSStatus writePCM(const float* frames, uint32_t count);
    OSStatus writeAAC(const float* frames, uint32_t count);
    OSStatus encodeAAC(AVFrame* input);
};

// Works in slices: 100000 frames go out as three packets of 32768 and one of 1696. If a slice
// fails, those before it have already been handed to the muxer.
OSStatus QVAudioFileEncoder::State::writePCM(const float* frames, uint32_t count)
{
    const size_t ch = static_cast<size_t>(channels);
    while (count > 0) {
        const uint32_t n = std::min(count, kPCMSliceFrames);
        const size_t samples = n * ch;
        if (scratch.size() < samples)
            scratch.resize(samples);
        int16_t* out = scratch.data();
        if (bigEndian) {
            for (size_t i = 0; i < samples; ++i) {
                // The swap is done on the unsigned value so that the right shift brings in zeros
                // and not copies of the sign bit: 0x1234 becomes 0x3412.
                const auto v = static_cast<uint16_t>(toInt16(frames[i]));
                out[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
            }
        } else {
            for (size_t i = 0; i < samples; ++i)
                out[i] = toInt16(frames[i]);
        }
        // The packet only borrows scratch. av_write_frame takes no ownership, and the pointer is
        // cleared afterwards so that the packet never refers to memory a later resize has freed.
        packet->data = reinterpret_cast<uint8_t*>(out);
        packet->size = static_cast<int>(samples * sizeof(int16_t));
        packet->pts = packet->dts = nextPts;
        packet->duration = n;
        packet->stream_index = stream->index;
        const int ret = av_write_frame(fmt, packet);
        packet->data = nullptr;
        packet->size = 0;
        if (ret < 0)
            return failure(ret);
        nextPts += n;
        frames += samples;
        count -= n;
    }
    return kAudioNoErr;
}

// Sends one frame, or null to start the final drain, then writes every packet the encoder has
// ready. EAGAIN (it wants more input) and EOF (it is drained) are both the normal end of the loop.
OSStatus QVAudioFileEncoder::State::encodeAAC(AVFrame* input)
{
    int ret = avcodec_send_frame(enc, input);
    if (ret < 0)
        return failure(ret);
    for (;;) {
        ret = avcodec_receive_packet(enc, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return kAudioNoErr;
        if (ret < 0)
            return failure(ret);
        // The encoder's own durations can be off by a few samples at the end; a packet stands
        // for frame_size samples from its time stamp, cut at the last frame handed over, so
        // that the container's length (the edit list in M4A) is exactly what was written.
        if (packet->pts != AV_NOPTS_VALUE)
            packet->duration = std::clamp<int64_t>(nextPts - packet->pts, 0, enc->frame_size > 0 ? enc->frame_size : 1024);
        // Writing the header may have changed the stream's time base, so the stamps are converted
        // from the encoder's. The duration set above is in samples and has to be in place before
        // this: with 1500 frames written, a last packet at 1024 lasts 476.
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_write_frame(fmt, packet);
        // av_write_frame leaves the packet's data with the caller, so it is released before the
        // result is looked at, on failure too.
        av_packet_unref(packet);
        if (ret < 0)
            return failure(ret);
    }
}

// Splits the interleaved input into one plane per channel and encodes each time a frame is full.
// What is left waits for the next call: 1500 frames at a frame size of 1024 encode one frame and
// leave 476, and the next write needs 548 more to fill the second.
OSStatus QVAudioFileEncoder::State::writeAAC(const float* frames, uint32_t count)
{
    const int frameSize = frame->nb_samples;
    while (count > 0) {
        // The encoder may still hold a reference to the buffers of the frame sent last; this gives
        // the frame new ones in that case. Checking when the frame is empty is enough, as it is
        // not sent again until it is full or dispose flushes it.
        if (frameFill == 0 && av_frame_make_writable(frame) < 0)
            return failure(AVERROR(ENOMEM));
        const int n = static_cast<int>(std::min<uint32_t>(count, static_cast<uint32_t>(frameSize - frameFill)));
        for (int c = 0; c < channels; ++c) {
            float* plane = reinterpret_cast<float*>(frame->extended_data[c]) + frameFill;
            const float* in = frames + c;
            for (int i = 0; i < n; ++i)
                plane[i] = clipUnit(in[static_cast<size_t>(i) * channels]);
        }
        frameFill += n;
        frames += static_cast<size_t>(n) * channels;
        count -= static_cast<uint32_t>(n);
        if (frameFill == frameSize) {
            frame->pts = nextPts;
            // Must move on before encodeAAC runs, which measures packet durations against nextPts.
            nextPts += frameSize;
            frameFill = 0;
            if (OSStatus st = encodeAAC(frame); st != kAudioNoErr)
                return st;
        }
    }
    return kAudioNoErr;
}

QVAudioFileEncoder::QVAudioFileEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

QVAudioFileEncoder::~QVAudioFileEncoder()
{
    // A status from this dispose is lost; a caller who needs to know whether the file was
    // completed calls dispose itself.
    if (state_ && !state_->disposed)
        dispose();
}

// The formats and the AAC encoder are checked before the file is opened, so a refused request does
// not touch a file already at path. On any failure encoder stays null and State's destructor frees
// what was set up so far.
OSStatus QVAudioFileEncoder::create(const std::string& path, uint32_t fileType, const AudioStreamBasicDescription& df,
                                    uint32_t flags, std::unique_ptr<QVAudioFileEncoder>& encoder)
{
    encoder.reset();
    QVAudioFileSetUpFFmpeg();
    const char* muxer = nullptr;
    bool pcm = true;
    switch (fileType) {
    case kQVAudioFileWAVEType: muxer = "wav"; break;
    case kQVAudioFileAIFFType: muxer = "aiff"; break;
    case kQVAudioFileCAFType: muxer = "caf"; break;
    case kQVAudioFileM4AType: muxer = "ipod"; pcm = false; break;
    default: return kAudioFileUnsupportedFileTypeError;
    }
    if (!isIntegerRate(df.mSampleRate) || df.mChannelsPerFrame < 1)
        return kAudioFileUnsupportedDataFormatError;
    const bool bigEndian = (df.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    if (pcm) {
        // Packed, interleaved, signed 16-bit only: stereo must state 4 bytes a frame and a packet.
        // WAVE takes little-endian samples, AIFF big-endian, CAF either.
        const bool ok = df.mFormatID == kAudioFormatLinearPCM && df.mBitsPerChannel == 16 &&
                        (df.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
                        !(df.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved)) &&
                        df.mChannelsPerFrame <= 8 && df.mBytesPerFrame == 2 * df.mChannelsPerFrame &&
                        df.mFramesPerPacket == 1 && df.mBytesPerPacket == df.mBytesPerFrame &&
                        !(fileType == kQVAudioFileWAVEType && bigEndian) && !(fileType == kQVAudioFileAIFFType && !bigEndian);
        if (!ok)
            return kAudioFileUnsupportedDataFormatError;
    } else if (df.mFormatID != kAudioFormatMPEG4AAC || df.mChannelsPerFrame > 2 ||
               (df.mFramesPerPacket != 0 && df.mFramesPerPacket != 1024)) {
        return kAudioFileUnsupportedDataFormatError;
    }

    auto state = std::unique_ptr<State>(new (std::nothrow) State);
    if (!state)
        return kAudioFileMemFullError;
    State& s = *state;
    s.pcm = pcm;
    s.bigEndian = bigEndian;
    s.channels = static_cast<int>(df.mChannelsPerFrame);
    s.rate = static_cast<int>(df.mSampleRate);
    const AVCodec* codec = nullptr;
    if (!pcm) {
        codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return kAudioFileUnsupportedDataFormatError;
    }
    if (OSStatus st = s.io.openForWriting(path, (flags & kQVAudioFileFlagsEraseFile) != 0); st != kAudioNoErr)
        return st;
    if (avformat_alloc_output_context2(&s.fmt, nullptr, muxer, nullptr) < 0 || !s.fmt)
        return kAudioFileMemFullError;
    s.fmt->pb = s.io.context();
    if (pcm)
        s.fmt->flags |= AVFMT_FLAG_BITEXACT;  // plain headers, no software tag
    s.packet = av_packet_alloc();
    s.stream = avformat_new_stream(s.fmt, nullptr);
    if (!s.packet || !s.stream)
        return kAudioFileMemFullError;

    AVCodecParameters* par = s.stream->codecpar;
    if (pcm) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = bigEndian ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        par->sample_rate = s.rate;
        av_channel_layout_default(&par->ch_layout, s.channels);
        par->bits_per_coded_sample = 16;
        par->bits_per_raw_sample = 16;
        par->block_align = 2 * s.channels;
        par->bit_rate = static_cast<int64_t>(s.rate) * s.channels * 16;
        // One tick is one frame, so nextPts serves directly as the packet's time stamp.
        s.stream->time_base = AVRational{1, s.rate};
    } else {
        s.enc = avcodec_alloc_context3(codec);
        if (!s.enc)
            return kAudioFileMemFullError;
        s.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        s.enc->sample_rate = s.rate;
        av_channel_layout_default(&s.enc->ch_layout, s.channels);
        s.enc->bit_rate = kAACBitRate;
        s.enc->time_base = AVRational{1, s.rate};
        // Such a container keeps the codec's configuration in its header, not in the packets. The
        // encoder has to know before it is opened.
        if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            s.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(s.enc, codec, nullptr) < 0)
            return kAudioFileUnsupportedDataFormatError;
        // Copied after opening, since the encoder produces its configuration data only then and
        // the header needs it.
        if (avcodec_parameters_from_context(par, s.enc) < 0)
            return kAudioFileMemFullError;
        s.stream->time_base = s.enc->time_base;
        s.frame = av_frame_alloc();
        if (!s.frame)
            return kAudioFileMemFullError;
        s.frame->format = AV_SAMPLE_FMT_FLTP;
        s.frame->sample_rate = s.rate;
        s.frame->nb_samples = s.enc->frame_size > 0 ? s.enc->frame_size : 1024;
        if (av_channel_layout_copy(&s.frame->ch_layout, &s.enc->ch_layout) < 0 || av_frame_get_buffer(s.frame, 0) < 0)
            return kAudioFileMemFullError;
    }
    // A disk that refuses the header is reported by the first write, as any full disk is.
    AVDictionary* options = nullptr;
    if (fileType == kQVAudioFileWAVEType) {
        // Past 4 GB (six and a half hours) the header becomes RF64 instead of wrapping around.
        av_dict_set(&options, "rf64", "auto", 0);
    }
    if (!pcm) {
        // The edit list that holds the exact length counts in the movie's time scale: in
        // samples it loses nothing (the default, milliseconds, cuts up to 44 frames).
        av_dict_set_int(&options, "movie_timescale", s.rate, 0);
    }
    s.io.setHoldWriteErrors(true);
    const int headerResult = avformat_write_header(s.fmt, &options);
    s.io.setHoldWriteErrors(false);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // whether the header succeeded or not.
    av_dict_free(&options);
    if (headerResult < 0)
        return kAudioFileUnsupportedDataFormatError;
    s.headerWritten = true;
    encoder.reset(new (std::nothrow) QVAudioFileEncoder(std::move(state)));
    return encoder ? kAudioNoErr : kAudioFileMemFullError;
}

// Nothing is resampled or remixed here: rate and channel count must equal the file's, and only the
// sample format is converted.
OSStatus QVAudioFileEncoder::setClientDataFormat(const AudioStreamBasicDescription& f)
{
    State& s = *state_;
    if (s.disposed)
        return kAudioFileNotOpenError;
    const bool ok = f.mFormatID == kAudioFormatLinearPCM &&
                    (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
                    !(f.mFormatFlags & (kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsNonInterleaved)) &&
                    f.mBitsPerChannel == 32 && static_cast<int>(f.mChannelsPerFrame) == s.channels &&
                    f.mBytesPerFrame == 4 * f.mChannelsPerFrame && f.mFramesPerPacket == 1 &&
                    f.mBytesPerPacket == f.mBytesPerFrame && f.mSampleRate == static_cast<double>(s.rate);
    if (!ok)
        return kAudioFileUnsupportedDataFormatError;
    s.clientSet = true;
    return kAudioNoErr;
}

OSStatus QVAudioFileEncoder::write(const float* frames, uint32_t frameCount)
{
    State& s = *state_;
    if (s.disposed)
        return kAudioFileNotOpenError;
    if (!s.clientSet)
        return kAudioParamErr;
    if (s.error != kAudioNoErr)
        return s.error;
    // Picks up a file error no write has reported yet, such as one held back while create wrote
    // the header.
    if (s.io.ioStatus() != kAudioNoErr)
        return s.failure(0);
    if (frameCount == 0)
        return kAudioNoErr;
    if (!frames)
        return kAudioParamErr;
    OSStatus st = s.pcm ? s.writePCM(frames, frameCount) : s.writeAAC(frames, frameCount);
    // Hand everything to the system now, so a full disk is reported by the write that met it.
    if (st == kAudioNoErr && s.io.flush() != kAudioNoErr)
        st = s.failure(0);
    return st;
}

OSStatus QVAudioFileEncoder::dispose()
{
    State& s = *state_;
    if (s.disposed)
        return kAudioFileNotOpenError;
    // Set before anything can fail, so that a second call, or the destructor, does not try to
    // finish the file again.
    s.disposed = true;
    OSStatus st = s.error;
    if (st == kAudioNoErr && !s.pcm) {
        if (s.frameFill > 0) {
            // AAC takes a shorter frame only as its last. The frame is cut to the samples it
            // really holds, so the file's length does not grow by padding.
            s.frame->nb_samples = s.frameFill;
            s.frame->pts = s.nextPts;
            s.nextPts += s.frameFill;
            st = s.encodeAAC(s.frame);
        }
        if (st == kAudioNoErr)
            st = s.encodeAAC(nullptr);
    }
    // The trailer completes the file, in M4A with the index of its packets. It has to follow the
    // encoder's last packet and precede closing.
    if (st == kAudioNoErr && s.headerWritten) {
        if (int ret = av_write_trailer(s.fmt); ret < 0)
            st = s.failure(ret);
    }
    if (st == kAudioNoErr && s.io.flush() != kAudioNoErr)
        st = s.failure(0);
    // The file is closed whatever happened before, but a close error is returned only when nothing
    // failed earlier.
    const OSStatus closed = s.io.close();
    if (st == kAudioNoErr)
        st = closed;
    s.release();
    return st;
}
