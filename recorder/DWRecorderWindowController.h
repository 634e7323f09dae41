#pragma once
// The controller of one recorder window, which holds one recording: the block buffer, the
// recorder, the player while one plays, the current and the previous waveform summary, a
// one-level undo manager, three serial queues, the spectrum's working storage and two timers.
// It keeps itself alive (selfretaining_reference) until its window closes.
//
// The source is spread over one file per concern: Lifecycle (creation, set-up, redraw
// requests, closing), Transport (transport actions, positions, callbacks, the poll tick),
// Spectrum, Commands (menus, keys), Input (the device recorded from), Editing (undo, redo, refreshing after changes), Files
// (open, import, save), WaveformExport (the PNG picture), WriteFailure.
//
// Threads: every operation runs on the main thread unless its comment says otherwise.
// The buffer's write report runs on the recorder's queue thread, the player's position report
// on the player's queue thread; playbackPosition/recordingPosition and setViewNeedsDisplay
// may be called from any thread. Work posted to queues and timers holds a weak reference and
// does nothing once the window has closed.

#include "audio/QVAQPlayer.h"
#include "audio/QVAQPlayerDelegate.h"
#include "audio/QVAQRecorder.h"
#include "platform/QVDispatchQueue.h"
#include "recorder/QVFileLoader.h"
#include "recorder/QVFileSaver.h"
#include "recorder/QVSpectrumAnalyzer.h"
#include "recorder/QVUndoManager.h"
#include "storage/QVAudioBufferInterface.h"
#include "storage/QVBlockBuffer.h"
#include "views/QVRecorderWindow.h"
#include "views/QVRecorderWindowDelegate.h"
#include "views/QVVUViewDataSource.h"
#include "views/QVWaveFormViewDelegate.h"
#include "waveform/QVWaveformSummary.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QProgressBar;
class QTimer;
class QVCircularVUView;
class QVFFTView;
class QVHoverButton;
class QVPlaybackMarkerView;
class QVTimeView;
class QVTransportBackgroundView;
class QVTransportButton;
class QVWaveFormView;
class QWidget;
namespace Ui {
class DNRecorderWindow;
}

// Lost capture noticed in a recording: where the silence that stands for it starts, in frames,
// and how long it is.
struct DWCaptureGapMark {
    uint64_t frame;
    uint64_t frames;
};

