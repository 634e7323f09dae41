// The transport actions, the two positions, the callbacks of buffer, player, meter and
// waveform view, and the poll tick that moves the marker and keeps the summary in step.

#include "recorder/DWRecorderWindowController.h"

#include "recorder/DWApplicationServices.h"
#include "recorder/QVTestKillPoint.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVCircularVUView.h"
#include "waveform/QVDynamicWaveForm.h"
#include "waveform/QVStaticWaveform.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {
// The position the marker shows at each tick while playing, with the monotonic time of the
// tick, for measuring how far the marker is from what is heard (bench/window/offset). Off
// unless enabled: QT_LOGGING_RULES="quon.position.debug=true".
Q_LOGGING_CATEGORY(lcShownPosition, "quon.position", QtWarningMsg)

// frames → fraction of a length; 0 for an empty recording.
double fractionOf(uint64_t frames, uint64_t length)
{
    return length == 0 ? 0.0 : static_cast<double>(frames) / static_cast<double>(length);
}
}  // namespace

// ---- Positions ----

uint64_t DWRecorderWindowController::playbackPosition()
{
    return _playbackPosition.load();
}

void DWRecorderWindowController::setPlaybackPosition(uint64_t frames)
{
    _playbackPosition.store(frames);
}

uint64_t DWRecorderWindowController::recordingPosition()
{
    return _recordingPosition.load();
}

void DWRecorderWindowController::setRecordingPosition(uint64_t frames)
{
    _recordingPosition.store(frames);
}

void DWRecorderWindowController::wakePollTimer()
{
    idleTicks_ = 0;
    if (pollTimer_ != nullptr && !pollTimer_->isActive() && !closed_)
        pollTimer_->start();
}

void DWRecorderWindowController::setIsRenderingWaveform(bool v)
{
    isRenderingWaveform_.store(v);
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    QVDispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            self->wakePollTimer();
    });
}

void DWRecorderWindowController::setMeterPolling(bool on)
{
    // The meter has nothing to show while the transport is stopped: no polling then. While it
    // runs, the tick polls it (its own timer stays off), so that its redraws share the tick's
    // paint pass.
    meterPolling_ = on;
    if (QVCircularVUView* meter = vuView())
        meter->setPollingFrequency(0.0);
}

void DWRecorderWindowController::pollMeterAndSpectrum()
{
    if (meterPolling_)
        if (QVCircularVUView* meter = vuView())
            meter->pollForData();
    if (spectrumShown_ && (isPlaying() || isRecording()))
        fireFFT();
}

uint64_t DWRecorderWindowController::bytesPerFrame() const
{
    return buffer_ ? std::max<uint64_t>(1, buffer_->format().mBytesPerFrame) : 8;
}

double DWRecorderWindowController::sampleRate() const
{
    const double rate = buffer_ ? buffer_->format().mSampleRate : 0.0;
    return rate > 0 ? rate : 44100.0;
}

uint64_t DWRecorderWindowController::lengthInFrames() const
{
    return buffer_ ? buffer_->bufferSizeInFrames() : 0;
}

// ---- Shared state ----

std::shared_ptr<QVAQRecorder> DWRecorderWindowController::recorder() const
{
    std::lock_guard<std::mutex> lock(sharedLock_);
    return recorder_;
}

void DWRecorderWindowController::setRecorder(std::shared_ptr<QVAQRecorder> recorder)
{
    std::lock_guard<std::mutex> lock(sharedLock_);
    recorder_ = std::move(recorder);
}

std::shared_ptr<QVWaveformSummary> DWRecorderWindowController::waveForm() const
{
    std::lock_guard<std::mutex> lock(sharedLock_);
    return waveForm_;
}

void DWRecorderWindowController::setWaveForm(std::shared_ptr<QVWaveformSummary> summary)
{
    std::lock_guard<std::mutex> lock(sharedLock_);
    waveForm_ = std::move(summary);
}

std::shared_ptr<QVAQRecorder> DWRecorderWindowController::makeRecorder()
{
    if (!buffer_)
        return nullptr;
    std::shared_ptr<QVAQRecorder> rec = QVAQRecorder::create(buffer_);
    if (rec)
        rec->setWritingPosition(bytesPerFrame() * recordingPosition());
    return rec;
}

