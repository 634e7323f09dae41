// Opening and importing files, saving, and the PNG export of the waveform picture.
//
// A load runs in two phases on the global queue: the file is opened and its first chunk read;
// only then (on the main thread) does an import set its waypoint, so a file that gives no
// audio leaves the recording and its undo history untouched. The rest is written in chunks of
// 264600 frames. A save writes into a new file created exclusively beside the target and
// renames it over the target once every write, the finish and the sync have succeeded.

#include "recorder/DWRecorderWindowController.h"

#include "audio/QVAudioFileReader.h"
#include "audio/QVAudioFileWriter.h"
#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVErrorAlert.h"
#include "recorder/DWApplicationServices.h"
#include "recorder/QVTestKillPoint.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVCircularVUView.h"
#include "waveform/QVDynamicWaveForm.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kLoadChunkFrames = 264600;  // 6 s at 44100 Hz
constexpr size_t kLoadSlots = 3;              // chunks in flight between decoder and writer
constexpr uint64_t kSaveChunkFrames = 264600;
constexpr uint64_t kWritebackChunks = 4;  // about 4 MB of 16-bit audio between writeback starts
constexpr int kProgressSteps = 1000;
// Our own statuses for what the audio layer does not tell apart.
constexpr OSStatus kQVFileIsFolder = QVFourCharCode("dir?");
constexpr OSStatus kQVFileHoldsNoAudio = QVFourCharCode("emp?");
constexpr OSStatus kQVFolderMissing = QVFourCharCode("fld?");

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The permission bits a new file gets from the process's umask (read without changing it).
mode_t newFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// A file that replaces another only once it is complete: created exclusively beside the target
// (a hidden name no other process can take), renamed over it after a successful sync, removed
// otherwise. The target, if any, stays as it was until the rename.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target) : target_(target)
    {
        const QString qtarget = QString::fromStdString(target);
        folder_ = QFileInfo(qtarget).absolutePath().toStdString();
        temp_ = folder_ + "/." + QFileInfo(qtarget).fileName().toStdString() + ".XXXXXX";
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            status_ = error == ENOENT || error == ENOTDIR ? kQVFolderMissing : QVAudioFileStatusForErrno(error);
            return;
        }
        // It takes the permissions of the file it replaces, or those of a new file.
        struct stat existing {};
        ::fchmod(fd_, ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode());
    }
    ~ReplacementFile() { discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return temp_; }
    // Why creating or committing failed.
    OSStatus status() const { return status_; }

    // Syncs the data, renames it over the target and syncs the folder. False (the new file
    // removed) when any step failed.
    bool commit()
    {
        if (fd_ < 0)
            return false;
        if (::fsync(fd_) != 0) {
            status_ = QVAudioFileStatusForErrno(errno);
            discard();
            return false;
        }
        ::close(fd_);
        fd_ = -1;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            status_ = QVAudioFileStatusForErrno(errno);
            ::unlink(temp_.c_str());
            return false;
        }
        // The new name itself reaches the disk.
        const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    void discard()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
            ::unlink(temp_.c_str());
        }
    }

private:
    std::string target_;
    std::string folder_;
    std::string temp_;
    int fd_ = -1;
    OSStatus status_ = kAudioNoErr;
};

}  // namespace

struct DWRecorderWindowController::LoadJob {
    std::string path;
    QString name;
    bool import = false;
    uint64_t startOffset = 0;  // bytes
    std::shared_ptr<QVBlockBuffer> buffer;
    std::shared_ptr<QVAudioFileReader> reader;
    // Chunks handed from the decoding thread to the writing one; the first is read before the
    // write phase.
    std::vector<std::vector<float>> chunks;
    uint32_t firstFrames = 0;
    uint64_t expectedFrames = 0;  // at 44100 Hz; 0 when the file does not say
    uint64_t framesWritten = 0;
    OSStatus openStatus = kAudioNoErr;
    OSStatus readStatus = kAudioNoErr;
    std::atomic<bool> cancelled{false};
};

