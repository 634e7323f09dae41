#pragma once
// 32-bit statuses of the audio services: 0 is success, anything else a failure code,
// often a four-character code packed most significant byte first. Plain values: any thread.

#include <cstdint>

using OSStatus = int32_t;

constexpr OSStatus QVFourCharCode(const char (&code)[5])
{
    return static_cast<OSStatus>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

constexpr OSStatus kAudioNoErr = 0;
// The file is not audio, or no decoder reads it.
constexpr OSStatus kAudioFileUnspecifiedError = QVFourCharCode("wht?");
// A parameter the service cannot work with.
constexpr OSStatus kAudioParamErr = -50;
