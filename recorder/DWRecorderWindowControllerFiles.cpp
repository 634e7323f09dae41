// Opening and importing files and saving: the window's side of them (dialogs, controls,
// progress, alerts, undo registration). The load itself is QVFileLoader's, the save
// QVFileSaver's, the atomic replace QVReplacementFile's; where the dialogs start and the name
// a new take is offered under are QVSaveLocation's.
//
// A load runs in two phases: the file is opened and its first chunk read; only then (on the
// main thread) does an import set its waypoint, so a file that gives no audio leaves the
// recording and its undo history untouched.

#include "recorder/DWRecorderWindowController.h"

#include "audio/checkAudioStatus.h"
#include "platform/QVAudioFileCodecs.h"
#include "platform/QVAudioFileTypes.h"
#include "platform/QVErrorAlert.h"
#include "recorder/DWApplicationServices.h"
#include "recorder/QVFileLoader.h"
#include "recorder/QVFileSaver.h"
#include "recorder/QVSaveLocation.h"
#include "recorder/QVShortFileAlert.h"
#include "recorder/QVTestKillPoint.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVCircularVUView.h"
#include "waveform/QVDynamicWaveForm.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

// Debug lines with the monotonic clock's time when a load starts and when the window is up to
// date with it (bench/files/app-open reads them).
Q_LOGGING_CATEGORY(lcLoad, "quon.load", QtWarningMsg)

namespace {

long long monotonicMicroseconds()
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

constexpr int kProgressSteps = 1000;

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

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
    case QVFileSaver::kFolderMissing: return tr("The folder does not exist.");
    case QVFileLoader::kFileIsFolder: return tr("It is a folder, not an audio file.");
    case QVFileLoader::kFileHoldsNoAudio: return tr("It holds no audio.");
    case kAudioFilePermissionsError: return tr("You do not have permission to read or change this file or folder.");
    case kAudioFileDiskFullError: return tr("There is not enough space left on the disk.");
    case kAudioFileIOError: return tr("The system could not read or write the data.");
    case kAudioFileMemFullError: return tr("There is not enough memory.");
    case kQVAudioFileCodecsMissing: {
        // The dynamic loader's own words, which name the module and what is wrong with it.
        QString why = QString::fromStdString(QVAudioFileCodecsFailure());
        if (!why.endsWith(QLatin1Char('.')))
            why += QLatin1Char('.');
        return tr("Quon's audio-file support could not be loaded: %1 Install the Quon package again.").arg(why);
    }
    case kAudioFileUnspecifiedError:
    case kAudioFileUnsupportedFileTypeError:
    case kAudioFileUnsupportedDataFormatError:
        return tr("It is not an audio file of a type Quon can read, or it is damaged.");
    default:
        // The code itself is for developers: the console has it, the user reads what to do.
        debugLog(QStringLiteral("Files: status %1").arg(QString::fromStdString(audioStatusCodeText(status))));
        return tr("Something went wrong while reading or writing the file. Try again; if it happens again, the "
                  "Debug Console in the Window menu holds the details for a report.");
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

    const uint64_t startOffset = std::min(recordingPosition(), lengthInFrames()) * bytesPerFrame();
    buffer_->clearWriteFailure();  // a new load tries the disk again
    std::shared_ptr<QVFileLoader> loader = QVFileLoader::create(path.toStdString(), buffer_, startOffset);
    loadName_ = fileNameOf(path);
    loadIsImport_ = isImport;
    if (!loadIsImport_) {
        // The window's summary may be a static one left by an overwriting take: the load
        // needs one that grows from the first frame.
        if (auto fresh = QVDynamicWaveForm::create(buffer_))
            setWaveForm(fresh);
    }
    importSnapshot_.reset();
    if (loadIsImport_) {
        if (auto summary = waveForm())
            importSnapshot_ = summary->copy();
    }
    loader_ = loader;
    // The loader's threads write into the buffer: while they run, the buffer tells no one of
    // its writes, so no load thread ever calls into this controller (which could be going
    // away on the main thread meanwhile). The recorder, the only writer the window follows,
    // is paused until the load has ended.
    buffer_->setDelegate(nullptr);
    qCDebug(lcLoad, "load started at %lld us", monotonicMicroseconds());
    loader->start(weak_from_this());
}

