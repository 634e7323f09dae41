#include "recorder/QVFileLoader.h"

#include "audio/QVAudioFileReader.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVDispatchQueue.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sched.h>
#include <sys/stat.h>

namespace {

constexpr uint64_t kBytesPerFrame = 8;

std::atomic<uint64_t> spanFramesForTesting{0};

// The processors this process may run on (its affinity, which taskset narrows), at least 1.
int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Decoding and storing overlap: the decoder fills free chunks while the writer stores full ones.
// Slot 0 starts out full (the first chunk, read before); the others are free.
class ChunkPipe {
public:
    explicit ChunkPipe(size_t count)
    {
        for (size_t i = 1; i < count; ++i)
            free_.push_back(i);
    }
    std::optional<size_t> takeFree(const std::atomic<bool>& cancelled)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || cancelled.load() || writerGone_; });
        if (free_.empty())
            return std::nullopt;
        const size_t slot = free_.front();
        free_.pop_front();
        return slot;
    }
    void putFull(size_t slot, uint32_t frames)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back({slot, frames});
        changed_.notify_all();
    }
    void putFree(size_t slot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(slot);
        changed_.notify_all();
    }
    // The writer's next chunk; nothing once the decoder has finished and all are written.
    std::optional<std::pair<size_t, uint32_t>> takeFull()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || decoderDone_; });
        if (full_.empty())
            return std::nullopt;
        auto next = full_.front();
        full_.pop_front();
        return next;
    }
    void decoderDone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decoderDone_ = true;
        changed_.notify_all();
    }
    void writerGone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writerGone_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;
    std::deque<std::pair<size_t, uint32_t>> full_;
    bool decoderDone_ = false;
    bool writerGone_ = false;
};

}  // namespace

void QVFileLoader::setSpanFramesForTesting(uint64_t frames)
{
    spanFramesForTesting.store(frames == 0 ? 0 : std::max(frames, 2 * kChunkFrames));
}

std::shared_ptr<QVFileLoader> QVFileLoader::create(std::string path, std::shared_ptr<QVBlockBuffer> buffer,
                                                   uint64_t startOffset)
{
    if (!buffer)
        return nullptr;
    return std::shared_ptr<QVFileLoader>(new QVFileLoader(std::move(path), std::move(buffer), startOffset));
}

QVFileLoader::QVFileLoader(std::string path, std::shared_ptr<QVBlockBuffer> buffer, uint64_t startOffset)
    : path_(std::move(path)), buffer_(std::move(buffer)), startOffset_(startOffset)
{
}

QVFileLoader::~QVFileLoader() = default;

void QVFileLoader::start(std::weak_ptr<QVFileLoaderClient> client)
{
    if (running_.exchange(true))
        return;
    client_ = std::move(client);
    std::shared_ptr<QVFileLoader> self = shared_from_this();
    QVDispatchQueue::global()->async([self] { self->open(); });
}

template <typename Call>
void QVFileLoader::tell(Call call)
{
    // The client is locked on the main thread only, and let go there.
    std::shared_ptr<QVFileLoader> self = shared_from_this();
    QVDispatchQueue::main()->async([self, call] {
        if (std::shared_ptr<QVFileLoaderClient> client = self->client_.lock())
            call(*client, self);
    });
}

void QVFileLoader::end()
{
    if (holdingSyncs_) {
        buffer_->releaseReservation();
        buffer_->holdTimedSyncs(false);
    }
    holdingSyncs_ = false;
    reader_.reset();
    chunks_.clear();
    result_.cancelled = cancelled_.load();
    running_.store(false);
    const uint64_t cutAfter = cutAfterFrame_;
    std::shared_ptr<QVFileLoader> self = shared_from_this();
    QVDispatchQueue::main()->async([self, cutAfter] {
        // Spans stored beyond a gap that an early stop left: the buffer keeps what runs on
        // from the start of the load, as a load in order would have.
        if (cutAfter != UINT64_MAX && cutAfter < self->buffer_->bufferSizeInFrames())
            self->buffer_->cutoffBufferAfterPosition(cutAfter);
        if (std::shared_ptr<QVFileLoaderClient> client = self->client_.lock())
            client->fileLoaderDidEnd(self);
    });
}