class DWRecorderWindowController : public QObject,
                                   public std::enable_shared_from_this<DWRecorderWindowController>,
                                   public QVAudioBufferDelegate,
                                   public QVAQPlayerDelegate,
                                   public QVVUViewDataSource,
                                   public QVWaveFormViewDelegate,
                                   public QVRecorderWindowDelegate,
                                   public QVFileLoaderClient,
                                   public QVFileSaverClient {
    Q_OBJECT
public:
    // The product name and the window title format.
    static QString productName();
    static QString windowTitleFor(const QString& name);

    // ---- Lifecycle ----
    // A controller for a new window from the "DNRecorderWindow" form. The controller holds
    // itself; the window is built (and set up) at the first call of window() or showWindow().
    static std::shared_ptr<DWRecorderWindowController> create();
    // A controller for a take that a run which ended without closing its window left behind
    // (recovered from its take folder): the window shows it edited, titled with the time it was
    // begun, its waveform rebuilt, ready to play, record on and save. Empty for an empty buffer.
    static std::shared_ptr<DWRecorderWindowController> createForRecoveredTake(std::shared_ptr<QVBlockBuffer> buffer,
                                                                             int64_t startedAt);
    // The name a recovered take is shown under: "Recording of <when it was begun>".
    static QString recoveredTakeName(int64_t startedAt);
    ~DWRecorderWindowController() override;

    // The window, loading it (windowDidLoad) on first use.
    QVRecorderWindow* window();
    // Loads the window if needed and shows and raises it.
    void showWindow(QObject* sender);
    bool isWindowLoaded() const { return window_ != nullptr; }

    void windowDidLoad();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setupTransportButton(QVTransportButton* button, const QString& onImage, const QString& offImage,
                              QObject* target, const char* action);
    void initBuffer();
    // Tells the user, once per run, that recordings are not kept safe from a crash: the take
    // folder could not be made (the folder and the reason named).
    void reportMissingTakeFolder();
    void windowIsReady();
    // Queue a redraw of the whole view, or of one rectangle (bottom-up coordinates), on the
    // main queue. Any thread; returns at once. A view that is gone by then is skipped.
    void setViewNeedsDisplay(QWidget* view);
    void setViewNeedsDisplay(QWidget* view, QRectF rect);
    // A fresh unique path in the temporary folder whose name begins with "dovan_"; the file is
    // created (exclusively, mode 0600) so that no other process can take the name.
    std::string createTempFile();
    void removeTempFile(const std::string& path);
    void revealTempFile(const std::string& path);

    // Window delegate.
    bool windowShouldClose(QVRecorderWindow* window) override;
    void windowWillClose(QVRecorderWindow* window) override;
    void windowDidReceiveKeyDown(QVRecorderWindow* window, int16_t keyCode) override;
    void windowDidReceiveKeyUp(QVRecorderWindow* window, int16_t keyCode) override;
    QVUndoManager* windowWillReturnUndoManager(QVRecorderWindow* window);
    // The end of the save-before-close question: 1 save, 0 don't save, -1 cancel; any other
    // code is logged and treated as cancel.
    void alertDidEnd(QMessageBox* alert, int64_t returnCode, void* contextInfo);
    // The question itself (window-modal; its answer reaches alertDidEnd). The open box, if any.
    void askToSaveBeforeClosing();
    QMessageBox* saveQuestion() const { return saveQuestion_; }

    // Positions in frames. Any thread.
    uint64_t playbackPosition();
    void setPlaybackPosition(uint64_t frames);
    uint64_t recordingPosition();
    void setRecordingPosition(uint64_t frames);

    QString currentFilename() const;
    void setCurrentFilename(const QString& path);
    int32_t currentFiletype() const { return currentFiletype_; }
    void setCurrentFiletype(int32_t type) { currentFiletype_ = type; }
    bool isRenderingWaveform() const { return isRenderingWaveform_.load(); }  // any thread
    // Any thread; the poll timer (asleep while nothing changes) wakes to show the rendering.
    void setIsRenderingWaveform(bool v);
    uint64_t lastPlaybackPosition() const { return lastPlaybackPosition_; }
    void setLastPlaybackPosition(uint64_t v) { lastPlaybackPosition_ = v; }
    // The window's edited mark: set while the recording differs from its file (or has none).
    bool isDocumentEdited() const;
    // false: the recording as it stands now is what its file holds (a save ended, or the
    // recording is discarded); true: it matches no file, whatever undo or redo brings back.
    void setDocumentEdited(bool edited);

    // ---- Transport ----
public slots:
    void recButton(QObject* sender);
    void playButton(QObject* sender);
    void pauseButton(QObject* sender);
    void stopButton(QObject* sender);
    void prevButton(QObject* sender);
    void nextButton(QObject* sender);
    void updatePlaybackMarkerView();

public:
    // Buffer delegate: the recorder's queue thread (or a loader's thread, ignored).
    void audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size) override;
    void audioBufferDidReadData(void* object) override;
    // Level meter data source.
    std::vector<float> dataForVUView(QWidget* view) override;
    // Player delegate: the player's queue thread / the main thread.
    void playerAdvancedToFrame(uint64_t frame) override;
    void playerStoppedPlayback(QVAQPlayer* player) override;
    // Waveform view delegate.
    void waveFormViewReceivedClick(QVWaveFormView* view, QPointF position, double timeLinePosition) override;
    void waveFormViewReceivedDrag(QVWaveFormView* view, QPointF position, double timeLinePosition) override;

    enum class TransportState { Stopped, Recording, Playing };
    TransportState transportState() const;
    // The recorder exists and its queue still runs (it stops when the sound server goes away).
    static bool isCapturing(const std::shared_ptr<QVAQRecorder>& recorder);
    // Lost capture seen in this recording so far, oldest first.
    const std::vector<DWCaptureGapMark>& captureGaps() const { return captureGaps_; }
    uint64_t lostFrames() const { return lostFramesSeen_; }

    // ---- Spectrum ----
public slots:
    void toggleFFT(QObject* sender);
    void fireFFT();