bool DWRecorderWindowController::isCapturing(const std::shared_ptr<QVAQRecorder>& rec)
{
    // A recorder whose queue failed (the server went away) no longer runs.
    return rec && rec->isRunning();
}

bool DWRecorderWindowController::isRecording() const
{
    auto rec = recorder();
    return rec && rec->isRecording();
}

bool DWRecorderWindowController::isPlaying() const
{
    return player_ && player_->isPlaying();
}

DWRecorderWindowController::TransportState DWRecorderWindowController::transportState() const
{
    if (isRecording())
        return TransportState::Recording;
    if (player_)
        return TransportState::Playing;
    return TransportState::Stopped;
}

// ---- Transport actions ----

void DWRecorderWindowController::recButton(QObject* sender)
{
    auto* button = qobject_cast<QVTransportButton*>(sender);
    if (button == nullptr)
        button = ui_->recButton;
    if (!button->isOn()) {
        pauseButton(sender);
        return;
    }
    // The recorder comes first: without one nothing is recorded, so nothing may look recorded.
    // One whose queue failed, or whose connection to the server broke while it sat stopped,
    // is replaced: a server that came back is reached anew.
    std::shared_ptr<QVAQRecorder> rec = recorder();
    if (rec && !rec->canRecord()) {
        rec->prepareForDestruction();
        setRecorder(nullptr);
        rec.reset();
    }
    if (!rec) {
        rec = makeRecorder();
        setRecorder(rec);
    }
    // The take starts where the window shows the recording position.
    if (rec && buffer_)
        rec->setWritingPosition(bytesPerFrame() * std::min(recordingPosition(), lengthInFrames()));
    // The capture starts at once, before the take is set up: its first frame is the one of
    // this moment. Its writes wait until the take is ready. When the stream cannot be opened
    // (the server or the input device is gone) the alert has been shown and nothing changes.
    applyInputChoice(rec);
    if (!rec || !buffer_ || !rec->record(true)) {
        button->setIsOn(false);
        return;
    }
    ui_->playButton->setEnabled(false);
    buffer_->setWaypoint();
    if (auto summary = waveForm())
        prevWaveform_ = summary->copy();
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    undoManager_->registerUndo([weak] {
        if (auto self = weak.lock())
            self->undo(nullptr);
    });
    undoManager_->setActionName(tr("Record"));
    ui_->wfView->setScrollBack(true);
    buffer_->clearWriteFailure();  // a new take tries the disk again
    rec->releaseWrites();
    noteNewState();
    setMeterPolling(true);
    wakePollTimer();
    updateMenuItems();
}

void DWRecorderWindowController::playButton(QObject* sender)
{
    auto* button = qobject_cast<QVTransportButton*>(sender);
    if (button == nullptr)
        button = ui_->playButton;
    if (!button->isOn()) {
        pauseButton(sender);
        return;
    }
    if (!player_) {
        std::shared_ptr<QVAQPlayer> created;
        if (buffer_)
            created = QVAQPlayer::create(buffer_, bytesPerFrame() * playbackPosition());
        if (!created) {
            button->setIsOn(false);
            return;
        }
        player_ = created;
        setPlaybackPosition(player_->readingPosition() / bytesPerFrame());
        player_->setDelegate(this);
    }
    ui_->recButton->setEnabled(false);
    player_->play();
    setMeterPolling(true);
    wakePollTimer();
    updateMenuItems();
}

