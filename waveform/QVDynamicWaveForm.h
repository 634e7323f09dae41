#pragma once
// The summary that grows with a recording: at most `capacity()` (1024) elements, each the
// largest minus the smallest magnitude of the first-channel samples of one chunk of frames.
// Every pass reads on from where the previous one stopped; when the array is full, pairs of
// neighbours merge and the chunk length doubles, so memory stays fixed whatever the length.
//
// Threads. Passes take turns (passLock_). `generate` runs on a background queue. A pass that
// carries on from where the last one stopped (the summary growing with a recording or a load)
// holds the summary's lock but for its reads of the audio buffer: those can wait for the disk
// (hundreds of milliseconds were seen while a take's sync wrote back), and a paint waiting
// for the lock must not wait with them. Only a pass changes the reading position, so letting
// go of the lock there leaves the state as consistent as between two passes. A `generate`
// that starts over (setShouldRegenerateWaveform) holds the lock for the whole pass, so that
// it is seen whole or not at all. `generateNoLock` (the rebuild after a load whose chunks
// were not folded as it stored them: see adoptPartials) lets go of the
// lock for its reads too, and otherwise takes it for one slice of work at a time (at most one span of the buffer, 256 KB, and the elements
// that completes, a consolidation included) and hands it to any thread waiting in `lock()` between
// slices. A reader that takes the lock therefore always sees an element array and a count that
// agree and never a half-done consolidation, and waits at most one slice. `data`,
// `elementCount`, `readerPos` and `isRegenerating` may be read without the lock from any
// thread; the elements themselves are read under it. The summary's lock is always taken
// before the buffer's. generate, powerAtPosition, copy, capacity, chunksize and setCapacity take
// the lock themselves: never call them while holding it through lock().
//
// Edits. A summary belongs to the state of the buffer it was made (or attached) in: a pass
// runs only while the buffer's content edits (cuts, undos, redos) are what they were then,
// and one that an edit overtakes stops before it takes in anything read after the edit. So a
// summary kept aside for undo never reads the other state's audio, and once attached again
// (attachToBufferState) it reads on from where it stopped, or starts over if it was asked to.
// Reading on, it keeps the read size of the pass that stopped: the element it stopped in was
// being filled by reads of that size, and one read of the larger size that the chunk has grown
// to since would carry it past its chunk and move every later element off the frames a rebuild
// gives it.

#include "storage/QVAudioBufferInterface.h"
#include "waveform/QVWaveformSummary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QVBufferSpanReader;
class QVWaveformPartials;

class QVDynamicWaveForm final : public QVWaveformSummary {
public:
    static constexpr uint64_t kDefaultCapacity = 1024;
    static constexpr uint64_t kInitialChunksize = 64;

    // An empty summary of `buffer` that rebuilds from frame 0 on its first pass; empty when
    // there is no buffer.
    static std::shared_ptr<QVDynamicWaveForm> create(std::shared_ptr<QVAudioBufferInterface> buffer);
    ~QVDynamicWaveForm() override;
    QVDynamicWaveForm(const QVDynamicWaveForm&) = delete;
    QVDynamicWaveForm& operator=(const QVDynamicWaveForm&) = delete;

    void lock() override;
    void unlock() override;

    const float* data() const override;
    // The number of valid elements.
    uint64_t elementCount() const override;
    bool isRegenerating() const override;
    void setIsRegenerating(bool regenerating);
    // Frames read from the buffer so far, those of an incomplete chunk included.
    uint64_t readerPos() const override;

    // One pass under the lock (background queue).
    void generate() override;
    // The same pass, taking the lock only slice by slice (see above). Background queue.
    void generateNoLock();
    // Becomes what a rebuild from frame 0 would make of the buffer, from the chunks a load
    // folded instead of reading the buffer: only where those cover exactly the buffer's
    // `frames` frames from frame 0 on, the buffer holds that many, the summary has the
    // default capacity and its state is the buffer's. False (nothing changed) otherwise: the
    // caller rebuilds. Background queue, as a pass.
    bool adoptPartials(const QVWaveformPartials& partials, uint64_t frames);
    void setShouldRegenerateWaveform(bool regenerate) override;

    // The element at index elementCount() × p, truncated; p = 1.0 (and anything beyond) gives
    // the last element, p below 0 or NaN the first, an empty summary 0.0.
    double powerAtPosition(double p) override;
    // The value the view scales elements by: 1.6.
    double maxAmplitude() const override;
    std::shared_ptr<QVWaveformSummary> copy() override;
    void attachToBufferState() override;

    std::shared_ptr<QVAudioBufferInterface> audioBuffer() const;
    uint64_t capacity() const;
    // Frames per element now: 64 after a reset, doubled by every consolidation.
    uint64_t chunksize() const;
    // Resizes the element array to n elements (those that fit are kept), limits the count to
    // n and asks for a rebuild. Consolidation merges pairs, so n must be even and non-zero;
    // anything else (or an array that cannot be allocated) is refused with false and nothing
    // changes. The pointer from data() changes. Not used while a pass runs on another thread
    // that reads the old pointer without the lock.
    bool setCapacity(uint64_t n);

    // The steps of a pass; the caller holds the lock (through lock()).
    void reset();
    void appendSample(float value);
    void consolidate();

private:
    explicit QVDynamicWaveForm(std::shared_ptr<QVAudioBufferInterface> buffer);
    void runPass(bool inSlices);
    // Reads and folds in the next run of pieces; false when the buffer has no more frames.
    bool passStep(QVBufferSpanReader& reader, uint64_t readSize, uint64_t& consumed);
    // The buffer still holds the state the running pass began in.
    bool stateUnchanged() const;
    void takeIn(uint64_t bytes, uint64_t frames, uint64_t reads, float lo, float hi);
    void handOffLock();

    std::shared_ptr<QVAudioBufferInterface> audioBuffer_;
    uint32_t bytesPerFrame_ = 0;
    std::unique_ptr<float[]> storage_;
    std::atomic<float*> buffer_{nullptr};
    uint64_t elementCount_ = 0;  // elements produced since the last reset, at most capacity
    std::atomic<uint64_t> reader_pos_{0};
    std::atomic<uint64_t> buffer_pos_{0};
    uint64_t buffer_capacity_ = kDefaultCapacity;
    std::atomic<bool> regenerate_{true};
    uint64_t chunksize_ = kInitialChunksize;
    uint64_t chunk_read_count_ = 0;
    uint64_t chunk_read_size_ = 0;
    double chunk_max_ = 0.0;
    double chunk_min_ = 1.0;
    double max_amplitude_ = 1.0;
    std::mutex passLock_;  // one pass at a time; taken before bufferLock_
    mutable std::mutex bufferLock_;
    mutable std::atomic<int> lockWaiters_{0};
    std::atomic<bool> isRegenerating_{false};
    std::atomic<uint64_t> attachedEdits_{0};  // the buffer's content edits of this summary's state
    uint64_t passEdits_ = 0;                   // those of the pass that runs (under passLock_)
    // The read size of the pass that runs or that an edit cut short; 0: none (under the lock).
    uint64_t resumeReadSize_ = 0;
};
