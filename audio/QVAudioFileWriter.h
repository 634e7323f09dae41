#pragma once
// Creates an audio file of one of four types and encodes 44100 Hz, 2-channel interleaved
// 32-bit float frames into it. Failures are reported through checkAudioStatus. A writer is
// used by one thread at a time.

#include "storage/QVAudioBufferInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QVAudioFileEncoding;

class QVAudioFileWriter {
public:
    // Output formats: 0 WAV, 1 AIFF, 2 CAF (16-bit PCM), 3 AAC in M4A (192 kbit/s).
    static std::shared_ptr<QVAudioFileWriter> create(const std::string& path, int32_t outputFormat);
    // The same without reporting: failures (creating, writing, finishing) are kept for the
    // caller, who tells the user in its own words. status receives why creating failed.
    static std::shared_ptr<QVAudioFileWriter> createQuiet(const std::string& path, int32_t outputFormat,
                                                          OSStatus& status);
    // Finishes the file if close was not called.
    ~QVAudioFileWriter();
    QVAudioFileWriter(const QVAudioFileWriter&) = delete;
    QVAudioFileWriter& operator=(const QVAudioFileWriter&) = delete;

    // Encodes the whole frames of size bytes; returns the bytes written, 0 on failure (after
    // reporting "file write") and when size holds no whole frame.
    uint64_t sinkData(const void* data, uint64_t size);
    // Finishes and closes the file; a failure to finish it is reported as "file write".
    // False when a write or the finish failed.
    bool close();
    // The first failure of a quiet writer, 0 if none.
    OSStatus status() const { return status_; }

    std::string fileName() const;
    void setFileName(const std::string& name);
    int32_t outputFormat() const { return outputFormat_; }
    AudioStreamBasicDescription format() const { return format_; }

private:
    QVAudioFileWriter() = default;
    bool openFile(const std::string& path);
    bool check(OSStatus status, const char* operation);

    std::unique_ptr<QVAudioFileEncoding> xafref;
    AudioStreamBasicDescription format_{};
    std::atomic<std::shared_ptr<const std::string>> fileName_;
    int32_t outputFormat_ = 0;
    bool writeFailed_ = false;
    bool quiet_ = false;
    OSStatus status_ = kAudioNoErr;
};