namespace {

// Decoding and writing overlap: the decoder fills free chunks while the writer stores full ones.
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

// ---- Types and texts ----

QStringList DWRecorderWindowController::openFileTypes()
{
    return {QStringLiteral("caf"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("wav"),
            QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("m4a"), QStringLiteral("m4r"),
            QStringLiteral("aac")};
}

QString DWRecorderWindowController::openFileFilter()
{
    QStringList patterns;
    for (const QString& type : openFileTypes())
        patterns << QStringLiteral("*.") + type;
    return tr("Audio files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString DWRecorderWindowController::saveTypeExtension(int32_t type)
{
    switch (type) {
    case 0: return QStringLiteral("wav");
    case 1: return QStringLiteral("aiff");
    case 2: return QStringLiteral("caf");
    case 3: return QStringLiteral("m4a");
    default: return QString();
    }
}

int32_t DWRecorderWindowController::saveTypeForPath(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wav") || suffix == QLatin1String("wave"))
        return 0;
    if (suffix == QLatin1String("aiff") || suffix == QLatin1String("aif"))
        return 1;
    if (suffix == QLatin1String("caf"))
        return 2;
    if (suffix == QLatin1String("m4a"))
        return 3;
    return -1;
}

QString DWRecorderWindowController::describeFileStatus(OSStatus status)
{
    switch (status) {
    case kAudioFileFileNotFoundError: return tr("The file does not exist.");
    case kQVFolderMissing: return tr("The folder does not exist.");
    case kQVFileIsFolder: return tr("It is a folder, not an audio file.");
    case kQVFileHoldsNoAudio: return tr("It holds no audio.");
    case kAudioFilePermissionsError: return tr("You do not have permission to read or change this file or folder.");
    case kAudioFileDiskFullError: return tr("There is not enough space left on the disk.");
    case kAudioFileIOError: return tr("The system could not read or write the data.");
    case kAudioFileMemFullError: return tr("There is not enough memory.");
    case kAudioFileUnspecifiedError:
    case kAudioFileUnsupportedFileTypeError:
    case kAudioFileUnsupportedDataFormatError:
        return tr("It is not an audio file of a type Quon can read, or it is damaged.");
    default: return tr("The audio layer answered %1.").arg(QString::fromStdString(audioStatusCodeText(status)));
    }
}

void DWRecorderWindowController::showFileAlert(const QString& message, const QString& informative)
{
    debugLog(message + QLatin1Char(' ') + informative);
    showErrorAlert(message.toStdString(), informative.toStdString());
}

void DWRecorderWindowController::setDocumentPath(const QString& path)
{
    setCurrentFilename(path);
    if (window_)
        window_->setWindowTitle(windowTitleFor(path.isEmpty() ? tr("Unnamed") : fileNameOf(path)));
}

// ---- Controls during a load or save ----

void DWRecorderWindowController::setTransportEnabled(bool enabled)
{
    for (QVTransportButton* button : std::initializer_list<QVTransportButton*>{ui_->recButton, ui_->playButton, ui_->prevButton, ui_->nextButton,
                                      ui_->stopButton, ui_->pauseButton})
        button->setEnabled(enabled);
    ui_->wfView->setEnabled(enabled);
}

void DWRecorderWindowController::beginFileIO(bool detachViews)
{
    if (transportState() != TransportState::Stopped)
        pauseButton(this);
    isFileIOActive_ = true;
    if (detachViews) {
        ui_->wfView->setWaveForm(nullptr);
        ui_->vuView->setDatasource(nullptr);
    }
    setTransportEnabled(false);
    recreateIndicator(false);
    ui_->loadingIndicator->setHidden(false);
    updateMenuItems();
}

void DWRecorderWindowController::endFileIO()
{
    isFileIOActive_ = false;
    QProgressBar* indicator = ui_->loadingIndicator;
    indicator->setRange(0, kProgressSteps);
    indicator->setHidden(true);
    setTransportEnabled(true);
    updateMenuItems();
    wakePollTimer();
}

void DWRecorderWindowController::setLoadProgress(double fraction)
{
    QProgressBar* indicator = ui_->loadingIndicator;
    if (fraction < 0) {  // the length is unknown: a busy bar
        indicator->setRange(0, 0);
        return;
    }
    indicator->setRange(0, kProgressSteps);
    indicator->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

// ---- Opening and importing ----

void DWRecorderWindowController::importFile(QObject* sender)
{
    (void)sender;
    if (isFileIOActive_ || closed_ || fileDialog_)
        return;
    QFileDialog* dialog = makeFileDialog(tr("Import"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({openFileFilter(), tr("All files (*)")});
    dialog->setLabelText(QFileDialog::Accept, tr("Import"));
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    connect(dialog, &QFileDialog::finished, this, [weak, dialog](int result) {
        dialog->deleteLater();
        auto self = weak.lock();
        if (!self || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return;
        self->importFileNamed(dialog->selectedFiles().first());
    });
    dialog->open();
}

void DWRecorderWindowController::importFileNamed(const QString& path)
{
    if (isFileIOActive_ || closed_)
        return;
    isImport = true;
    openFileNamed(path);
}

void DWRecorderWindowController::openFileNamed(const QString& path)
{
    if (isFileIOActive_ || closed_ || !buffer_)
        return;
    window();  // the views must exist
    beginFileIO(true);
    ui_->wfView->setOverrideRegenerationCheck(true);

    auto job = std::make_shared<LoadJob>();
    job->path = path.toStdString();
    job->name = fileNameOf(path);
    job->import = isImport;
    job->buffer = buffer_;
    job->startOffset = std::min(recordingPosition(), lengthInFrames()) * bytesPerFrame();
    if (!job->import) {
        // The window's summary may be a static one left by an overwriting take: the load
        // needs one that grows from the first frame.
        if (auto fresh = QVDynamicWaveForm::create(buffer_))
            setWaveForm(fresh);
    }
    importSnapshot_.reset();
    if (job->import) {
        if (auto summary = waveForm())
            importSnapshot_ = summary->copy();
    }
    loadJob_ = job;
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::global()->async([weak, job] { runLoad(weak, job); });
}

void DWRecorderWindowController::runLoad(std::weak_ptr<DWRecorderWindowController> weak, std::shared_ptr<LoadJob> job)
{
    auto finish = [weak, job](void (DWRecorderWindowController::*next)(std::shared_ptr<LoadJob>)) {
        QVDispatchQueue::main()->async([weak, job, next] {
            if (auto self = weak.lock(); self && !self->closed_)
                ((*self).*next)(job);
        });
    };
    if (!job->reader) {
        // Phase one: open the file and read its first chunk.
        struct stat info {};
        if (::stat(job->path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            job->openStatus = kQVFileIsFolder;
            finish(&DWRecorderWindowController::loadDidEnd);
            return;
        }
        OSStatus status = kAudioNoErr;
        job->reader = QVAudioFileReader::createQuiet(job->path, status);
        if (!job->reader) {
            job->openStatus = status;
            finish(&DWRecorderWindowController::loadDidEnd);
            return;
        }
        const int64_t frames = job->reader->fileSizeInFrames();
        const double rate = job->reader->fileSampleRate();
        if (frames > 0 && rate > 0)
            job->expectedFrames = static_cast<uint64_t>(static_cast<double>(frames) * 44100.0 / rate + 0.5);
        job->chunks.assign(kLoadSlots, std::vector<float>());
        job->chunks[0].resize(kLoadChunkFrames * 2);
        job->firstFrames = job->reader->readFramesInto(job->chunks[0].data(), kLoadChunkFrames);
        if (job->firstFrames == 0) {
            job->readStatus = job->reader->status();
            if (job->readStatus == kAudioNoErr)
                job->openStatus = kQVFileHoldsNoAudio;
            job->reader.reset();
            finish(&DWRecorderWindowController::loadDidEnd);
            return;
        }
        finish(&DWRecorderWindowController::loadDidOpen);
        return;
    }

    // Phase two: the decoder (this thread) and the writer overlap.
    QVAudioFileReader& reader = *job->reader;
    uint64_t offset = job->startOffset;
    // Stores one decoded chunk and reports it (the writer's thread).
    auto store = [weak, job, &offset](const float* frames, uint32_t n) {
        constexpr uint64_t bpf = 8;
        if (job->cancelled.load())
            return;
        job->buffer->writeData(frames, offset, n * static_cast<uint32_t>(bpf));
        offset += static_cast<uint64_t>(n) * bpf;
        job->framesWritten += n;
        const double fraction = job->expectedFrames > 0
                                    ? static_cast<double>(job->framesWritten) / static_cast<double>(job->expectedFrames)
                                    : -1.0;
        const double seconds = static_cast<double>(offset / bpf) / 44100.0;
        QVDispatchQueue::main()->async([weak, fraction, seconds] {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->isFileIOActive_)
                return;
            self->setLoadProgress(fraction);
            self->ui_->timeView->setDurationInSeconds(seconds);
            self->setViewNeedsDisplay(self->ui_->timeView);
        });
    };
    ChunkPipe pipe(job->chunks.size());
    std::thread writer;
    try {
        writer = std::thread([job, &pipe, &store] {
            while (auto next = pipe.takeFull()) {
                store(job->chunks[next->first].data(), next->second);
                pipe.putFree(next->first);
            }
            pipe.writerGone();
        });
    } catch (const std::system_error&) {
        // No second thread: each chunk is stored as soon as it is decoded.
    }
    if (writer.joinable()) {
        pipe.putFull(0, job->firstFrames);
        while (!job->cancelled.load()) {
            const std::optional<size_t> slot = pipe.takeFree(job->cancelled);
            if (!slot)
                break;
            std::vector<float>& chunk = job->chunks[*slot];
            chunk.resize(kLoadChunkFrames * 2);
            const uint32_t n = reader.readFramesInto(chunk.data(), kLoadChunkFrames);
            if (n == 0) {
                pipe.putFree(*slot);
                break;
            }
            pipe.putFull(*slot, n);
        }
        pipe.decoderDone();
        writer.join();
    } else {
        std::vector<float>& chunk = job->chunks[0];
        for (uint32_t n = job->firstFrames; n > 0 && !job->cancelled.load();
             n = reader.readFramesInto(chunk.data(), kLoadChunkFrames))
            store(chunk.data(), n);
    }
    job->readStatus = reader.status();
    reader.close();
    job->reader.reset();
    job->chunks.clear();
    finish(&DWRecorderWindowController::loadDidEnd);
}

void DWRecorderWindowController::loadDidOpen(std::shared_ptr<LoadJob> job)
{
    if (job != loadJob_)
        return;
    // The file gives audio: an import becomes an undoable step from here on.
    if (job->import)
        buffer_->setWaypoint();
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::global()->async([weak, job] { runLoad(weak, job); });
}

void DWRecorderWindowController::cancelLoad()
{
    // The task stops after its current chunk; nothing it does afterwards reaches the window.
    if (loadJob_)
        loadJob_->cancelled.store(true);
}

void DWRecorderWindowController::loadDidEnd(std::shared_ptr<LoadJob> job)
{
    if (job != loadJob_)
        return;
    fileLoadingComplete();
}

void DWRecorderWindowController::fileLoadingComplete()
{
    std::shared_ptr<QVWaveformSummary> summary = waveForm();
    auto dynamic = std::dynamic_pointer_cast<QVDynamicWaveForm>(summary);
    if (!dynamic && buffer_) {
        dynamic = QVDynamicWaveForm::create(buffer_);
        setWaveForm(dynamic);
    }
    recreateIndicator(false);
    setIsRenderingWaveform(true);
    ui_->wfView->setWaveForm(dynamic);
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::global()->async([weak, dynamic] {
        if (dynamic) {
            dynamic->setShouldRegenerateWaveform(true);
            dynamic->generateNoLock();
        }
        if (auto self = weak.lock()) {
            self->setIsRenderingWaveform(false);
            QVDispatchQueue::main()->async([weak] {
                if (auto again = weak.lock(); again && !again->closed_)
                    again->fileLoadingReallyComplete();
            });
        }
    });
}

void DWRecorderWindowController::fileLoadingReallyComplete()
{
    std::shared_ptr<LoadJob> job = std::move(loadJob_);
    loadJob_.reset();
    lastPlaybackPosition_ = 0;
    const bool wrote = job && job->framesWritten > 0;
    // An opened or imported file's audio is in the take: it goes to the disk now, on the take's
    // own thread (the file itself is still on the disk; an hour of it takes a second or more
    // to write back, which the window does not wait for).
    if (wrote && buffer_)
        buffer_->syncTakeSoon();
    if (job && !job->import) {
        setPlaybackPosition(0);
        setRecordingPosition(0);
        if (auto rec = recorder())
            rec->setWritingPosition(0);
        lastPlaybackPosition_ = 1;
        if (!wrote) {
            // Nothing came of the file: the window is an empty, unnamed recording, and no
            // later Save can write over the file it failed to read.
            setDocumentPath(QString());
            setCurrentFiletype(-1);
        }
    }
    if (job && job->import && wrote) {
        prevWaveform_ = importSnapshot_;
        std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
        undoManager_->registerUndo([weak] {
            if (auto self = weak.lock())
                self->undo(nullptr);
        });
        undoManager_->setActionName(tr("Import File"));
        noteNewState();
    }
    importSnapshot_.reset();
    isImport = false;

    ui_->wfView->setWaveForm(waveForm());
    ui_->vuView->setDatasource(this);
    ui_->wfView->setOverrideRegenerationCheck(false);
    ui_->wfView->setShouldRedrawWaveform(true);
    setViewNeedsDisplay(ui_->wfView);
    endFileIO();
    const double rate = sampleRate();
    ui_->timeView->setDurationInSeconds(static_cast<double>(lengthInFrames()) / rate);
    ui_->timeView->setCurrentTimeInSeconds(static_cast<double>(playbackPosition()) / rate);
    setViewNeedsDisplay(ui_->timeView);
    updateGapMarks();
    updateMenuItems();
    // The close question was answered with Save while the file was loading.
    if (shouldCloseAfterSave)
        QTimer::singleShot(0, this, [this] { saveFile(this); });

    if (!job)
        return;
    const bool import = job->import;
    if (!wrote) {
        const OSStatus why = job->openStatus != kAudioNoErr ? job->openStatus : job->readStatus;
        showFileAlert(import ? tr("“%1” could not be imported.").arg(job->name)
                             : tr("“%1” could not be opened.").arg(job->name),
                      describeFileStatus(why));
    } else if (job->readStatus != kAudioNoErr) {
        showFileAlert(tr("“%1” could be read only in part.").arg(job->name),
                      describeFileStatus(job->readStatus) + QLatin1Char(' ') +
                          tr("The first %1 seconds have been loaded.")
                              .arg(static_cast<double>(job->framesWritten) / 44100.0, 0, 'f', 1));
    }
}

// ---- Saving ----

QFileDialog* DWRecorderWindowController::makeFileDialog(const QString& title)
{
    auto* dialog = new QFileDialog(window_, title);
    dialog->setWindowModality(Qt::WindowModal);
    QString folder = QFileInfo(currentFilename()).absolutePath();
    if (currentFilename().isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    dialog->setDirectory(folder);
    fileDialog_ = dialog;
    return dialog;
}

void DWRecorderWindowController::abandonPendingSave()
{
    // No save after all: a close or quit that waited for one is called off.
    if (shouldCloseAfterSave) {
        shouldCloseAfterSave = false;
    }
    if (DWApplicationServices* services = applicationServices())
        services->cancelTermination();
}

void DWRecorderWindowController::saveFile(QObject* sender)
{
    if (isFileIOActive_ || closed_)
        return;
    const QString path = currentFilename();
    // A recording that has no file of its own yet (new, or opened from another type) is
    // saved under a name and type the user chooses.
    if (path.isEmpty() || currentFiletype_ < 0 || currentFiletype_ > 3) {
        saveFileAs(sender);
        return;
    }
    saveFileNamed(path, currentFiletype_);
}

void DWRecorderWindowController::saveFileAs(QObject* sender)
{
    (void)sender;
    if (isFileIOActive_ || closed_)
        return;
    if (fileDialog_) {
        fileDialog_->raise();
        return;
    }
    QFileDialog* dialog = makeFileDialog(tr("Save As"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QStringList filters = {tr("WAV audio (*.wav)"), tr("AIFF audio (*.aiff *.aif)"), tr("CAF audio (*.caf)"),
                                 tr("M4A audio, AAC (*.m4a)")};
    dialog->setNameFilters(filters);
    const int32_t initial = currentFiletype_ >= 0 && currentFiletype_ <= 3 ? currentFiletype_ : 0;
    // No default suffix: the chosen type's extension is added below, where a name without one
    // of the four is also asked about before it replaces a file.
    dialog->selectNameFilter(filters[initial]);
    const QString current = currentFilename();
    const QString base = current.isEmpty() ? tr("Recording") : QFileInfo(current).completeBaseName();
    dialog->selectFile(base + QLatin1Char('.') + saveTypeExtension(initial));

    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    connect(dialog, &QFileDialog::finished, this, [weak, dialog, filters](int result) {
        dialog->deleteLater();
        auto self = weak.lock();
        if (!self || self->closed_)
            return;
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            self->abandonPendingSave();
            return;
        }
        QString path = dialog->selectedFiles().first();
        int32_t type = saveTypeForPath(path);
        if (type < 0) {
            // The name's extension names none of the four types: the chosen type's is added.
            type = static_cast<int32_t>(std::max<qsizetype>(0, filters.indexOf(dialog->selectedNameFilter())));
            path += QLatin1Char('.') + saveTypeExtension(type);
            if (QFileInfo::exists(path)) {
                const auto answer = QMessageBox::question(
                    self->window_, productName(),
                    tr("“%1” already exists. Do you want to replace it?").arg(fileNameOf(path)),
                    QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
                if (answer != QMessageBox::Yes) {
                    self->abandonPendingSave();
                    return;
                }
            }
        }
        self->saveFileNamed(path, type);
    });
    dialog->open();
}

namespace {

struct SaveOutcome {
    bool ok = false;
    QString failure;
};

// Writes the buffer's audio to path through a new file beside it. Runs on a background queue.
SaveOutcome writeRecording(const std::shared_ptr<QVBlockBuffer>& buffer, const std::string& path, int32_t type,
                           const std::function<void(double)>& progress)
{
    SaveOutcome outcome;
    auto fail = [&](OSStatus status) {
        outcome.failure = DWRecorderWindowController::describeFileStatus(status);
        return outcome;
    };
    ReplacementFile file(path);
    if (!file.isOpen())
        return fail(file.status());
    OSStatus status = kAudioNoErr;
    std::shared_ptr<QVAudioFileWriter> writer = QVAudioFileWriter::createQuiet(file.path(), type, status);
    if (!writer)
        return fail(status);
    const uint64_t bpf = 8;
    const uint64_t total = buffer->bufferSizeInFrames() * bpf;
    std::vector<float> chunk(kSaveChunkFrames * 2);
    const std::vector<float> silence(kSaveChunkFrames * 2, 0.0f);
    uint64_t offset = 0;
    uint64_t chunks = 0;
    while (offset < total) {
        const uint64_t want = std::min<uint64_t>(kSaveChunkFrames * bpf, total - offset);
        QVBufferReadResult got = buffer->readDataInto(chunk.data(), want, offset);
        const void* data = got.data;
        uint64_t bytes = got.bytes;
        if (bytes == 0) {
            // A hole in the block list: silence up to the next stored audio.
            uint64_t next = total;
            for (const QVBlock& block : buffer->blocklist())
                if (block.linear_addr_start > offset)
                    next = std::min(next, block.linear_addr_start);
            bytes = std::min(next - offset, want);
            data = silence.data();
        }
        if (writer->sinkData(data, bytes) == 0 && bytes >= bpf) {
            const OSStatus why = writer->status();
            writer->close();
            return fail(why != kAudioNoErr ? why : kAudioFileIOError);
        }
        offset += bytes;
        progress(static_cast<double>(offset) / static_cast<double>(total));
        // Writeback starts while encoding goes on, so the sync at the end has little to wait for.
        if (++chunks % kWritebackChunks == 0)
            ::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (!writer->close()) {
        const OSStatus why = writer->status();
        return fail(why != kAudioNoErr ? why : kAudioFileIOError);
    }
    if (!file.commit())
        return fail(file.status());
    outcome.ok = true;
    return outcome;
}

}  // namespace

void DWRecorderWindowController::saveFileNamed(const QString& path, int32_t type)
{
    if (isFileIOActive_ || closed_ || !buffer_)
        return;
    if (type < 0 || type > 3) {
        saveFileAs(this);
        return;
    }
    beginFileIO(false);
    killPointReached("save");
    const std::string target = QFileInfo(path).absoluteFilePath().toStdString();
    std::shared_ptr<QVBlockBuffer> buffer = buffer_;
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::global()->async([weak, buffer, target, type] {
        auto progress = [weak](double fraction) {
            QVDispatchQueue::main()->async([weak, fraction] {
                if (auto self = weak.lock(); self && !self->closed_ && self->isFileIOActive_)
                    self->setLoadProgress(fraction);
            });
        };
        const SaveOutcome outcome = writeRecording(buffer, target, type, progress);
        QVDispatchQueue::main()->async([weak, outcome, target, type] {
            auto self = weak.lock();
            if (!self || self->closed_)
                return;
            if (outcome.ok) {
                self->last_saved_file_path = target;
                self->setDocumentPath(QString::fromStdString(target));
                self->setCurrentFiletype(type);
            } else {
                self->last_saved_file_path = target;
            }
            self->fileSavingComplete(outcome.ok, outcome.failure);
        });
    });
}

void DWRecorderWindowController::fileSavingComplete(bool success, const QString& failure)
{
    endFileIO();
    if (success)
        setDocumentEdited(false);
    stopButton(this);
    const QString path = QString::fromStdString(last_saved_file_path);
    if (!success) {
        // The recording stays as it was, unsaved: nothing closes and no quit goes on.
        shell_open_file_after_save = false;
        abandonPendingSave();
        showFileAlert(tr("“%1” could not be saved.").arg(fileNameOf(path)),
                      failure + QLatin1Char(' ') + tr("The recording has not been changed."));
        return;
    }
    if (DWApplicationServices* services = applicationServices()) services->noteRecentFile(path);
    if (shell_open_file_after_save) {
        shell_open_file_after_save = false;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    if (shouldCloseAfterSave) {
        shouldCloseAfterSave = false;
        windowShouldCloseAfterSaveSheet_ = true;
        if (window_)
            window_->close();
    }
}

// ---- The waveform picture ----

void DWRecorderWindowController::dumpWaveform(QObject* sender)
{
    (void)sender;
    if (isFileIOActive_ || closed_ || fileDialog_)
        return;
    QFileDialog* dialog = makeFileDialog(tr("Export Waveform"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({tr("PNG image (*.png)")});
    dialog->setDefaultSuffix(QStringLiteral("png"));
    const QString current = currentFilename();
    dialog->selectFile((current.isEmpty() ? tr("Waveform") : QFileInfo(current).completeBaseName()) +
                       QStringLiteral(".png"));
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    connect(dialog, &QFileDialog::finished, this, [weak, dialog](int result) {
        dialog->deleteLater();
        auto self = weak.lock();
        if (self && !self->closed_ && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            self->dumpWaveformTo(dialog->selectedFiles().first());
    });
    dialog->open();
}

bool DWRecorderWindowController::dumpWaveformTo(const QString& chosen)
{
    if (isFileIOActive_ || closed_ || !ui_)
        return false;
    QString path = chosen;
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    // The picture is made by rendering the view; it may not have been shown yet.
    ui_->wfView->setShouldRedrawWaveform(true);
    QImage picture = ui_->wfView->grab().toImage();
    if (!ui_->wfView->image().isNull())
        picture = ui_->wfView->image();
    ReplacementFile file(QFileInfo(path).absoluteFilePath().toStdString());
    OSStatus why = file.status();
    if (file.isOpen()) {
        QFile out;
        const bool written = out.open(file.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                             picture.save(&out, "PNG") && out.flush();
        const int error = errno;
        out.close();
        if (written && file.commit())
            return true;
        why = written ? file.status() : QVAudioFileStatusForErrno(error != 0 ? error : EIO);
    }
    const QString failure = describeFileStatus(why);
    showFileAlert(tr("The waveform picture “%1” could not be saved.").arg(fileNameOf(path)), failure);
    return false;
}

void DWRecorderWindowController::revealTempFile(QObject* sender)
{
    (void)sender;
}
