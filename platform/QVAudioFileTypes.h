#pragma once
// Vocabulary of the audio-file layer: file types, creation flags and the statuses the layer
// answers with. Data formats are the shared AudioStreamBasicDescription. Any thread.

#include "platform/QVAudioFormat.h"
#include "platform/QVAudioStatus.h"

#include <cstdint>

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
// The module that holds the codecs could not be loaded (QVAudioFileCodecs.h tells why).
constexpr OSStatus kQVAudioFileCodecsMissing = QVFourCharCode("mod?");

// The status for a failed system call's errno.
OSStatus QVAudioFileStatusForErrno(int error);