void DWRecorderWindowController::pauseButton(QObject* sender)
{
    (void)sender;
    std::shared_ptr<QVAQRecorder> rec = recorder();
    const bool wasRecording = rec && rec->isRecording();
    if (wasRecording) {
        // Stop the capture (the stream closes) and wait for a write in flight before the
        // positions are settled.
        rec->pause();
        noteCaptureLoss();
        setRecordingPosition(rec->writingPosition() / bytesPerFrame());
        uint64_t position = recordingPosition();
        if (buffer_ && position >= buffer_->bufferFillSizeInFrames())
            position = 0;
        setPlaybackPosition(position);
        killPointReached("merge");
        if (buffer_) {
            buffer_->optimize();
            // The take as it stands now reaches the disk before anything else happens to it
            // (after a load's write-back, if one runs, rather than waiting for that here).
            buffer_->syncTakeUnlessLong();
        }
        // The last writes came after the last tick: the summary and the duration catch up.
        refreshCompleteUI(false);
    }
    if (isPlaying()) {
        // Where the sound was when paused, not the audio handed over ahead of it.
        setPlaybackPosition(player_->heardFrame());
        setRecordingPosition(playbackPosition());
        if (rec && !wasRecording)
            rec->setWritingPosition(bytesPerFrame() * recordingPosition());
    }

    ui_->playbackMarkerView->setIsRecordingMarker(false);
    if (player_) {
        player_->setDelegate(nullptr);
        player_->stop();
        player_.reset();
    }
    ui_->recButton->setEnabled(true);
    ui_->recButton->setIsOn(false);
    ui_->playButton->setEnabled(true);
    ui_->playButton->setIsOn(false);
    ui_->prevButton->setEnabled(true);
    ui_->nextButton->setEnabled(true);
    ui_->wfView->setScrollBack(false);

    // The recorder is kept: stopped, it holds no stream, only the connection to the server,
    // so that the next Record opens its stream at once. One whose queue failed goes; the next
    // Record makes another (instead of every pause, stop and save reporting the failure anew).
    if (rec && !isCapturing(rec)) {
        rec->prepareForDestruction();
        setRecorder(nullptr);
    }
    updateGapMarks();  // at the take's final length
    setMeterPolling(false);
    wakePollTimer();
    updateMenuItems();
    // A write the take's disk refused since the last tick is told here, whoever paused (the
    // tick, the user, an edit or a save); the next Record clears it, so it is told once.
    if (wasRecording && buffer_ && buffer_->writeFailure().failed() && !closed_)
        reportWriteFailure();
}

void DWRecorderWindowController::stopButton(QObject* sender)
{
    pauseButton(sender);
    setPlaybackPosition(0);
    setRecordingPosition(lengthInFrames());
    if (auto rec = recorder())
        rec->setWritingPosition(bytesPerFrame() * recordingPosition());
}

void DWRecorderWindowController::prevButton(QObject* sender)
{
    (void)sender;
    setRecordingPosition(0);
    if (auto rec = recorder())
        rec->setWritingPosition(0);
    setPlaybackPosition(0);
    if (player_)
        player_->setReadingPosition(0);
    wakePollTimer();
}

void DWRecorderWindowController::nextButton(QObject* sender)
{
    (void)sender;
    const uint64_t end = lengthInFrames();
    setPlaybackPosition(end);
    if (player_)
        player_->setReadingPosition(bytesPerFrame() * end);
    setRecordingPosition(end);
    if (auto rec = recorder())
        rec->setWritingPosition(bytesPerFrame() * end);
    wakePollTimer();
}

// ---- Callbacks ----

void DWRecorderWindowController::audioBufferDidWriteData(const void* data, uint64_t offset, uint32_t size)
{
    // Writes of a file load arrive here too; only the recorder's count.
    std::shared_ptr<QVAQRecorder> rec = recorder();
    if (!rec || !rec->isRecording() || size == 0)
        return;
    const uint64_t bpf = bytesPerFrame();
    {
        std::lock_guard<std::mutex> lock(fftDataLock_);
        const uint32_t samples = size / 4;
        if (fft_data.size() != samples)
            fft_data.resize(samples);
        std::memcpy(fft_data.data(), data, static_cast<size_t>(samples) * 4);
        fft_data_size = size;
        fft_data_p = 0;
        fft_data_p_size = samples;
    }
    setRecordingPosition((offset + size) / bpf);
    _lastNumberOfFramesWritten.store(size / bpf);

    if (auto summary = std::dynamic_pointer_cast<QVStaticWaveform>(waveForm())) {
        const uint64_t n = size / bpf;
        const uint64_t r = recordingPosition();
        const uint64_t fill = buffer_ ? buffer_->bufferFillSizeInFrames() : 0;
        const double position = (r >= 2 * n && fill > 0) ? static_cast<double>(r - 2 * n) / static_cast<double>(fill) : 0.0;
        summary->updateWithDataChunk(static_cast<const float*>(data), size / 4, position);
    }
}

