#pragma once
// The audio-format vocabulary shared by the buffers, the audio queues and the audio-file layer:
// the stream description record, the format identifiers and the linear PCM flags. Plain
// values: any thread.

#include "platform/QVAudioStatus.h"

#include <cstdint>

// A stream's data format. Linear PCM fills every field; compressed formats leave the byte
// counts 0 and give the frames per packet.
struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID, mFormatFlags, mBytesPerPacket, mFramesPerPacket, mBytesPerFrame, mChannelsPerFrame,
        mBitsPerChannel, mReserved;
};

// Format identifiers.
constexpr uint32_t kAudioFormatLinearPCM = static_cast<uint32_t>(QVFourCharCode("lpcm"));
constexpr uint32_t kAudioFormatMPEG4AAC = static_cast<uint32_t>(QVFourCharCode("aac "));
constexpr uint32_t kAudioFormatMPEGLayer3 = static_cast<uint32_t>(QVFourCharCode(".mp3"));

// Linear PCM flags.
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;