public:
    void doFFT();
    void doFFTwithData(const float* samples, uint32_t size);
    bool isSpectrumShown() const { return spectrumShown_; }

    // ---- Commands ----
public slots:
    void recMenu(QObject* sender);
    void playMenu(QObject* sender);
    void pauseMenu(QObject* sender);
    void stopMenu(QObject* sender);
    void prevMenu(QObject* sender);
    void nextMenu(QObject* sender);

public:
    // Whether the item may be used now (reverse is never enabled for a block buffer).
    bool validateMenuItem(QAction* item);
    // Enables, disables and renames the menu items for the current state (after every change
    // of the transport; the first change into recording also dates the take).
    void updateMenuItems();
    // When this window first recorded (seconds since the epoch), or 0: a new take's name.
    int64_t takeBeganAt() const { return takeBeganAt_; }

    // ---- Input ----
    // The Input submenu and the Record button's tooltip follow the process's input choice
    // (made on the first exposure of the window, or when the submenu is first opened).
    void attachInputChoice();
    // The input device the next take records from, as the window shows it.
    void showInputDevice();
    // The recorder records from the device chosen now (the default when it is absent).
    void applyInputChoice(const std::shared_ptr<QVAQRecorder>& recorder);

    // ---- Files ----
public slots:
    // Asks for a file (a window-modal dialog) and imports it at the recording position.
    void importFile(QObject* sender);
    // Saves to the current file in its type; without a chosen type, as saveFileAs.
    void saveFile(QObject* sender);
    // Asks for a name and a type (a window-modal dialog), then saves.
    void saveFileAs(QObject* sender);
    // Asks for a name and writes the waveform's picture there as PNG.
    void dumpWaveform(QObject* sender);
    void revealTempFile(QObject* sender);

public:
    // Loads the file into the recording at the recording position, in the background.
    void openFileNamed(const QString& path);
    // The import after its dialog: one undo step, once the file has given audio.
    void importFileNamed(const QString& path);
    // Writes the whole recording to path in the type (0 WAV, 1 AIFF, 2 CAF, 3 M4A), in the
    // background: into a new file beside it, renamed over path only once complete.
    void saveFileNamed(const QString& path, int32_t type);
    // Writes the waveform's picture to path (".png" appended when missing); false, after an
    // alert, when it could not be written.
    bool dumpWaveformTo(const QString& path);
    void fileLoadingComplete();
    void fileLoadingReallyComplete();
    // The end of a save: success, or the reason shown to the user.
    void fileSavingComplete(bool success, const QString& failure);
    // A load or save runs (from its start until the window shows its end). A close of the
    // window, and so a quit, waits for it (a load is cancelled for it, a save finished).
    bool isFileIOActive() const { return isFileIOActive_; }
    // A close waits for the load or save that runs now.
    bool isCloseHeldForFileIO() const { return closeAfterFileIO_; }
    // The file types of the open and import dialogs, and the four save types' extensions.
    static QStringList openFileTypes();
    static QString saveTypeExtension(int32_t type);
    // The save type that a path's extension names (case-insensitive), or -1.
    static int32_t saveTypeForPath(const QString& path);
    // The name filter of the open and import dialogs.
    static QString openFileFilter();
    // What a failure status means, for the user.
    static QString describeFileStatus(OSStatus status);
    // What the errno of a failed write or read of the take means, in the system's words
    // ("No space left on device.").
    static QString describeSystemError(int error);
    // The file dialog this window shows now, if any.
    QFileDialog* fileDialog() const { return fileDialog_; }
    QString lastSavedFilePath() const { return QString::fromStdString(last_saved_file_path); }

    // ---- Editing ----
public slots:
    void undo(QObject* sender);
    void redo(QObject* sender);
    void reverseBuffer(QObject* sender);
    void removeAfterMarker(QObject* sender);
    void removeBeforeMarker(QObject* sender);