void DWRecorderWindowController::audioBufferDidReadData(void* object)
{
    (void)object;
}

std::vector<float> DWRecorderWindowController::dataForVUView(QWidget* view)
{
    (void)view;
    if (isPlaying())
        return player_->powerLevels().value_or(std::vector<float>{});
    if (auto rec = recorder(); rec && rec->isRecording())
        return rec->powerLevels().value_or(std::vector<float>{});
    return {};
}

void DWRecorderWindowController::playerAdvancedToFrame(uint64_t frame)
{
    setPlaybackPosition(frame);
}

void DWRecorderWindowController::playerStoppedPlayback(QVAQPlayer* player)
{
    // A report from a player that is no longer the current one changes nothing.
    if (player == nullptr || player != player_.get() || closed_)
        return;
    if (playbackPosition() >= lengthInFrames()) {
        stopButton(nullptr);
        return;
    }
    // The player ran out while the position was moved back (a click or "previous" during its
    // last buffers): go on playing from there instead of showing Playing in silence.
    if (!player_->isPlaying() && player_->isDone()) {
        pauseButton(nullptr);
        ui_->playButton->setIsOn(true);
        playButton(ui_->playButton);
    }
}

void DWRecorderWindowController::waveFormViewReceivedClick(QVWaveFormView* view, QPointF position,
                                                           double timeLinePosition)
{
    (void)view;
    (void)position;
    if (!buffer_)
        return;
    double fraction = timeLinePosition;
    if (!(fraction >= 0.0))  // also NaN
        fraction = 0.0;
    fraction = std::min(fraction, 1.0);
    const uint64_t f = static_cast<uint64_t>(static_cast<double>(lengthInFrames()) * fraction);
    setPlaybackPosition(f);
    if (player_)
        player_->setReadingPosition(bytesPerFrame() * f);
    setRecordingPosition(f);
    if (auto rec = recorder())
        rec->setWritingPosition(bytesPerFrame() * f);
    if (auto summary = waveForm())
        ui_->playbackMarkerView->setAudioLevel(summary->powerAtPosition(fraction));
    setViewNeedsDisplay(ui_->playbackMarkerView);
    wakePollTimer();
    if (!isRecording())
        doFFT();
}

void DWRecorderWindowController::waveFormViewReceivedDrag(QVWaveFormView* view, QPointF position,
                                                          double timeLinePosition)
{
    waveFormViewReceivedClick(view, position, timeLinePosition);
}

// ---- The poll tick ----

void DWRecorderWindowController::moveMarkerTo(double p)
{
    QVPlaybackMarkerView* marker = ui_->playbackMarkerView;
    const double w = marker->width();
    const double h = marker->height();
    const double old = marker->position();
    // The line moves by less than a quarter pixel at a time in a long take: it is drawn
    // again once it has moved that far.
    if (w <= 0 || std::fabs(old - p) * w >= 0.25) {
        setViewNeedsDisplay(marker, QRectF(old * w - 4.0, 0, 8.0, h));
        setViewNeedsDisplay(marker, QRectF(p * w - 4.0, 0, 8.0, h));
        marker->setPosition(p);
    }
}

void DWRecorderWindowController::updateLevel()
{
    std::optional<std::vector<float>> levels;
    if (auto rec = recorder(); rec && rec->isRecording())
        levels = rec->powerLevels();
    else if (isPlaying())
        levels = player_->powerLevels();
    // No levels, or an empty list: the marker keeps its last level.
    if (!levels || levels->empty())
        return;
    double sum = 0;
    for (float v : *levels)
        sum += v;
    ui_->playbackMarkerView->setAudioLevel(sum / static_cast<double>(levels->size()));
}