void QVFileLoader::open()
{
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        result_.openStatus = kFileIsFolder;
        end();
        return;
    }
    OSStatus status = kAudioNoErr;
    reader_ = QVAudioFileReader::createQuiet(path_, status);
    if (!reader_) {
        result_.openStatus = status;
        end();
        return;
    }
    const int64_t frames = reader_->fileSizeInFrames();
    const double rate = reader_->fileSampleRate();
    if (frames > 0 && rate > 0)
        result_.expectedFrames = static_cast<uint64_t>(static_cast<double>(frames) * 44100.0 / rate + 0.5);
    chunks_.assign(kSlots, std::vector<float>());
    chunks_[0].resize(kChunkFrames * 2);
    firstFrames_ = reader_->readFramesInto(chunks_[0].data(), kChunkFrames);
    if (firstFrames_ == 0) {
        result_.readStatus = reader_->status();
        if (result_.readStatus == kAudioNoErr)
            result_.openStatus = kFileHoldsNoAudio;
        end();
        return;
    }
    // The client hears of it on the main thread; the store follows from there, or the load
    // ends if the client has gone.
    std::shared_ptr<QVFileLoader> self = shared_from_this();
    QVDispatchQueue::main()->async([self] {
        std::shared_ptr<QVFileLoaderClient> client = self->client_.lock();
        if (!client)
            self->cancel();
        else
            client->fileLoaderDidOpen(self);
        client.reset();
        QVDispatchQueue::global()->async([self] { self->store(); });
    });
}

void QVFileLoader::noteStoreFailure(const QVWriteFailure& failure)
{
    if (storeFailed_.exchange(true))
        return;
    result_.storeError = failure.error;
    result_.storeStatus = QVAudioFileStatusForErrno(failure.error);
    result_.storeReason = QString::fromLocal8Bit(std::strerror(failure.error));
}

void QVFileLoader::storeChunk(const float* frames, uint32_t n, uint64_t& offset)
{
    if (cancelled_.load() || storeFailed_.load())
        return;
    buffer_->writeData(frames, offset, n * static_cast<uint32_t>(kBytesPerFrame));
    uint64_t stored = static_cast<uint64_t>(n) * kBytesPerFrame;
    if (const QVWriteFailure failure = buffer_->writeFailure(); failure.failed()) {
        // Only what reached the disk counts (the buffer keeps whole frames of a partial write).
        stored = failure.offset == offset ? std::min(failure.stored, stored) : 0;
        noteStoreFailure(failure);
        if (stored == 0)
            return;
    }
    if (startOffset_ == 0)
        partials_.fold(offset / kBytesPerFrame, frames, stored / kBytesPerFrame);
    offset += stored;
    result_.framesWritten += stored / kBytesPerFrame;
    // A store again after spans goes on from the bar's place, never back.
    const double fraction = result_.expectedFrames > 0 ? std::max(progressFloor_, static_cast<double>(result_.framesWritten) /
                                                                                      static_cast<double>(result_.expectedFrames))
                                                       : -1.0;
    const double seconds = static_cast<double>(offset / kBytesPerFrame) / 44100.0;
    tell([fraction, seconds](QVFileLoaderClient& client, const std::shared_ptr<QVFileLoader>& self) {
        client.fileLoaderDidProgress(self, fraction, seconds);
    });
}

