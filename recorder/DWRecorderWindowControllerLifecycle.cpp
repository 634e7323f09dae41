// Creation, set-up, redraw requests, temporary files, closing and destruction.

#include "recorder/DWRecorderWindowController.h"

#include "platform/QVAudioFileCodecs.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVThreadCheck.h"
#include "recorder/DWApplicationServices.h"
#include "storage/QVTakeRecoveryPolicy.h"
#include "ui_DNRecorderWindow.h"
#include "waveform/QVDynamicWaveForm.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The progress bar runs from 0 to this value (the indicator's 0.0 … 1.0).
constexpr int kProgressSteps = 1000;

// The folder the takes should go to, whether or not it could be made.
QString intendedTakesFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/quon/takes"));
}

// Why no folder can be made at path: the error its nearest existing ancestor gives.
int takesFolderError(const QString& path)
{
    QByteArray at = QFile::encodeName(path);
    for (;;) {
        struct stat st {};
        if (::stat(at.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            return ::access(at.constData(), W_OK | X_OK) == 0 ? EIO : errno;
        }
        const qsizetype slash = at.lastIndexOf('/');
        if (slash <= 0)
            return ENOENT;
        at.truncate(slash);
    }
}
}  // namespace

QString DWRecorderWindowController::productName()
{
    return QCoreApplication::translate("DWRecorderWindowController", "Quon");
}

QString DWRecorderWindowController::windowTitleFor(const QString& name)
{
    // "[*]" is where the window shows its edited mark.
    return tr("%1 - %2").arg(productName(), name) + QStringLiteral("[*]");
}

std::shared_ptr<DWRecorderWindowController> DWRecorderWindowController::create()
{
    std::shared_ptr<DWRecorderWindowController> controller(new DWRecorderWindowController);
    controller->selfretaining_reference = controller;
    controller->currentFiletype_ = -1;
    return controller;
}

std::shared_ptr<DWRecorderWindowController> DWRecorderWindowController::createForRecoveredTake(
    std::shared_ptr<QVBlockBuffer> buffer, int64_t startedAt)
{
    if (!buffer)
        return nullptr;
    std::shared_ptr<DWRecorderWindowController> controller = create();
    controller->recoveredBuffer_ = std::move(buffer);
    controller->recoveredStartedAt_ = startedAt;
    controller->recovered_ = true;
    return controller;
}

QString DWRecorderWindowController::recoveredTakeName(int64_t startedAt)
{
    // Digits only, largest unit first: clear in any language, and never a '/' that a file
    // name made from it would take for a folder.
    const QString when = QDateTime::fromSecsSinceEpoch(startedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return tr("Recording of %1").arg(when);
}

DWRecorderWindowController::DWRecorderWindowController() = default;

DWRecorderWindowController::~DWRecorderWindowController()
{
    // Its widgets go with it: never off the main thread. No background work holds a strong
    // reference to a controller (loads, saves and rebuilds lock a weak one on the main thread).
    QV_ASSERT_MAIN_THREAD();
    // Generation tasks on "fft" use this controller's views: let them finish first.
    if (fft_queue)
        fft_queue->sync([] {});
    if (player_) {
        player_->setDelegate(nullptr);
        player_->stop();
        player_.reset();
    }
    if (auto rec = recorder()) {
        if (rec->isRecording())
            rec->pause();
        rec->prepareForDestruction();
        setRecorder(nullptr);
    }
    if (buffer_)
        buffer_->setDelegate(nullptr);
    if (ui_) {
        ui_->vuView->setDatasource(nullptr);
        ui_->wfView->setDelegate(nullptr);
    }
    spectrum_.reset();
    if (window_) {
        window_->setDelegate(nullptr);
        delete window_.data();
    }
}

QVRecorderWindow* DWRecorderWindowController::window()
{
    if (window_ == nullptr && !closed_) {
        window_ = new QVRecorderWindow;
        ui_ = std::make_unique<Ui::DNRecorderWindow>();
        ui_->setupUi(window_);
        window_->setDelegate(this);
        windowDidLoad();
    }
    return window_;
}

void DWRecorderWindowController::showWindow(QObject* sender)
{
    (void)sender;
    if (QVRecorderWindow* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
        if (!recorder()) {
            if (QWindow* handle = w->windowHandle())
                handle->installEventFilter(this);
            else
                QTimer::singleShot(0, this, &DWRecorderWindowController::ensureRecorder);
        }
    }
}

bool DWRecorderWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The first exposure of the window: it has been drawn; now the recorder is made.
    if (event->type() == QEvent::Expose && window_ != nullptr && watched == window_->windowHandle() &&
        window_->windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &DWRecorderWindowController::ensureRecorder);
    }
    return QObject::eventFilter(watched, event);
}