void DWRecorderWindowController::noteCaptureLoss()
{
    std::shared_ptr<QVAQRecorder> rec = recorder();
    if (!rec)
        return;
    std::vector<QVCaptureGap> gaps = rec->takeCaptureGaps();
    if (gaps.empty())
        return;
    const uint64_t bpf = bytesPerFrame();
    for (const QVCaptureGap& gap : gaps) {
        const DWCaptureGapMark mark{gap.byteOffset / bpf, gap.frames};
        // A loss taken in two pieces (across two ticks) is one gap.
        if (!captureGaps_.empty() && captureGaps_.back().frame + captureGaps_.back().frames == mark.frame)
            captureGaps_.back().frames += mark.frames;
        else
            captureGaps_.push_back(mark);
        lostFramesSeen_ += gap.frames;
        debugLogf("Input lost: %llu frames (%.3f s) replaced by silence at %.3f s of the recording",
                  static_cast<unsigned long long>(mark.frames), static_cast<double>(mark.frames) / sampleRate(),
                  static_cast<double>(mark.frame) / sampleRate());
    }
    updateGapMarks();
}

void DWRecorderWindowController::updateGapMarks()
{
    if (captureGaps_.empty() || !ui_)
        return;
    const uint64_t length = lengthInFrames();
    std::vector<double> marks;
    marks.reserve(captureGaps_.size());
    for (const DWCaptureGapMark& gap : captureGaps_)
        if (gap.frame < length)
            marks.push_back(fractionOf(gap.frame, length));
    ui_->wfView->setGapMarks(std::move(marks));
}

void DWRecorderWindowController::switchSummary(bool toDynamic)
{
    waveformIsChanging = true;
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    std::shared_ptr<QVBlockBuffer> buffer = buffer_;
    std::shared_ptr<QVWaveformSummary> current = waveForm();
    const uint64_t edits = buffer ? buffer->contentEdits() : 0;
    QVDispatchQueue::global()->async([weak, buffer, current, toDynamic, edits] {
        std::shared_ptr<QVWaveformSummary> next;
        if (toDynamic) {
            auto dynamic = QVDynamicWaveForm::create(buffer);
            if (dynamic)
                dynamic->generate();
            next = dynamic;
        } else if (auto dynamic = std::dynamic_pointer_cast<QVDynamicWaveForm>(current)) {
            next = QVStaticWaveform::create(dynamic);
        }
        QVDispatchQueue::main()->async([weak, next, edits] {
            auto self = weak.lock();
            if (!self)
                return;
            self->waveformIsChanging = false;
            // An undo that came meanwhile has put the summaries of its state in place.
            if (!next || self->closed_ || !self->buffer_ || self->buffer_->contentEdits() != edits)
                return;
            self->ui_->wfView->setWaveForm(next);
            self->setWaveForm(next);
            self->prevWaveform_ = next->copy();
            self->setViewNeedsDisplay(self->ui_->wfView);
            // A take paused while the new summary was being made: no tick brings it up to the
            // writes that came after it was generated, so it catches up now.
            if (!self->isRecording())
                self->refreshCompleteUI(false);
        });
    });
}

void DWRecorderWindowController::queueGenerate()
{
    // One pass at a time: ticks that come while a pass waits or runs add nothing. (Without
    // the queue, which needs a thread of its own, the summary is not kept up while recording.)
    if (!fft_queue || generateQueued_.exchange(true))
        return;
    std::shared_ptr<QVWaveformSummary> summary = waveForm();
    QVWaveFormView* view = ui_->wfView;
    std::shared_ptr<QVAQRecorder> rec = recorder();
    fft_queue->async([this, summary, view, rec] {
        if (summary)
            summary->generate();
        view->setShouldRedrawWaveform(true);
        generateQueued_.store(false);
        // While recording, the next tick shows what this pass added, in the same paint as the
        // marker, the time and the meter (one pass to the window system instead of two), and
        // the main thread is not woken for it; a pause shows the summary once it has caught
        // up (refreshCompleteUI). A pass that ends after the take paused has no tick after
        // it: it is shown now. Only the pixels that changed are drawn again: the moved grid
        // lines, and the rows of the line when the pass added elements.
        if (rec && rec->isRecording())
            return;
        std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
        QVDispatchQueue::main()->async([weak, view] {
            if (auto self = weak.lock(); self && !self->closed_ && !self->isRecording())
                view->displayChanges();
        });
    });
}

