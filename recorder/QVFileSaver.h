#pragma once
// The save of a block buffer's whole audio to a file of one of the four save types (0 WAV,
// 1 AIFF, 2 CAF, 3 M4A), in the background: written into a new file for the target
// (QVReplacementFile: without a name until the commit where the filesystem can, else hidden
// beside the target) and put in its place only once every write, the finish and the sync have
// succeeded; on any failure the target stays as it was and the new file is removed. Gaps in
// the block list are written as silence; a block the buffer cannot read whole fails the save.
//
// The saver holds its client only weakly and locks it only on the main thread, inside blocks it
// posts there: no background thread ever calls the client or holds the last reference to it.
// A save, once started, is always finished (there is no cancel): its end is what a close or a
// quit waits for.
//
// Threads: create, start and the result on the main thread (the result once the client has
// heard of the end); write on any one thread; isRunning and wait on any thread.

#include "platform/QVAudioStatus.h"
#include "storage/QVBlockBuffer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QVFileSaver;
class QVReplacementFile;

// What the saver tells its client. Main thread, each only while the client lives.
class QVFileSaverClient {
public:
    virtual ~QVFileSaverClient() = default;
    // The fraction of the audio written so far.
    virtual void fileSaverDidProgress(const std::shared_ptr<QVFileSaver>& saver, double fraction) = 0;
    // The save has ended, written whole or not at all: its background work has finished and
    // result() is final.
    virtual void fileSaverDidEnd(const std::shared_ptr<QVFileSaver>& saver) = 0;
};

// How a save ended.
struct QVFileSaveResult {
    bool ok = false;
    OSStatus status = kAudioNoErr;  // why it failed
    QString reason;                 // the system's own words for the failure, if it gave any
    std::string writtenPath;        // the file that was replaced or made
    // A block of the buffer could not be read whole (its file was cut or failed to read): the
    // save failed rather than write silence for the missing audio. readError: the errno of a
    // failed read, 0 when the file ended early.
    bool audioMissing = false;
    int readError = 0;
};

class QVFileSaver : public std::enable_shared_from_this<QVFileSaver> {
public:
    // A status of our own: the folder of the target does not exist.
    static constexpr OSStatus kFolderMissing = QVFourCharCode("fld?");
    static constexpr uint64_t kChunkFrames = 264600;
    static constexpr uint64_t kWritebackChunks = 4;  // about 4 MB of 16-bit audio between writeback starts

    // The status for a replacement file's failure (a missing folder is kFolderMissing).
    static OSStatus statusOf(const QVReplacementFile& file);

    // A save of buffer's audio to target (an absolute path) in the type.
    static std::shared_ptr<QVFileSaver> create(std::shared_ptr<QVBlockBuffer> buffer, std::string target,
                                               int32_t type);
    ~QVFileSaver();
    QVFileSaver(const QVFileSaver&) = delete;
    QVFileSaver& operator=(const QVFileSaver&) = delete;

    // Starts the save on the global queue; the client hears of it as above. Once only.
    void start(std::weak_ptr<QVFileSaverClient> client);
    // Writes the file on the calling thread, reporting the fraction written to progress (on the
    // same thread). What start runs; for callers that are on a thread of their own already.
    QVFileSaveResult write(const std::function<void(double)>& progress);
    // Background work has been started and has not finished. Any thread.
    bool isRunning() const { return running_.load(); }
    // Blocks until the background work of a started save has finished. Any thread but the one
    // that writes.
    void wait();

    const std::string& target() const { return target_; }
    int32_t type() const { return type_; }
    const QVFileSaveResult& result() const { return result_; }

private:
    QVFileSaver(std::shared_ptr<QVBlockBuffer> buffer, std::string target, int32_t type);
    void finish(QVFileSaveResult result);

    const std::shared_ptr<QVBlockBuffer> buffer_;
    const std::string target_;
    const int32_t type_;
    std::weak_ptr<QVFileSaverClient> client_;
    QVFileSaveResult result_;
    std::atomic<bool> running_{false};
    std::mutex doneLock_;
    std::condition_variable doneChanged_;
    bool started_ = false;
    bool done_ = false;
};
