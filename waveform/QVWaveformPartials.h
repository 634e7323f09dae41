#pragma once
// The magnitude ranges of the chunks a dynamic summary's rebuild cuts the buffer into, folded
// from the frames as a load stores them, in any order and from several threads, so that the
// summary can be made from them at the end (QVDynamicWaveForm::adoptPartials) without reading
// the buffer back.
//
// The rebuild reads from frame 0 in reads of 64 frames and closes an element whenever its
// chunk is full; the chunk length doubles at the first element that finds the array full. So
// the chunks' places follow from the capacity alone, whatever the final length: the first
// capacity + 1 chunks are 64 frames long, then half the capacity of every doubled length in
// turn. Each chunk keeps the smallest and largest magnitude of its frames' first-channel
// samples, which folds the same whether its frames come in one run or in several. For an hour
// that is about 7,000 chunks.
//
// Threads: fold from any number of threads at once (runs of frames that do not overlap);
// framesFolded, lastFrame, chunk and chunkCount once the folding threads have finished (or
// under no concurrent fold).

#include <cstdint>
#include <mutex>
#include <vector>

class QVWaveformPartials {
public:
    static constexpr uint64_t kCapacity = 1024;
    static constexpr uint64_t kFirstChunk = 64;

    struct Chunk {
        uint64_t start = 0;
        uint64_t frames = 0;
        float lo = 1.0f;  // as a summary's pass starts a chunk
        float hi = 0.0f;
    };

    // Folds `frames` interleaved stereo float frames that the buffer holds from frame `first` on.
    void fold(uint64_t first, const float* samples, uint64_t frames);
    // Forgets everything folded (a load that stores the file again from its start).
    void clear();

    // Frames folded in all, and one past the last frame folded: equal when the runs folded
    // make one run from frame 0.
    uint64_t framesFolded() const;
    uint64_t endFrame() const;
    // The chunks that hold frames up to `frames` (the last one may reach past it), in order.
    std::vector<Chunk> chunksUpTo(uint64_t frames) const;

private:
    // Extends the chunk list to cover `frame`. Under mutex_.
    void coverLocked(uint64_t frame);

    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    uint64_t nextStart_ = 0;       // where the chunk after the list's last one starts
    uint64_t nextLength_ = kFirstChunk;
    uint64_t elements_ = 0;        // elements the summary holds after the list's last chunk
    uint64_t folded_ = 0;
    uint64_t end_ = 0;
};