void QVFileLoader::store()
{
    if (cancelled_.load()) {
        end();
        return;
    }
    QVAudioFileReader& reader = *reader_;
    // The file stays on the disk: the take syncs what the load wrote once it has ended (and
    // gives back the room set aside below that the load did not use).
    buffer_->holdTimedSyncs(true);
    holdingSyncs_ = true;
    // Every store appends to the buffer's file: its blocks are set aside first.
    if (result_.expectedFrames > 0)
        buffer_->reserveForAppend(result_.expectedFrames * kBytesPerFrame);
    // Spans write at their own places, out of order: only where nothing follows the load's
    // start in the buffer, so that a load that stops early can be cut back to what runs on.
    const uint64_t spanFrames = spanFramesForTesting.load() > 0 ? spanFramesForTesting.load() : kSpanFrames;
    const int processors = std::min(kMaxSpans, usableProcessors());
    std::vector<int64_t> starts;
    if (processors > 1 && buffer_->bufferSizeInFrames() * kBytesPerFrame <= startOffset_)
        starts = reader.spanStarts(processors, static_cast<int64_t>(spanFrames));
    if (starts.size() >= 2 && static_cast<int64_t>(firstFrames_) < starts[1]) {
        result_.spans = static_cast<int>(starts.size());
        if (storeInSpans(starts)) {
            end();
            return;
        }
        // A span's frames did not follow on (a damaged frame) or drew other noise than a
        // decode from the start: the file is stored again from its start, in order, over what
        // the spans wrote.
        result_.storedAgain = true;
        const uint64_t spansEnd = buffer_->bufferSizeInFrames();
        if (result_.expectedFrames > 0)
            progressFloor_ = static_cast<double>(result_.framesWritten) / static_cast<double>(result_.expectedFrames);
        result_.framesWritten = 0;
        partials_.clear();
        reader.rewind();
        chunks_.assign(kSlots, std::vector<float>());
        chunks_[0].resize(kChunkFrames * 2);
        firstFrames_ = reader.readFramesInto(chunks_[0].data(), kChunkFrames);
        storeInOrder(reader, firstFrames_);
        const uint64_t loadEnd = startOffset_ / kBytesPerFrame + result_.framesWritten;
        if (loadEnd < spansEnd)
            cutAfterFrame_ = loadEnd;
        result_.readStatus = reader.status();
        result_.endedEarly = !cancelled_.load() && reader.endedEarly();
    } else {
        storeInOrder(reader, firstFrames_);
        result_.readStatus = reader.status();
        result_.endedEarly = !cancelled_.load() && reader.endedEarly();
    }
    result_.promisedFrames = static_cast<uint64_t>(std::max<int64_t>(reader.promisedFrames(), 0));
    reader.close();
    end();
}

void QVFileLoader::storeInOrder(QVAudioFileReader& reader, uint32_t firstFrames)
{
    uint64_t offset = startOffset_;
    ChunkPipe pipe(chunks_.size());
    std::thread writer;
    try {
        writer = std::thread([this, &pipe, &offset] {
            while (auto next = pipe.takeFull()) {
                storeChunk(chunks_[next->first].data(), next->second, offset);
                pipe.putFree(next->first);
            }
            pipe.writerGone();
        });
    } catch (const std::system_error&) {
        // No second thread: each chunk is stored as soon as it is decoded.
    }
    if (writer.joinable()) {
        pipe.putFull(0, firstFrames);
        while (!cancelled_.load() && !storeFailed_.load()) {
            const std::optional<size_t> slot = pipe.takeFree(cancelled_);
            if (!slot)
                break;
            std::vector<float>& chunk = chunks_[*slot];
            chunk.resize(kChunkFrames * 2);
            const uint32_t n = reader.readFramesInto(chunk.data(), kChunkFrames);
            if (n == 0) {
                pipe.putFree(*slot);
                break;
            }
            pipe.putFull(*slot, n);
        }
        pipe.decoderDone();
        writer.join();
    } else {
        std::vector<float>& chunk = chunks_[0];
        for (uint32_t n = firstFrames; n > 0 && !cancelled_.load() && !storeFailed_.load();
             n = reader.readFramesInto(chunk.data(), kChunkFrames))
            storeChunk(chunk.data(), n, offset);
    }
}

