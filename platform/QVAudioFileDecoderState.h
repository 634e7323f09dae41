#pragma once
// What a QVAudioFileDecoder holds, shared by its sources: QVAudioFileDecoder.cpp (the decode
// from the start and the conversion to the client's format) and QVAudioFileDecoderSpans.cpp
// (decoding in spans). Private to the audio-file layer.

#include "platform/QVAudioFileAacProbe.h"
#include "platform/QVAudioFileDecoder.h"
#include "platform/QVAudioFileIO.h"
#include "platform/QVAudioFileSampleIndex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Linear PCM of a fixed sample size (name: the codec's, "pcm_s16le" and the like).
bool QVIsLinearPCM(AVCodecID id, const char*& name);
bool QVIsLinearPCM(AVCodecID id);
// The samples of one packet (0: not fixed).
int64_t QVPacketFrames(const AVCodecParameters& par);

struct QVAudioFileDecoder::State {
    std::string path;
    QVAudioFileIO io;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int64_t packetsSeen = 0;
    bool haveFrame = false;  // frame holds decoded audio not yet converted
    bool demuxEnded = false;
    bool decoderEnded = false;
    OSStatus pendingError = kAudioNoErr;
    // MP4-family containers state the exact length (edit list); the decoder still delivers
    // the encoder's padding of the last packet, which is cut off at this time stamp.
    int64_t endPts = AV_NOPTS_VALUE;
    // The length the header states, in frames of the stream's rate (0: it states none), and
    // the frames decoded so far.
    int64_t statedFrames = 0;
    int64_t decodedFrames = 0;

    // Places of frames, in samples counted from the first frame's time stamp (origin).
    int64_t origin = INT64_MIN;    // the first frame's time stamp in samples; unknown yet
    bool placing = false;          // a frame has been delivered: nextPlace holds
    int64_t nextPlace = 0;         // where the next frame must start to follow on
    bool exact = true;             // every delivered frame followed on from the one before
    int64_t spanFirst = 0;         // frames before are decoded (pre-roll) but not delivered
    int64_t spanEnd = INT64_MAX;   // frames from here on are not delivered
    int64_t prerollFirst = 0;      // packets wholly before this place are not even decoded
    bool spanDecoder = false;      // opened by openSpan: started somewhere inside the file
    // AAC-LC: its decoder carries nothing longer than the pre-roll but the noise generator,
    // which spanDrewNoise looks at.
    bool aacLowComplexity = false;
    QVAacStream aac;
    // An MP4 file's sample index, copied by spanStarts for the span decoders; a span decoder
    // that reads its packets from it (it has no demuxer of its own), the next entry it reads
    // and the window of the file it reads them through.
    mutable std::shared_ptr<const QVSampleIndex> spanIndex;
    std::shared_ptr<const QVSampleIndex> readIndex;
    size_t nextEntry = 0;
    std::vector<uint8_t> window;
    int64_t windowPos = -1;
    int frameStart = 0;            // samples at the start of `frame` that lie before spanFirst

    bool clientSet = false;
    int clientRate = 0;
    int clientChannels = 0;

    SwrContext* swr = nullptr;
    bool swrDone = false;         // its tail has been delivered: nothing more comes out
    int frameOffset = 0;          // samples of `frame` already converted
    bool passthrough = false;  // frames already in the client format: copied, no converter
    int swrInFormat = -1;
    int swrInRate = 0;
    AVChannelLayout swrInLayout{};

    std::vector<float> leftover;  // converted frames that did not fit into the caller's space
    size_t leftoverPos = 0;       // in floats
    size_t leftoverEnd = 0;

    ~State()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&swrInLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        io.close();
    }

    OSStatus open(bool decodeAhead = true);
    OSStatus openIndexed(const State& main);
    const AVCodecParameters& streamPar() const
    {
        return readIndex ? readIndex->parameters() : *fmt->streams[streamIndex]->codecpar;
    }
    int readPacket();
    void readStatedLength();
    int64_t samplesOf(int64_t pts) const;
    bool placeFrame();
    int pullFrame();
    OSStatus ensureConverter();
    OSStatus buildConverter(AVChannelLayout& in, bool equalMix, bool soxr);
    OSStatus convertFrame(float*& dest, uint32_t& room);
    OSStatus flushConverter(float*& dest, uint32_t& room);
    OSStatus convertInto(const uint8_t** in, int inCount, int outMax, float*& dest, uint32_t& room);
    void takeLeftover(float*& dest, uint32_t& room);
};