void DWRecorderWindowController::updatePlaybackMarkerView()
{
    if (closed_ || !ui_ || !buffer_)
        return;
    pollMeterAndSpectrum();
    QVTimeView* time = ui_->timeView;
    const double rate = sampleRate();

    if (isRenderingWaveform()) {
        std::shared_ptr<QVWaveformSummary> summary = waveForm();
        const uint64_t length = lengthInFrames();
        const uint64_t read = summary ? summary->readerPos() : 0;
        ui_->playbackMarkerView->setIsRecordingMarker(false);
        QProgressBar* indicator = ui_->loadingIndicator;
        indicator->setValue(static_cast<int>(fractionOf(read, length) * indicator->maximum()));
        ui_->wfView->setWaveForm(summary);
        setViewNeedsDisplay(ui_->wfView);
        time->showTimes(static_cast<double>(read) / rate, static_cast<double>(length) / rate);
        return;
    }

    // A recorder whose queue failed while recording (the server went away or stopped
    // delivering) records nothing more: the window pauses, keeping the take; the alert came
    // from the recorder.
    if (auto rec = recorder(); rec && rec->isRecording() && !isCapturing(rec)) {
        debugLogf("Recording paused: the sound server stopped delivering input");
        pauseButton(nullptr);
        return;
    }
    const bool recording = isRecording();
    // Playing, the marker shows what is heard at this moment, not what was last handed over.
    if (!recording && isPlaying()) {
        setPlaybackPosition(player_->heardFrame());
        if (lcShownPosition().isDebugEnabled()) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            qCDebug(lcShownPosition, "shown %llu at %lld us", static_cast<unsigned long long>(playbackPosition()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
        }
    }
    const uint64_t playback = playbackPosition();
    if (playback != lastPlaybackPosition_ && !recording) {
        ui_->playbackMarkerView->setIsRecordingMarker(false);
        moveMarkerTo(fractionOf(playback, lengthInFrames()));
        lastPlaybackPosition_ = playback;
        if (isPlaying())
            setRecordingPosition(playback);
        updateLevel();
        time->showTimes(static_cast<double>(playback) / rate, static_cast<double>(lengthInFrames()) / rate);
    }
    if (!recording) {
        // Stopped with nothing left to show: the timer sleeps until an action wakes it.
        if (!isPlaying() && !waveformIsChanging && playback == lastPlaybackPosition_ && ++idleTicks_ > 2)
            pollTimer_->stop();
        return;
    }

    if (buffer_->writeFailure().failed()) {
        pauseForWriteFailure();
        return;
    }
    noteCaptureLoss();
    const uint64_t length = lengthInFrames();
    const uint64_t r = recordingPosition();
    std::shared_ptr<QVWaveformSummary> summary = waveForm();
    const bool isDynamic = std::dynamic_pointer_cast<QVDynamicWaveForm>(summary) != nullptr;
    if (!waveformIsChanging) {
        if (r >= length) {
            if (!isDynamic)
                switchSummary(true);
        } else if (length > 0 && isDynamic && r + _lastNumberOfFramesWritten.load() < length) {
            switchSummary(false);
        }
    }
    if (summary && summary->isRegenerating()) {
        setViewNeedsDisplay(ui_->wfView);
    } else {
        ui_->wfView->displayChanges();  // what the last pass added (see queueGenerate)
        queueGenerate();
    }

    ui_->playbackMarkerView->setIsRecordingMarker(true);
    const uint64_t recordingAt = recordingPosition();
    moveMarkerTo(fractionOf(recordingAt, lengthInFrames()));
    lastPlaybackPosition_ = playbackPosition();
    updateLevel();
    time->showTimes(static_cast<double>(recordingAt) / rate, static_cast<double>(lengthInFrames()) / rate);
    updateGapMarks();
}