bool QVFileLoader::storeInSpans(const std::vector<int64_t>& starts)
{
    struct Span {
        int64_t first = 0;
        int64_t end = INT64_MAX;
        std::shared_ptr<QVAudioFileReader> reader;
        uint64_t written = 0;  // frames stored from first on
        bool exact = false;
        bool drewNoise = false;  // its decode drew from AAC's noise generator
        bool noisy = false;      // it drew, and so did a span before it: its frames may differ
    };
    std::vector<Span> spans(starts.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        spans[i].first = starts[i];
        spans[i].end = i + 1 < starts.size() ? starts[i + 1] : INT64_MAX;
    }
    reader_->endSpanAt(spans[0].end);
    std::atomic<bool> again{false};  // a span did not follow on: stored again in order
    std::mutex storing;              // a write and the look at its failure go together
    auto stopped = [&] { return cancelled_.load() || storeFailed_.load() || again.load(); };

    // Decodes span i chunk by chunk and stores each chunk at its place.
    auto run = [&](size_t i, std::vector<float>& chunk, uint32_t n) {
        Span& span = spans[i];
        QVAudioFileReader* reader = reader_.get();
        if (i > 0) {
            OSStatus status = kAudioNoErr;
            span.reader = reader_->openSpan(span.first, span.end, status);
            if (!span.reader) {
                again.store(true);
                return;
            }
            reader = span.reader.get();
            chunk.resize(kSpanChunkFrames * 2);
            n = reader->readFramesInto(chunk.data(), kSpanChunkFrames);
        }
        uint64_t offset = startOffset_ + static_cast<uint64_t>(span.first) * kBytesPerFrame;
        while (n > 0 && !stopped()) {
            double fraction = -1.0;
            uint64_t total = 0;
            uint64_t folded = 0;
            {
                std::lock_guard<std::mutex> lock(storing);
                buffer_->writeData(chunk.data(), offset, n * static_cast<uint32_t>(kBytesPerFrame));
                uint64_t stored = static_cast<uint64_t>(n) * kBytesPerFrame;
                if (const QVWriteFailure failure = buffer_->writeFailure(); failure.failed()) {
                    stored = failure.offset == offset ? std::min(failure.stored, stored) : 0;
                    noteStoreFailure(failure);
                }
                offset += stored;
                span.written += stored / kBytesPerFrame;
                folded = stored / kBytesPerFrame;
                result_.framesWritten += stored / kBytesPerFrame;
                total = result_.framesWritten;
                if (result_.expectedFrames > 0)
                    fraction = static_cast<double>(total) / static_cast<double>(result_.expectedFrames);
                // Told under the store's lock, so the spans' reports reach the main thread in
                // the order of their totals and the progress never goes back.
                const double seconds = static_cast<double>(startOffset_ / kBytesPerFrame + total) / 44100.0;
                tell([fraction, seconds](QVFileLoaderClient& client, const std::shared_ptr<QVFileLoader>& self) {
                    client.fileLoaderDidProgress(self, fraction, seconds);
                });
            }
            // Folded outside the store's lock: the spans scan their chunks at the same time.
            if (startOffset_ == 0)
                partials_.fold(offset / kBytesPerFrame - folded, chunk.data(), folded);
            if (stopped())
                break;
            n = reader->readFramesInto(chunk.data(), i > 0 ? kSpanChunkFrames : kChunkFrames);
        }
        if (!stopped()) {
            span.exact = reader->spanExact();
            if (!span.exact)
                again.store(true);
        }
        // Also for a span that stopped early: what it stored so far is kept only if it holds.
        if (span.written > 0)
            span.drewNoise = reader->spanDrewNoise();
        if (span.reader)
            span.reader->close();
    };

    std::vector<std::vector<float>> chunks(spans.size());
    std::vector<std::thread> threads;
    std::vector<size_t> inline_;
    for (size_t i = 1; i < spans.size(); ++i) {
        try {
            threads.emplace_back([&run, &chunks, i] { run(i, chunks[i], 0); });
        } catch (const std::system_error&) {
            inline_.push_back(i);  // no thread to spare: decoded here after the first span
        }
    }
    run(0, chunks_[0], firstFrames_);
    for (size_t i : inline_)
        run(i, chunks[i], 0);
    for (std::thread& t : threads)
        t.join();

    // The noise generator runs on from the file's first frame: a span whose decode drew from
    // it holds what a decode from the start gives only while no span before it drew (the
    // generator is then at its start state before it in both).
    bool drewBefore = false;
    for (Span& span : spans) {
        span.noisy = span.drewNoise && drewBefore;
        if (span.noisy)
            again.store(true);
        drewBefore = drewBefore || span.drewNoise;
    }
    if (again.load() && !cancelled_.load() && !storeFailed_.load())
        return false;
    // What runs on from the start of the load; an early stop cuts the buffer back to it.
    uint64_t prefix = 0;
    bool gap = false;
    for (const Span& span : spans) {
        if (gap || span.noisy) {
            gap = true;
            if (span.written > 0)
                cutAfterFrame_ = startOffset_ / kBytesPerFrame + prefix;
            continue;
        }
        prefix += span.written;
        gap = span.end == INT64_MAX || static_cast<int64_t>(span.written) < span.end - span.first;
    }
    result_.framesWritten = prefix;
    const uint64_t promised = static_cast<uint64_t>(std::max<int64_t>(reader_->promisedFrames(), 0));
    result_.endedEarly = !stopped() && promised > prefix + 44100;
    result_.promisedFrames = promised;
    reader_->close();
    return true;
}