void DWRecorderWindowController::ensureRecorder()
{
    // Made once on its own (after the first exposure, or the fallback a second later): when the
    // sound server cannot be reached, the user hears of it once, and again only on Record.
    if (closed_ || !buffer_ || recorder() || recorderAttempted_)
        return;
    recorderAttempted_ = true;
    setRecorder(makeRecorder());
    attachInputChoice();
    // The window is up and idle: the audio-file codecs can load now, before any open or save.
    QVPreloadAudioFileCodecs();
}

void DWRecorderWindowController::windowDidLoad()
{
    window_->setWindowTitle(windowTitleFor(tr("Unnamed")));

    spectrum_ = std::make_unique<QVSpectrumAnalyzer>();

    fft_queue = QVDispatchQueue::createSerial("fft");

    undoManager_ = std::make_unique<QVUndoManager>();
    undoManager_->setLevelsOfUndo(1);
    connect(undoManager_.get(), &QVUndoManager::changed, this, &DWRecorderWindowController::updateMenuItems);

    QProgressBar* indicator = loadingIndicator();
    indicator->setRange(0, kProgressSteps);
    indicator->setValue(0);
    indicator->setHidden(true);
    indicator->setValue(indicator->value() + kProgressSteps / 4);

    setupTransportButton(ui_->recButton, QStringLiteral("rec_on.png"), QStringLiteral("rec_off.png"), this, "recButton");
    ui_->recButton->setIsSwitch(true);
    setupTransportButton(ui_->playButton, QStringLiteral("play_on.png"), QStringLiteral("play_off.png"), this,
                         "playButton");
    ui_->playButton->setIsSwitch(true);
    setupTransportButton(ui_->prevButton, QStringLiteral("prev.png"), QStringLiteral("prev.png"), this, "prevButton");
    ui_->prevButton->setType(1);
    setupTransportButton(ui_->nextButton, QStringLiteral("next.png"), QStringLiteral("next.png"), this, "nextButton");
    ui_->nextButton->setType(0);
    setupTransportButton(ui_->stopButton, QStringLiteral("stop.png"), QStringLiteral("stop.png"), this, "stopButton");
    setupTransportButton(ui_->pauseButton, QStringLiteral("pause.png"), QStringLiteral("pause.png"), this,
                         "pauseButton");

    ui_->fftButton->setOnImage(QStringLiteral("spectrum_on.png"));
    ui_->fftButton->setOffImage(QStringLiteral("spectrum_off.png"));
    ui_->fftButton->setHoverImage(QStringLiteral("spectrum_hover.png"));
    ui_->fftButton->setTarget(this);
    ui_->fftButton->setAction("toggleFFT");

    ui_->wfView->setDelegate(this);

    connectMenuActions();
    connect(ui_->menuInput, &QMenu::aboutToShow, this, &DWRecorderWindowController::attachInputChoice);
    initBuffer();
    windowIsReady();
    if (DWApplicationServices* services = applicationServices())
        services->connectApplicationActions(this);
    if (isRecoveredTake())
        showRecoveredTake();
    updateMenuItems();
}

