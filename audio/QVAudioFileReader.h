#pragma once
// Reads an audio file of any format the audio-file layer decodes and delivers it in chunks
// of 44100 Hz, 2-channel interleaved 32-bit float frames. Failures are reported through
// checkAudioStatus. A reader is used by one thread at a time (the file loading task's).

#include "storage/QVAudioBufferInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVAudioFileDecoding;

class QVAudioFileReader {
public:
    // Opens the file; empty when it cannot be opened or decoded (already reported).
    static std::shared_ptr<QVAudioFileReader> create(const std::string& path);
    // The same without reporting: the reader's failures (opening, reading) are kept for the
    // caller, who tells the user in its own words. status receives why opening failed.
    static std::shared_ptr<QVAudioFileReader> createQuiet(const std::string& path, OSStatus& status);
    ~QVAudioFileReader();
    QVAudioFileReader(const QVAudioFileReader&) = delete;
    QVAudioFileReader& operator=(const QVAudioFileReader&) = delete;

    // Reads up to n frames into the chunk buffer; the number delivered, 0 at the end of the
    // file and after a read failure. A new n resizes the buffer (its contents are not kept).
    uint32_t readFrameChunkWithSize(uint64_t n);
    // Reads up to n frames into dest (room for n frames) instead of the chunk buffer; the
    // number delivered, 0 at the end of the file and after a read failure.
    uint32_t readFramesInto(float* dest, uint64_t n);
    // The chunk buffer: valid until a read with another size, or destruction.
    float* exposeBuffer() const { return buffer.get(); }
    // The delivered format once opened (before that, the file's own data format).
    AudioStreamBasicDescription format() const { return format_; }
    // The file's length in frames of its own sample rate; 0 when unknown.
    int64_t fileSizeInFrames() const;
    // The length the file's header states, in frames at 44100 Hz (what reading a whole file
    // delivers); 0 when it states none.
    int64_t promisedFrames() const;
    // Once the reads have reached the end of the file: whether it ended short of the length
    // its header states, that is the file was cut off. Linear PCM counts one frame short;
    // compressed audio more than a second (its stated length and its decoders differ by
    // packets). False before the end, after a read failure, or when nothing is stated.
    bool endedEarly() const;
    // The file's own sample rate (0 when unknown).
    double fileSampleRate() const { return fileSampleRate_; }
    // The first failure of a quiet reader, 0 if none.
    OSStatus status() const { return status_; }
    // Goes back to the first frame.
    void rewind();

    // Decoding in parallel spans of the delivered frames (QVAudioFileCodecs.h tells the
    // details): where they start (empty: the file is read from the start in one go), a quiet
    // reader of the frames [first, end) (empty when it cannot be opened; status says why),
    // the end of this reader's own span, whether the frames a reader delivered sat where
    // a read from the start puts them, and (once, after that; the reader delivers nothing more)
    // whether its decode drew noise from a generator that runs on across the whole stream.
    std::vector<int64_t> spanStarts(int count, int64_t minFrames) const;
    std::shared_ptr<QVAudioFileReader> openSpan(int64_t first, int64_t end, OSStatus& status) const;
    void endSpanAt(int64_t end);
    bool spanExact() const;
    bool spanDrewNoise();
    void close();

private:
    QVAudioFileReader() = default;
    bool openFile(const std::string& path);
    bool check(OSStatus status, const char* operation);
    uint32_t readInto(float* dest, uint64_t n);

    std::unique_ptr<float[]> buffer;
    std::unique_ptr<QVAudioFileDecoding> xafref;
    uint64_t bufferSize = 0;
    AudioStreamBasicDescription format_{};
    double fileSampleRate_ = 0;
    bool quiet_ = false;
    bool compressed_ = false;
    bool atEnd_ = false;
    OSStatus status_ = kAudioNoErr;
};
