#pragma once
// The chunked load of an audio file into a block buffer, at a byte offset, in the background.
//
// Two phases run on the global queue: the file is opened and its first chunk read; once the
// client has heard that the file gives audio (on the main thread: an import sets its undo
// waypoint then), the rest is decoded and stored in chunks, decoding and storing overlapping on
// two threads. The loader holds its client only weakly and locks it only on the main thread,
// inside blocks it posts there: no background thread ever calls the client or holds the last
// reference to it. A client that has gone by the time the file opened ends the load.
//
// Every frame stored from the buffer's start is also folded into the waveform summary's chunks
// (QVWaveformPartials) by the thread that stored it, so that the window's summary is made from
// them at the end instead of reading the whole take back.
//
// When the buffer refuses a write (QVBlockBuffer::writeFailure: a full disk), the load stops
// there: framesWritten counts only what the buffer stored, and storeError says why.
//
// Threads: create, start and the results on the main thread (the results once the client has
// heard of the end); cancel and isRunning on any thread.

#include "platform/QVAudioStatus.h"
#include "storage/QVBlockBuffer.h"
#include "waveform/QVWaveformPartials.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVAudioFileReader;
class QVFileLoader;

// What the loader tells its client. Main thread, each only while the client lives.
class QVFileLoaderClient {
public:
    virtual ~QVFileLoaderClient() = default;
    // The file gives audio: its first chunk has been read, nothing stored yet. The store
    // follows as soon as this returns.
    virtual void fileLoaderDidOpen(const std::shared_ptr<QVFileLoader>& loader) = 0;
    // Chunks have been stored: the fraction of the file's length (negative when the length is
    // unknown) and the seconds the buffer holds up to the end of the stored audio.
    virtual void fileLoaderDidProgress(const std::shared_ptr<QVFileLoader>& loader, double fraction,
                                       double seconds) = 0;
    // The load has ended (done, failed or cancelled): its background work has finished and
    // result() is final.
    virtual void fileLoaderDidEnd(const std::shared_ptr<QVFileLoader>& loader) = 0;
};

// How a load ended. Statuses are kAudioNoErr when nothing failed.
struct QVFileLoadResult {
    OSStatus openStatus = kAudioNoErr;   // why the file gave no audio at all
    OSStatus readStatus = kAudioNoErr;   // why decoding stopped before the end of the file
    OSStatus storeStatus = kAudioNoErr;  // why storing into the buffer failed
    QString storeReason;                 // the system's words for a failed store, if any
    int storeError = 0;                  // errno of the write the buffer refused (a full disk)
    uint64_t framesWritten = 0;          // frames stored into the buffer
    uint64_t expectedFrames = 0;         // the file's length at 44100 Hz; 0 when it does not say
    // The file ended short of the length its header states (promisedFrames, at 44100 Hz): it
    // was cut off, and what was stored is all it holds.
    bool endedEarly = false;
    uint64_t promisedFrames = 0;
    bool cancelled = false;
    int spans = 0;             // the spans decoded at once (0: the file was read in order)
    bool storedAgain = false;  // after them the file was stored again in order (see storeInSpans)
    QStringList notes;                   // informative lines for the window beside a load that ended
    bool gaveAudio() const { return framesWritten > 0; }
};

class QVFileLoader : public std::enable_shared_from_this<QVFileLoader> {
public:
    // Statuses of our own for what the audio layer does not tell apart.
    static constexpr OSStatus kFileIsFolder = QVFourCharCode("dir?");
    static constexpr OSStatus kFileHoldsNoAudio = QVFourCharCode("emp?");
    static constexpr uint64_t kChunkFrames = 264600;  // 6 s at 44100 Hz
    static constexpr size_t kSlots = 3;               // chunks in flight between decoder and writer
    // A long compressed file is decoded in up to this many spans at once (one per processor),
    // each at least kSpanFrames long, where the decoder can split it exactly.
    static constexpr int kMaxSpans = 8;
    static constexpr uint64_t kSpanFrames = 60 * 44100;
    // The chunks of the spans after the first: eight spans hold eight chunks (and eight
    // decoders, an M4A one with its file's whole sample index) at once.
    static constexpr uint64_t kSpanChunkFrames = 65536;
    // Shorter spans for tests (0: kSpanFrames), so that a file of minutes splits. Main thread,
    // before start.
    static void setSpanFramesForTesting(uint64_t frames);

    // A load of the file at path into buffer, from the byte offset on.
    static std::shared_ptr<QVFileLoader> create(std::string path, std::shared_ptr<QVBlockBuffer> buffer,
                                                uint64_t startOffset);
    ~QVFileLoader();
    QVFileLoader(const QVFileLoader&) = delete;
    QVFileLoader& operator=(const QVFileLoader&) = delete;

    // Starts the load; the client hears of it as above. Once only.
    void start(std::weak_ptr<QVFileLoaderClient> client);
    // The load stops after its current chunk. Any thread.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    // Background work has been started and has not finished. Any thread.
    bool isRunning() const { return running_.load(); }

    const std::string& path() const { return path_; }
    const std::shared_ptr<QVBlockBuffer>& buffer() const { return buffer_; }
    const QVFileLoadResult& result() const { return result_; }
    // The summary's chunks folded from every frame the load stored, for a load from the
    // buffer's start (null for one further on: the chunks there hold audio from before it).
    // Main thread, once the client has heard of the end.
    const QVWaveformPartials* summaryPartials() const { return startOffset_ == 0 ? &partials_ : nullptr; }

private:
    QVFileLoader(std::string path, std::shared_ptr<QVBlockBuffer> buffer, uint64_t startOffset);
    // The phases, on the global queue.
    void open();
    void store();
    // The sequential store from the reader's first chunk (in chunks_[0]) on; true when it ran.
    void storeInOrder(QVAudioFileReader& reader, uint32_t firstFrames);
    // The store in spans, each on its own thread; false when the file read from the start
    // must be stored again after (a span's frames did not follow on, or its decode drew AAC
    // noise after one before it had).
    bool storeInSpans(const std::vector<int64_t>& starts);
    void noteStoreFailure(const QVWriteFailure& failure);
    // Stores one decoded chunk and reports it (the writer's thread).
    void storeChunk(const float* frames, uint32_t n, uint64_t& offset);
    // Posts a call to the client onto the main thread.
    template <typename Call>
    void tell(Call call);
    void end();

    const std::string path_;
    const std::shared_ptr<QVBlockBuffer> buffer_;
    const uint64_t startOffset_;  // bytes
    std::weak_ptr<QVFileLoaderClient> client_;
    std::shared_ptr<QVAudioFileReader> reader_;
    // Chunks handed from the decoding thread to the writing one; the first is read in phase one.
    std::vector<std::vector<float>> chunks_;
    uint32_t firstFrames_ = 0;
    QVFileLoadResult result_;
    QVWaveformPartials partials_;  // folded by the threads that store
    uint64_t cutAfterFrame_ = UINT64_MAX;  // the buffer ends here after a load in spans stopped early
    double progressFloor_ = 0;  // the fraction the spans reached before a store again in order
    std::atomic<bool> cancelled_{false};
    bool holdingSyncs_ = false;  // the buffer's timed syncs are held (the store's thread)
    std::atomic<bool> storeFailed_{false};  // the buffer refused a write: decoding stops
    std::atomic<bool> running_{false};
};