public:
    void refreshCompleteUI(bool regenerate);
    void recreateIndicator(bool indeterminate);

    // ---- For the application and tests ----
    std::shared_ptr<QVBlockBuffer> buffer() const { return buffer_; }
    std::shared_ptr<QVAQRecorder> recorder() const;
    std::shared_ptr<QVAQPlayer> player() const { return player_; }
    std::shared_ptr<QVWaveformSummary> waveForm() const;
    QVUndoManager* undoManager() const { return undoManager_.get(); }
    QVSpectrumAnalyzer* spectrumAnalyzer() const { return spectrum_.get(); }
    Ui::DNRecorderWindow* ui() const { return ui_.get(); }
    QVWaveFormView* wfView() const;
    QVPlaybackMarkerView* playbackMarkerView() const;
    QVTimeView* timeView() const;
    QVCircularVUView* vuView() const;
    QVFFTView* fftView() const;
    QProgressBar* loadingIndicator() const;
    QVTransportButton* recButtonView() const;
    QVTransportButton* playButtonView() const;
    QVTransportButton* stopButtonView() const;
    QVTransportButton* pauseButtonView() const;
    QVTransportButton* prevButtonView() const;
    QVTransportButton* nextButtonView() const;
    QVHoverButton* fftButton() const;
    QVTransportBackgroundView* transportBackView() const;
    QTimer* pollTimer() const { return pollTimer_; }
    bool isClosed() const { return closed_; }
    // The take was recovered from a folder left by an earlier run.
    bool isRecoveredTake() const { return recovered_; }

signals:
    // Emitted once the window has closed and the controller dropped its own reference.
    void windowClosed();

