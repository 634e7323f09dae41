#pragma once
// AAC's noise substitution fills a band coded with the noise codebook with values from a
// generator whose state runs on from the first frame through the whole stream and cannot be
// set through FFmpeg's interface: a decode started anywhere but at the first frame draws other
// noise. Whether a decode drew any is told by two probe frames of our own decoded after it.
// Each probe holds one long-window channel stream per channel whose only band is noise; the
// second probe's output depends on nothing but the probes and the generator's state (the
// first one's own output also carries the window shape and overlap of what came before), so
// it equals what a freshly opened decoder makes of the same probes exactly when the decode
// before drew nothing (the generator's period is 2^32 draws; a decode draws far fewer).
//
// Threads: any; a decoder context is used by one thread at a time.

#include <cstdint>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;

// What a probe must match of the stream.
struct QVAacStream {
    int samplingIndex = -1;  // the rate's index in the standard table
    int channels = 0;        // 1 (a single channel element) or 2 (a channel pair)
    bool adts = false;       // packets carry ADTS headers (no decoder configuration outside them)
};

// True for AAC-LC, one or two channels at a standard rate in frames of 1024: streams whose
// decoder carries nothing from frame to frame but one frame's overlap and window, and the noise
// generator. SBR and parametric stereo (HE-AAC), which keep state of their own, are not.
bool QVAacLowComplexity(const AVCodecParameters& par, QVAacStream& stream);

// The probe frame for the stream, as a packet of it (with an ADTS header where the stream's
// packets have one).
std::vector<uint8_t> QVAacProbeFrame(const QVAacStream& stream);

// Flushes dec (which clears its overlap, not its noise generator) and decodes two probes:
// the raw samples of the second, all channels; empty when they did not decode as expected.
std::vector<uint8_t> QVAacProbeOutput(AVCodecContext* dec, const QVAacStream& stream);

// The same from a decoder of codec freshly opened on the stream's parameters (empty when it
// cannot be).
std::vector<uint8_t> QVAacFreshProbeOutput(const AVCodec* codec, const AVCodecParameters& par, const QVAacStream& stream);
