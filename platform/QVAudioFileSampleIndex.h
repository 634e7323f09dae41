#pragma once
// The packets of an MP4 file's audio stream as its demuxer's sample index lists them, copied
// once from the decoder that read the file's header, and read straight from the file by the
// span decoders: an MP4 demuxer holds the whole index of its file (5 MB an hour of AAC), and a
// demuxer of its own for each of eight spans would take more memory than the whole load may.
//
// Threads: the index is made on one thread and then only read, by any number of threads.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <vector>

class QVAudioFileIO;

class QVSampleIndex {
public:
    struct Entry {
        int64_t pos;   // in the file
        int64_t pts;   // in the stream's time base
        int32_t size;  // bytes
        bool discard;  // outside the edit list: decoded, its frame dropped
    };
    ~QVSampleIndex();
    QVSampleIndex(const QVSampleIndex&) = delete;
    QVSampleIndex& operator=(const QVSampleIndex&) = delete;

    // A copy of the stream's index and parameters; null when the index does not list the whole
    // stream (a fragmented file adds its fragments as it reads them) or memory is short.
    static std::shared_ptr<const QVSampleIndex> copy(AVStream& stream);

    const std::vector<Entry>& entries() const { return entries_; }
    const AVCodecParameters& parameters() const { return *par_; }
    AVRational timeBase() const { return timeBase_; }
    // The stream's end in its time base (after the last packet).
    int64_t end() const { return end_; }
    // The first entry that ends after pts.
    size_t firstEndingAfter(int64_t pts) const;

private:
    QVSampleIndex() = default;
    std::vector<Entry> entries_;
    AVCodecParameters* par_ = nullptr;
    AVRational timeBase_{1, 1};
    int64_t end_ = 0;
};

// Reads entry i of the index into packet from io (its bytes, time stamps, the stream index), through
// a window of the file that it keeps in `window` from `windowPos`; false when the file does not
// hold the entry's bytes.
bool QVReadIndexedPacket(const QVSampleIndex& index, size_t i, const QVAudioFileIO& io, int streamIndex,
                         std::vector<uint8_t>& window, int64_t& windowPos, AVPacket* packet);
