/*
 * Copies a block buffer's audio chunk by chunk through an encoder into a replacement file, which
 * takes the target's place only when committed at the end. write does this on whatever thread
 * calls it; start runs it on the global queue and passes progress to the client through the main
 * queue. finish then stores the result, releases anyone blocked in wait and posts the end to the
 * client. doneLock_ guards started_ and done_, the two flags wait decides by.
 */
#include "recorder/QVFileSaver.h"

#include "audio/QVAudioFileWriter.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVDispatchQueue.h"
#include "platform/QVReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>

namespace {

constexpr uint64_t kBytesPerFrame = 8;

}  // namespace

OSStatus QVFileSaver::statusOf(const QVReplacementFile& file)
{
    const int error = file.error();
    if (error == 0)
        return kAudioNoErr;
    // ENOENT or ENOTDIR means a missing folder only when creating the new file failed; from a
    // later step the same errno goes through the general mapping.
    if (file.failedStep() == QVReplacementFile::Step::Create && (error == ENOENT || error == ENOTDIR))
        return kFolderMissing;
    return QVAudioFileStatusForErrno(error);
}

std::shared_ptr<QVFileSaver> QVFileSaver::create(std::shared_ptr<QVBlockBuffer> buffer, std::string target,
                                                 int32_t type)
{
    if (!buffer || type < 0 || type > 3)
        return nullptr;
    return std::shared_ptr<QVFileSaver>(new QVFileSaver(std::move(buffer), std::move(target), type));
}

QVFileSaver::QVFileSaver(std::shared_ptr<QVBlockBuffer> buffer, std::string target, int32_t type)
    : buffer_(std::move(buffer)), target_(std::move(target)), type_(type)
{
}

QVFileSaver::~QVFileSaver() = default;

QVFileSaveResult QVFileSaver::write(const std::function<void(double)>& progress)
{
    QVFileSaveResult outcome;
    outcome.writtenPath = target_;
    // Captures outcome by reference, so writtenPath and a reason set just before the call go out
    // with the status.
    auto fail = [&](OSStatus status) {
        outcome.status = status;
        return outcome;
    };
    QVReplacementFile file(target_);
    if (!file.isOpen())
        return fail(statusOf(file));
    OSStatus status = kAudioNoErr;
    std::shared_ptr<QVAudioFileWriter> writer = QVAudioFileWriter::createQuiet(file.path(), type_, status);
    if (!writer)
        return fail(status);
    // An empty buffer gives a total of 0: the loop is skipped, progress is not called, and the
    // file is still closed and committed.
    const uint64_t total = buffer_->bufferSizeInFrames() * kBytesPerFrame;
    std::vector<float> chunk(kChunkFrames * 2);
    const std::vector<float> silence(kChunkFrames * 2, 0.0f);
    uint64_t offset = 0;
    uint64_t chunks = 0;
    while (offset < total) {
        const uint64_t want = std::min<uint64_t>(kChunkFrames * kBytesPerFrame, total - offset);
        QVBufferReadResult got = buffer_->readDataInto(chunk.data(), want, offset);
        const void* data = got.data;
        uint64_t bytes = got.bytes;
        if (bytes == 0) {
            // A hole in the block list: silence up to the next stored audio.
            uint64_t next = total;
            for (const QVBlock& block : buffer_->blocklist())
                if (block.linear_addr_start > offset)
                    next = std::min(next, block.linear_addr_start);
            // At offset 800000 with the next block at 1000000, this pass writes 200000 silent
            // bytes; the cap at want keeps it inside the silence buffer, so a longer hole takes
            // several passes.
            bytes = std::min(next - offset, want);
            data = silence.data();
        }
        if (writer->sinkData(data, bytes) == 0 && bytes >= kBytesPerFrame) {
            // Falls back to an I/O error when the writer names no cause, so this failure never
            // carries kAudioNoErr.
            const OSStatus why = writer->status();
            writer->close();
            return fail(why != kAudioNoErr ? why : kAudioFileIOError);
        }
        offset += bytes;
        // Reaches 1 before close and commit, so a full fraction does not yet mean a saved file.
        if (progress)
            progress(static_cast<double>(offset) / static_cast<double>(total));
        // Writeback starts while encoding goes on, so the sync at the end has little to wait for.
        if (++chunks % kWritebackChunks == 0)
            ::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (!writer->close()) {
        const OSStatus why = writer->status();
        return fail(why != kAudioNoErr ? why : kAudioFileIOError);
    }
    if (!file.commit()) {
        outcome.reason = QString::fromLocal8Bit(std::strerror(file.error()));
        return fail(statusOf(file));
    }
    outcome.ok = true;
    return outcome;
}

void QVFileSaver::start(std::weak_ptr<QVFileSaverClient> client)
{
    {
        std::lock_guard<std::mutex> lock(doneLock_);
        if (started_)
            return;
        started_ = true;
    }
    running_.store(true);
    client_ = std::move(client);
    std::shared_ptr<QVFileSaver> self = shared_from_this();
    QVDispatchQueue::global()->async([self] {
        std::weak_ptr<QVFileSaver> weakSelf = self;
        auto progress = [weakSelf](double fraction) {
            auto saver = weakSelf.lock();
            if (!saver)
                return;
            // The client is locked on the main thread only, and let go there.
            QVDispatchQueue::main()->async([saver, fraction] {
                if (std::shared_ptr<QVFileSaverClient> client = saver->client_.lock())
                    client->fileSaverDidProgress(saver, fraction);
            });
        };
        self->finish(self->write(progress));
    });
}

void QVFileSaver::finish(QVFileSaveResult result)
{
    // Stored before running_ drops and done_ is set, so a thread that wait releases finds the
    // result complete and isRunning false.
    result_ = std::move(result);
    running_.store(false);
    {
        std::lock_guard<std::mutex> lock(doneLock_);
        done_ = true;
    }
    doneChanged_.notify_all();
    std::shared_ptr<QVFileSaver> self = shared_from_this();
    QVDispatchQueue::main()->async([self] {
        if (std::shared_ptr<QVFileSaverClient> client = self->client_.lock())
            client->fileSaverDidEnd(self);
    });
}

void QVFileSaver::wait()
{
    std::unique_lock<std::mutex> lock(doneLock_);
    // Returns at once when nothing was started. finish sets done_ before posting to the main
    // thread, so waiting there does not depend on the client's callback, which arrives afterwards.
    doneChanged_.wait(lock, [&] { return !started_ || done_; });
}