void DWRecorderWindowController::fileLoaderDidOpen(const std::shared_ptr<QVFileLoader>& loader)
{
    if (loader != loader_ || closed_ || loader->isCancelled()) {
        loader->cancel();
        return;
    }
    // The file gives audio: an import becomes an undoable step from here on.
    if (loadIsImport_)
        buffer_->setWaypoint();
}

void DWRecorderWindowController::fileLoaderDidProgress(const std::shared_ptr<QVFileLoader>& loader, double fraction,
                                                       double seconds)
{
    if (loader != loader_ || closed_ || !isFileIOActive_)
        return;
    setLoadProgress(fraction);
    ui_->timeView->setDurationInSeconds(seconds);
    setViewNeedsDisplay(ui_->timeView);
}

void DWRecorderWindowController::cancelLoad()
{
    // The load stops after its current chunk; nothing it does afterwards reaches the window.
    if (loader_)
        loader_->cancel();
}

void DWRecorderWindowController::fileLoaderDidEnd(const std::shared_ptr<QVFileLoader>& loader)
{
    if (loader != loader_ || closed_)
        return;
    // The load's threads have finished: the recorder's writes are followed again.
    if (buffer_)
        buffer_->setDelegate(this);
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
    // The rebuild holds the summary only; the controller is reached (and let go) on the main
    // thread alone.
    // A load from the start folded the summary's chunks as it stored them: the summary is
    // made from those, and the take is read back only where they do not cover it.
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    std::shared_ptr<QVFileLoader> loader = loader_;
    QVDispatchQueue::global()->async([weak, dynamic, loader] {
        const QVWaveformPartials* partials = loader ? loader->summaryPartials() : nullptr;
        if (dynamic && !(partials && dynamic->adoptPartials(*partials, partials->framesFolded()))) {
            dynamic->setShouldRegenerateWaveform(true);
            dynamic->generateNoLock();
        }
        QVDispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->setIsRenderingWaveform(false);
                if (!self->closed_)
                    self->fileLoadingReallyComplete();
            }
        });
    });
}

