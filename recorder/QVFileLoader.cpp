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

#include <sys/stat.h>

namespace {

constexpr uint64_t kBytesPerFrame = 8;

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
    reader_.reset();
    chunks_.clear();
    result_.cancelled = cancelled_.load();
    running_.store(false);
    tell([](QVFileLoaderClient& client, const std::shared_ptr<QVFileLoader>& self) { client.fileLoaderDidEnd(self); });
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

void QVFileLoader::storeChunk(const float* frames, uint32_t n, uint64_t& offset)
{
    if (cancelled_.load() || storeFailed_.load())
        return;
    buffer_->writeData(frames, offset, n * static_cast<uint32_t>(kBytesPerFrame));
    uint64_t stored = static_cast<uint64_t>(n) * kBytesPerFrame;
    if (const QVWriteFailure failure = buffer_->writeFailure(); failure.failed()) {
        // Only what reached the disk counts (the buffer keeps whole frames of a partial write).
        stored = failure.offset == offset ? std::min(failure.stored, stored) : 0;
        result_.storeError = failure.error;
        result_.storeStatus = QVAudioFileStatusForErrno(failure.error);
        result_.storeReason = QString::fromLocal8Bit(std::strerror(failure.error));
        storeFailed_.store(true);
        if (stored == 0)
            return;
    }
    offset += stored;
    result_.framesWritten += stored / kBytesPerFrame;
    const double fraction = result_.expectedFrames > 0 ? static_cast<double>(result_.framesWritten) /
                                                             static_cast<double>(result_.expectedFrames)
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
        pipe.putFull(0, firstFrames_);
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
        for (uint32_t n = firstFrames_; n > 0 && !cancelled_.load() && !storeFailed_.load();
             n = reader.readFramesInto(chunk.data(), kChunkFrames))
            storeChunk(chunk.data(), n, offset);
    }
    result_.readStatus = reader.status();
    result_.endedEarly = !cancelled_.load() && reader.endedEarly();
    result_.promisedFrames = static_cast<uint64_t>(std::max<int64_t>(reader.promisedFrames(), 0));
    reader.close();
    end();
}
