#pragma once
// Shared vocabulary of the audio-file layer: the data-format record, format identifiers and
// flags, file types, and the statuses the layer answers with.

#include "platform/QVAudioStatus.h"

#include <cstdint>

// A stream's data format, field for field in the order of the audio buffers' format record.
struct QVAudioFileDataFormat {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};

// Format identifiers.
constexpr uint32_t kQVAudioFormatLinearPCM = static_cast<uint32_t>(QVFourCharCode("lpcm"));
constexpr uint32_t kQVAudioFormatMPEG4AAC = static_cast<uint32_t>(QVFourCharCode("aac "));
constexpr uint32_t kQVAudioFormatMPEGLayer3 = static_cast<uint32_t>(QVFourCharCode(".mp3"));

// Linear PCM flags.
constexpr uint32_t kQVAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kQVAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kQVAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kQVAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kQVAudioFormatFlagIsNonInterleaved = 1u << 5;

// File types the encoder creates.
constexpr uint32_t kQVAudioFileWAVEType = static_cast<uint32_t>(QVFourCharCode("WAVE"));
constexpr uint32_t kQVAudioFileAIFFType = static_cast<uint32_t>(QVFourCharCode("AIFF"));
constexpr uint32_t kQVAudioFileCAFType = static_cast<uint32_t>(QVFourCharCode("caff"));
constexpr uint32_t kQVAudioFileM4AType = static_cast<uint32_t>(QVFourCharCode("m4af"));

// Creation flag: replace a file that already exists at the path.
constexpr uint32_t kQVAudioFileFlagsEraseFile = 1;

// Statuses besides kAudioFileUnspecifiedError (not audio, or no decoder reads it).
constexpr OSStatus kAudioFileFileNotFoundError = -43;                    // no such file or folder
constexpr OSStatus kAudioFileDiskFullError = -34;                        // no space left
constexpr OSStatus kAudioFileIOError = -36;                              // the system refused a read or write
constexpr OSStatus kAudioFileMemFullError = -108;                        // out of memory
constexpr OSStatus kAudioFilePermissionsError = QVFourCharCode("prm?");  // not allowed to open or create
constexpr OSStatus kAudioFileUnsupportedFileTypeError = QVFourCharCode("typ?");
constexpr OSStatus kAudioFileUnsupportedDataFormatError = QVFourCharCode("fmt?");
constexpr OSStatus kAudioFileNotOpenError = -38;                         // the file is closed

// The status for a failed system call's errno.
OSStatus QVAudioFileStatusForErrno(int error);