void DWRecorderWindowController::fileLoadingReallyComplete()
{
    std::shared_ptr<QVFileLoader> loader = std::move(loader_);
    loader_.reset();
    lastPlaybackPosition_ = 0;
    const QVFileLoadResult* result = loader ? &loader->result() : nullptr;
    const bool import = loadIsImport_;
    const bool wrote = result && result->gaveAudio();
    qCDebug(lcLoad, "load ended with %llu frames at %lld us", static_cast<unsigned long long>(lengthInFrames()),
            monotonicMicroseconds());
    // The take's disk refused the audio (full): the window keeps what reached it.
    const bool storeFailed = result && result->storeError != 0;
    // An opened or imported file's audio is in the take: it goes to the disk now, on the take's
    // own thread (the file itself is still on the disk; an hour of it takes a second or more
    // to write back, which the window does not wait for).
    if (wrote && buffer_)
        buffer_->syncTakeSoon();
    if (loader && !import) {
        setPlaybackPosition(0);
        setRecordingPosition(0);
        if (auto rec = recorder())
            rec->setWritingPosition(0);
        lastPlaybackPosition_ = 1;
        if (!wrote || storeFailed) {
            // Nothing or only part came of the file: the window is an unnamed recording, and
            // no later Save can write over the file it failed to read.
            setDocumentPath(QString());
            setCurrentFiletype(-1);
        }
    }
    if (loader && import && wrote) {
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

    if (closeAfterFileIO_ && !shouldCloseAfterSave) {
        // A close or quit waited for the load: it goes on now (asking first if edited).
        finishHeldClose();
        return;
    }
    closeAfterFileIO_ = false;
    if (!loader || result->cancelled)
        return;
    if (storeFailed) {
        const QString folder = writeFailureFolder();
        showFileAlert(
            import ? tr("“%1” could not be imported completely: its audio could not be written to the folder “%2”.")
                         .arg(loadName_, folder)
                   : tr("“%1” could not be opened completely: its audio could not be written to the folder “%2”.")
                         .arg(loadName_, folder),
            describeSystemError(result->storeError) + QLatin1Char(' ') +
                (wrote ? tr("The first %1 seconds have been loaded.")
                             .arg(static_cast<double>(result->framesWritten) / 44100.0, 0, 'f', 1)
                       : tr("Nothing of it has been loaded.")));
    } else if (!wrote) {
        const OSStatus why = result->openStatus != kAudioNoErr ? result->openStatus : result->readStatus;
        showFileAlert(import ? tr("“%1” could not be imported.").arg(loadName_)
                             : tr("“%1” could not be opened.").arg(loadName_),
                      describeFileStatus(why));
    } else if (result->readStatus != kAudioNoErr) {
        showFileAlert(tr("“%1” could be read only in part.").arg(loadName_),
                      describeFileStatus(result->readStatus) + QLatin1Char(' ') +
                          tr("The first %1 seconds have been loaded.")
                              .arg(static_cast<double>(result->framesWritten) / 44100.0, 0, 'f', 1));
    } else if (result->endedEarly) {
        const QVShortFileAlert alert = QVShortFileAlertFor(loadName_, result->framesWritten, result->promisedFrames, import);
        showFileAlert(alert.message, alert.informative);
    }
}

// ---- Saving ----

QFileDialog* DWRecorderWindowController::makeFileDialog(const QString& title)
{
    auto* dialog = new QFileDialog(window_, title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setDirectory(QVSaveLocation::startFolder(currentFilename()));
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
    // A new take is offered under the time it was begun, so two takes never share a name.
    const QDateTime began = takeBeganAt_ != 0 ? QDateTime::fromSecsSinceEpoch(takeBeganAt_)
                            : recovered_     ? QDateTime::fromSecsSinceEpoch(recoveredStartedAt_)
                                             : QDateTime::currentDateTime();
    const QString base =
        current.isEmpty() ? QVSaveLocation::suggestedTakeName(began) : QFileInfo(current).completeBaseName();
    dialog->selectFile(base + QLatin1Char('.') + saveTypeExtension(initial));
    // Another type chosen: the offered name takes its extension (a name typed without one of
    // the four is left as it is).
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, filters](const QString& filter) {
        const QStringList chosen = dialog->selectedFiles();
        const int32_t type = static_cast<int32_t>(filters.indexOf(filter));
        if (chosen.isEmpty() || type < 0 || saveTypeForPath(chosen.first()) < 0)
            return;
        dialog->selectFile(QFileInfo(chosen.first()).completeBaseName() + QLatin1Char('.') + saveTypeExtension(type));
    });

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
    saver_ = QVFileSaver::create(buffer_, target, type);
    saver_->start(weak_from_this());
}

void DWRecorderWindowController::fileSaverDidProgress(const std::shared_ptr<QVFileSaver>& saver, double fraction)
{
    if (saver == saver_ && !closed_ && isFileIOActive_)
        setLoadProgress(fraction);
}

void DWRecorderWindowController::fileSaverDidEnd(const std::shared_ptr<QVFileSaver>& saver)
{
    if (saver != saver_)
        return;
    saver_.reset();
    if (closed_)
        return;
    const QVFileSaveResult& result = saver->result();
    last_saved_file_path = saver->target();
    if (result.ok) {
        setDocumentPath(QString::fromStdString(saver->target()));
        setCurrentFiletype(saver->type());
    }
    QString failure;
    if (result.audioMissing) {
        failure = tr("Part of the recording could not be read back from the folder “%1”.").arg(writeFailureFolder());
        if (result.readError != 0)
            failure += QLatin1Char(' ') + describeSystemError(result.readError);
    } else if (!result.ok) {
        failure = describeFileStatus(result.status);
    }
    fileSavingComplete(result.ok, failure);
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
        closeAfterFileIO_ = false;
        abandonPendingSave();
        showFileAlert(tr("“%1” could not be saved.").arg(fileNameOf(path)),
                      failure + QLatin1Char(' ') + tr("The recording has not been changed."));
        return;
    }
    if (DWApplicationServices* services = applicationServices()) services->noteRecentFile(path);
    QVSaveLocation::noteSavedFile(path);
    if (shell_open_file_after_save) {
        shell_open_file_after_save = false;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    if (shouldCloseAfterSave) {
        shouldCloseAfterSave = false;
        closeAfterFileIO_ = false;
        windowShouldCloseAfterSaveSheet_ = true;
        if (window_)
            window_->close();
        return;
    }
    if (closeAfterFileIO_)
        finishHeldClose();
}

void DWRecorderWindowController::revealTempFile(QObject* sender)
{
    (void)sender;
}