void DWRecorderWindowController::showRecoveredTake()
{
    // Unsaved work: edited, under the time it was begun, the marker at the start and a new take
    // going on at the end. The summary is rebuilt as after a load, the controls off meanwhile.
    window_->setWindowTitle(windowTitleFor(recoveredTakeName(recoveredStartedAt_)));
    setDocumentEdited(true);
    setPlaybackPosition(0);
    setRecordingPosition(lengthInFrames());
    lastPlaybackPosition_ = 1;
    // The last step before the crash can be undone as it could before (a take cut to nothing
    // gets its audio back). A recovered take matches no file (no state of it is the saved
    // one), so its undo leaves it edited.
    if (buffer_ && QVTakeRecoveryPolicy::offersUndo(*buffer_)) {
        prevWaveform_ = QVDynamicWaveForm::create(buffer_);
        std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
        undoManager_->registerUndo([weak] {
            if (auto self = weak.lock())
                self->undo(nullptr);
        });
    }
    beginFileIO(true);
    ui_->wfView->setOverrideRegenerationCheck(true);
    fileLoadingComplete();
}

void DWRecorderWindowController::setupTransportButton(QVTransportButton* button, const QString& onImage,
                                                      const QString& offImage, QObject* target, const char* action)
{
    button->setOnImage(onImage);
    button->setOffImage(offImage);
    button->setAction(action);
    button->setTarget(target);
    button->setIsOn(false);
    button->setNeedsDisplay(true);
}

void DWRecorderWindowController::reportMissingTakeFolder()
{
    // Once per run: every window after the first meets the same folder.
    static bool reported = false;
    if (reported || closed_)
        return;
    reported = true;
    const QString folder = intendedTakesFolder();
    const int error = takesFolderError(folder);
    debugLogf("Takes: no take folder in %s (%s); this window's recording lives in a temporary file",
              QFile::encodeName(folder).constData(), std::strerror(error));
    showErrorAlert(tr("Quon cannot keep recordings safe from a crash.").toStdString(),
                   tr("Quon could not create its folder for takes, “%1”: %2 Recording works, but a crash would "
                      "lose what has not been saved. Check that you may write to this folder (its owner and "
                      "permissions), then open a new window.")
                       .arg(folder, describeSystemError(error))
                       .toStdString());
}

void DWRecorderWindowController::initBuffer()
{
    QProgressBar* indicator = loadingIndicator();
    // The take lives in a folder of its own, journaled, so that a crash does not lose it; its
    // destruction (the window's close, the orderly quit) removes the folder.
    if (recoveredBuffer_) {
        buffer_ = std::move(recoveredBuffer_);
    } else {
        buffer_ = QVBlockBuffer::createTake();
        if (buffer_ && !buffer_->tookFolder())
            QTimer::singleShot(0, this, &DWRecorderWindowController::reportMissingTakeFolder);
    }
    if (buffer_)
        buffer_->setDelegate(this);
    indicator->setValue(indicator->value() + kProgressSteps / 4);

    // The recorder's queue connects to the sound server, which can take tens of milliseconds:
    // it is made once the window has been drawn on the screen (see showWindow), or after a
    // second if the window is not shown by then. Pressing record before makes it at once.
    QTimer::singleShot(1000, this, &DWRecorderWindowController::ensureRecorder);
    indicator->setValue(indicator->value() + kProgressSteps / 4);

    if (buffer_) {
        std::shared_ptr<QVWaveformSummary> summary = QVDynamicWaveForm::create(buffer_);
        setWaveForm(summary);
        ui_->wfView->setWaveForm(summary);
    }
    ui_->vuView->setDatasource(this);
    setMeterPolling(false);
    indicator->setValue(indicator->value() + kProgressSteps / 4);
}

void DWRecorderWindowController::windowIsReady()
{
    pollTimer_ = new QTimer(this);
    pollTimer_->setTimerType(Qt::PreciseTimer);
    pollTimer_->setInterval(40);
    connect(pollTimer_, &QTimer::timeout, this, &DWRecorderWindowController::updatePlaybackMarkerView);
    pollTimer_->start();

    QProgressBar* indicator = loadingIndicator();
    indicator->setRange(0, kProgressSteps);
    indicator->setHidden(true);
    indicator->setValue(0);
}