private:
    DWRecorderWindowController();
    void connectMenuActions();
    void setTransportEnabled(bool enabled);
    void setWaveForm(std::shared_ptr<QVWaveformSummary> summary);
    void setRecorder(std::shared_ptr<QVAQRecorder> recorder);
    std::shared_ptr<QVAQRecorder> makeRecorder();
    // Makes the recorder if there is none yet (it is made once the window is on screen).
    void ensureRecorder();
    uint64_t bytesPerFrame() const;
    double sampleRate() const;
    uint64_t lengthInFrames() const;
    void moveMarkerTo(double p);
    void updateLevel();
    void noteCaptureLoss();
    // The buffer refused a write while recording: pauses, keeping what was stored, and tells
    // the user which folder failed and why.
    void pauseForWriteFailure();
    // Logs and shows a write the take's disk refused (main thread; after the recording paused).
    void reportWriteFailure();
    // The folder of the take's file, as the user is told it.
    QString writeFailureFolder() const;
    void updateGapMarks();
    void followRestoredLength();
    // The two remove commands: the cut itself is the argument.
    void removeAudio(bool after);
    // Controls off (and views detached) for a load or save, and back on.
    void beginFileIO(bool detachViews);
    void endFileIO();
    // The load's and the save's reports (main thread; ignored once the window has closed).
    void fileLoaderDidOpen(const std::shared_ptr<QVFileLoader>& loader) override;
    void fileLoaderDidProgress(const std::shared_ptr<QVFileLoader>& loader, double fraction, double seconds) override;
    void fileLoaderDidEnd(const std::shared_ptr<QVFileLoader>& loader) override;
    void fileSaverDidProgress(const std::shared_ptr<QVFileSaver>& saver, double fraction) override;
    void fileSaverDidEnd(const std::shared_ptr<QVFileSaver>& saver) override;
    void cancelLoad();
    // The close that waited for a load or save goes on.
    void finishHeldClose();
    void setLoadProgress(double fraction);
    void showFileAlert(const QString& message, const QString& informative);
    void abandonPendingSave();
    QFileDialog* makeFileDialog(const QString& title);
    // Saves rewrite the title and the file name from the path.
    void setDocumentPath(const QString& path);
    void restoreSavedState(bool undoing);
    // The states of the recording that the edited mark compares (see stateGeneration_): an
    // edit makes a new one (the one left is what undo brings back); undo and redo swap them.
    void noteNewState();
    void swapStates();
    void updateEditedMark();
    void switchSummary(bool toDynamic);
    void queueGenerate();
    bool isRecording() const;
    bool isPlaying() const;
    void showFeedback(QVTransportButton* button);
    // Restarts the poll timer if it went to sleep while nothing changed.
    void wakePollTimer();
    // The level meter is polled at every tick while this is on (recording or playing).
    void setMeterPolling(bool on);
    // The tick's turn for the meter and the spectrum: both are redrawn in the same paint pass
    // as the marker and the time, rather than from timers of their own.
    void pollMeterAndSpectrum();

    std::shared_ptr<DWRecorderWindowController> selfretaining_reference;
    // recorder and waveForm are read from the queue threads: replaced under sharedLock_.
    mutable std::mutex sharedLock_;
    std::shared_ptr<QVAQRecorder> recorder_;
    std::shared_ptr<QVAQPlayer> player_;
    std::shared_ptr<QVBlockBuffer> buffer_;
    std::shared_ptr<QVWaveformSummary> waveForm_;
    std::shared_ptr<QVWaveformSummary> prevWaveform_;

    std::unique_ptr<Ui::DNRecorderWindow> ui_;
    QPointer<QVRecorderWindow> window_;

    mutable std::mutex filenameLock_;
    QString currentFilename_;
    int32_t currentFiletype_ = -1;
    QTimer* pollTimer_ = nullptr;
    bool spectrumShown_ = false;
    // The height the window was given to make room for the spectrum; 0 when it was not grown
    // (the window system sizes it: maximized, full screen, no room on the screen).
    int spectrumGrownHeight_ = 0;
    bool meterPolling_ = false;
    uint64_t lastPlaybackPosition_ = 0;
    bool shell_open_file_after_save = false;
    std::string last_saved_file_path;
    std::unique_ptr<QVUndoManager> undoManager_;

    // Spectrum: the transform and its storage, and the copy of the last recorded chunk.
    std::unique_ptr<QVSpectrumAnalyzer> spectrum_;
    std::shared_ptr<QVDispatchQueue> fft_queue;
    uint64_t lastFFTPosition = 0;
    bool doingfft = false;
    std::mutex fftDataLock_;
    std::vector<float> fft_data;      // samples of the last chunk written while recording
    uint32_t fft_data_size = 0;       // bytes
    uint32_t fft_data_p = 0;          // sample index where the next recording window starts
    uint32_t fft_data_p_size = 0;     // samples in fft_data

    // The positions are read and written by the main and the audio threads: each is one
    // atomic value, so a read never sees a half-written one.
    std::atomic<uint64_t> _recordingPosition{0};
    std::atomic<uint64_t> _playbackPosition{0};
    bool waveformIsChanging = false;
    std::atomic<uint64_t> _lastNumberOfFramesWritten{0};
    bool isImport = false;
    // Every state of the recording an edit makes gets a number of its own; the edited mark is
    // set while the state shown is not the one last saved (or opened). With one level of undo,
    // the other state is the one undo or redo swaps in.
    static constexpr uint64_t kNoSavedState = UINT64_MAX;
    uint64_t stateGeneration_ = 0;
    uint64_t otherStateGeneration_ = 0;
    uint64_t nextStateGeneration_ = 1;
    uint64_t savedStateGeneration_ = 0;
    bool isFileIOActive_ = false;
    bool windowShouldCloseAfterSaveSheet_ = false;
    bool shouldCloseAfterSave = false;
    bool closeAfterFileIO_ = false;  // a close (or quit) waits for the load or save
    std::atomic<bool> isRenderingWaveform_{false};

    // Ours.
    std::atomic<bool> generateQueued_{false};  // a generate waits on or runs on fft_queue
    QPointer<QMessageBox> saveQuestion_;
    std::vector<DWCaptureGapMark> captureGaps_;
    uint64_t lostFramesSeen_ = 0;
    bool closed_ = false;
    int idleTicks_ = 0;  // ticks in a row that found nothing to do
    bool recorderAttempted_ = false;  // the recorder was made (or tried) without a Record
    bool inputChoiceAttached_ = false;
    QPointer<QFileDialog> fileDialog_;
    std::shared_ptr<QVFileLoader> loader_;        // the load that runs now
    QString loadName_;                            // its file's name, for the alerts
    bool loadIsImport_ = false;
    std::shared_ptr<QVFileSaver> saver_;          // the save that runs now
    std::shared_ptr<QVWaveformSummary> importSnapshot_;  // the summary before the import
    std::shared_ptr<QVBlockBuffer> recoveredBuffer_;   // a recovered take, until initBuffer takes it
    int64_t recoveredStartedAt_ = 0;                   // when the recovered take was begun
    bool recovered_ = false;
    int64_t takeBeganAt_ = 0;  // when this window first recorded (seconds since the epoch), or 0
    void showRecoveredTake();
};