void DWRecorderWindowController::setViewNeedsDisplay(QWidget* view)
{
    if (view == nullptr)
        return;
    if (QVDispatchQueue::isMainThread()) {
        view->update();
        return;
    }
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::main()->async([weak, view] {
        if (auto self = weak.lock(); self && !self->closed_)
            view->update();
    });
}

void DWRecorderWindowController::setViewNeedsDisplay(QWidget* view, QRectF rect)
{
    if (view == nullptr)
        return;
    auto draw = [view, rect] {
        if (auto* v = qobject_cast<QVView*>(view))
            v->setNeedsDisplayInRect(rect);
        else
            view->update();
    };
    if (QVDispatchQueue::isMainThread()) {
        draw();
        return;
    }
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::main()->async([weak, draw] {
        if (auto self = weak.lock(); self && !self->closed_)
            draw();
    });
}

std::string DWRecorderWindowController::createTempFile()
{
    // The name is taken by creating the file exclusively, so no other process can race for it.
    QString folder = QDir::tempPath();
    std::string path = folder.toStdString() + "/dovan_XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return path;
}

void DWRecorderWindowController::removeTempFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

void DWRecorderWindowController::revealTempFile(const std::string& path)
{
    (void)path;
}

bool DWRecorderWindowController::isDocumentEdited() const
{
    return window_ != nullptr && window_->isWindowModified();
}

void DWRecorderWindowController::setDocumentEdited(bool edited)
{
    savedStateGeneration_ = edited ? kNoSavedState : stateGeneration_;
    updateEditedMark();
}

void DWRecorderWindowController::updateEditedMark()
{
    if (window_ != nullptr)
        window_->setWindowModified(stateGeneration_ != savedStateGeneration_);
}

QString DWRecorderWindowController::currentFilename() const
{
    std::lock_guard<std::mutex> lock(filenameLock_);
    return currentFilename_;
}

void DWRecorderWindowController::setCurrentFilename(const QString& path)
{
    std::lock_guard<std::mutex> lock(filenameLock_);
    currentFilename_ = path;
}

QVUndoManager* DWRecorderWindowController::windowWillReturnUndoManager(QVRecorderWindow* window)
{
    (void)window;
    return undoManager_.get();
}

bool DWRecorderWindowController::windowShouldClose(QVRecorderWindow* window)
{
    (void)window;
    if (isFileIOActive_) {
        // A load or save runs: the close waits for its end and then goes on by itself. A load
        // is called off (what it stored so far stays); a save is finished, so that its file is
        // written whole or not at all.
        closeAfterFileIO_ = true;
        cancelLoad();
        return false;
    }
    if (windowShouldCloseAfterSaveSheet_ || !isDocumentEdited())
        return true;
    askToSaveBeforeClosing();
    return false;
}

void DWRecorderWindowController::finishHeldClose()
{
    closeAfterFileIO_ = false;
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QTimer::singleShot(0, this, [weak] {
        if (auto self = weak.lock(); self && !self->closed_ && self->window_)
            self->window_->close();
    });
}

void DWRecorderWindowController::askToSaveBeforeClosing()
{
    if (saveQuestion_ != nullptr) {
        saveQuestion_->raise();
        saveQuestion_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(productName());
    box->setText(tr("Do you want to save the recording before closing the window?"));
    box->setInformativeText(tr("If you don't save, the recording will be lost."));
    box->setTextFormat(Qt::PlainText);
    QPushButton* save = box->addButton(tr("&Save"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(tr("&Don't Save"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    saveQuestion_ = box;
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    connect(box, &QMessageBox::finished, this, [weak, box, save, discard] {
        auto self = weak.lock();
        if (!self)
            return;
        QAbstractButton* clicked = box->clickedButton();
        const int64_t code = clicked == save ? 1 : clicked == discard ? 0 : -1;
        self->alertDidEnd(box, code, nullptr);
    });
    box->open();
}

void DWRecorderWindowController::alertDidEnd(QMessageBox* alert, int64_t returnCode, void* contextInfo)
{
    (void)contextInfo;
    if (alert != nullptr)
        alert->hide();
    switch (returnCode) {
    case 0: {
        // The recording is discarded: nothing is left unsaved.
        windowShouldCloseAfterSaveSheet_ = true;
        setDocumentEdited(false);
        std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
        // Close once the question has gone away.
        QTimer::singleShot(0, this, [weak] {
            if (auto self = weak.lock(); self && self->window_)
                self->window_->close();
        });
        return;
    }
    case 1:
        // Saved first, closed when the save has succeeded (fileSavingComplete). A load or
        // save that runs now is finished first; its end starts the save.
        shouldCloseAfterSave = true;
        if (!isFileIOActive_) {
            std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
            QTimer::singleShot(0, this, [weak] {
                if (auto self = weak.lock(); self && !self->closed_)
                    self->saveFile(self.get());
            });
        }
        return;
    case -1:
        if (DWApplicationServices* services = applicationServices())
            services->cancelTermination();
        return;
    default:
        debugLog(QStringLiteral("DWRecorderWindowController: Unknown button return: %1 (treated as Cancel)")
                     .arg(returnCode));
        if (DWApplicationServices* services = applicationServices())
            services->cancelTermination();
        return;
    }
}

void DWRecorderWindowController::windowWillClose(QVRecorderWindow* window)
{
    (void)window;
    if (closed_)
        return;
    closed_ = true;
    cancelLoad();
    if (pollTimer_) {
        pollTimer_->stop();
        delete pollTimer_;
        pollTimer_ = nullptr;
    }
    spectrumShown_ = false;
    // Playback stops and a recording pauses at once: nothing reaches a closing window.
    if (player_) {
        player_->setDelegate(nullptr);
        player_->stop();
    }
    if (auto rec = recorder()) {
        if (rec->isRecording())
            rec->pause();
        rec->prepareForDestruction();
    }
    if (undoManager_)
        undoManager_->removeAllActions();
    emit windowClosed();
    // The controller may go as soon as the close has been handled, not inside it.
    std::shared_ptr<DWRecorderWindowController> keep = std::move(selfretaining_reference);
    selfretaining_reference.reset();
    QVDispatchQueue::main()->async([keep] {});
}

// Outlets.
QVWaveFormView* DWRecorderWindowController::wfView() const { return ui_ ? ui_->wfView : nullptr; }
QVPlaybackMarkerView* DWRecorderWindowController::playbackMarkerView() const { return ui_ ? ui_->playbackMarkerView : nullptr; }
QVTimeView* DWRecorderWindowController::timeView() const { return ui_ ? ui_->timeView : nullptr; }
QVCircularVUView* DWRecorderWindowController::vuView() const { return ui_ ? ui_->vuView : nullptr; }
QVFFTView* DWRecorderWindowController::fftView() const { return ui_ ? ui_->fftView : nullptr; }
QProgressBar* DWRecorderWindowController::loadingIndicator() const { return ui_ ? ui_->loadingIndicator : nullptr; }
QVTransportButton* DWRecorderWindowController::recButtonView() const { return ui_ ? ui_->recButton : nullptr; }
QVTransportButton* DWRecorderWindowController::playButtonView() const { return ui_ ? ui_->playButton : nullptr; }
QVTransportButton* DWRecorderWindowController::stopButtonView() const { return ui_ ? ui_->stopButton : nullptr; }
QVTransportButton* DWRecorderWindowController::pauseButtonView() const { return ui_ ? ui_->pauseButton : nullptr; }
QVTransportButton* DWRecorderWindowController::prevButtonView() const { return ui_ ? ui_->prevButton : nullptr; }
QVTransportButton* DWRecorderWindowController::nextButtonView() const { return ui_ ? ui_->nextButton : nullptr; }
QVHoverButton* DWRecorderWindowController::fftButton() const { return ui_ ? ui_->fftButton : nullptr; }
QVTransportBackgroundView* DWRecorderWindowController::transportBackView() const
{
    return ui_ ? ui_->transportBackView : nullptr;
}
