// Undo and redo of the recording's steps, and the refresh of every view after a change.

#include "recorder/DWRecorderWindowController.h"

#include "recorder/QVTestKillPoint.h"
#include "ui_DNRecorderWindow.h"
#include "waveform/QVDynamicWaveForm.h"

#include <algorithm>

void DWRecorderWindowController::undo(QObject* sender)
{
    (void)sender;
    restoreSavedState(true);
}

void DWRecorderWindowController::redo(QObject* sender)
{
    (void)sender;
    restoreSavedState(false);
}

void DWRecorderWindowController::restoreSavedState(bool undoing)
{
    if (!buffer_ || isFileIOActive_ || closed_)
        return;
    // The recording must not go on writing into audio that the step takes away.
    if (transportState() != TransportState::Stopped)
        pauseButton(nullptr);
    // Undo and redo register each other: with one level they alternate.
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    undoManager_->registerUndo([weak, undoing] {
        if (auto self = weak.lock())
            self->restoreSavedState(!undoing);
    });
    if (undoing)
        buffer_->undo();
    else
        buffer_->redo();
    followRestoredLength();
    swapStates();
    {
        std::lock_guard<std::mutex> lock(sharedLock_);
        std::swap(waveForm_, prevWaveform_);
    }
    // The summary coming back was made for the state the buffer holds again; the one going
    // away stops reading (a rebuild of it that still runs would mix in the other state).
    if (auto summary = waveForm())
        summary->attachToBufferState();
    ui_->wfView->setWaveForm(waveForm());
    ui_->wfView->setShouldRedrawWaveform(true);
    setViewNeedsDisplay(ui_->wfView);
    refreshCompleteUI(false);
}

void DWRecorderWindowController::noteNewState()
{
    otherStateGeneration_ = stateGeneration_;
    stateGeneration_ = nextStateGeneration_++;
    updateEditedMark();
}

void DWRecorderWindowController::swapStates()
{
    std::swap(stateGeneration_, otherStateGeneration_);
    updateEditedMark();
}

void DWRecorderWindowController::followRestoredLength()
{
    // Positions beyond the restored audio would make the next take start past its end.
    const uint64_t length = lengthInFrames();
    if (recordingPosition() > length) {
        setRecordingPosition(length);
        if (auto rec = recorder())
            rec->setWritingPosition(bytesPerFrame() * length);
    }
    if (playbackPosition() > length)
        setPlaybackPosition(length);
}

void DWRecorderWindowController::removeAfterMarker(QObject* sender)
{
    (void)sender;
    removeAudio(true);
}

void DWRecorderWindowController::removeBeforeMarker(QObject* sender)
{
    (void)sender;
    removeAudio(false);
}

void DWRecorderWindowController::removeAudio(bool after)
{
    if (!buffer_ || isFileIOActive_ || closed_)
        return;
    pauseButton(this);
    // The marker never stands beyond the audio it cuts.
    const uint64_t marker = std::min(playbackPosition(), lengthInFrames());
    killPointReached("cut");
    buffer_->setWaypoint();
    if (auto summary = waveForm())
        prevWaveform_ = summary->copy();
    if (after)
        buffer_->cutoffBufferAfterPosition(marker);
    else
        buffer_->cutoffBufferBeforePosition(marker);
    noteNewState();
    setPlaybackPosition(0);
    setRecordingPosition(lengthInFrames());
    if (auto rec = recorder())
        rec->setWritingPosition(bytesPerFrame() * recordingPosition());
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    undoManager_->registerUndo([weak] {
        if (auto self = weak.lock())
            self->undo(nullptr);
    });
    undoManager_->setActionName(after ? tr("Remove After Marker") : tr("Remove Before Marker"));
    // The summary before the cut may be a static one left by an overwriting take; the
    // rebuild needs one that grows from the first frame.
    if (auto fresh = QVDynamicWaveForm::create(buffer_))
        setWaveForm(fresh);
    // Gaps of lost capture no longer stand where they were.
    captureGaps_.clear();
    ui_->wfView->setGapMarks({});
    refreshCompleteUI(true);
    updateMenuItems();
}

void DWRecorderWindowController::reverseBuffer(QObject* sender)
{
    (void)sender;
    // Never enabled in a recorder window: its block buffer cannot reverse audio.
    if (!validateMenuItem(ui_->actionReverse) || !buffer_)
        return;
    buffer_->reverseBuffer();
    refreshCompleteUI(true);
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    undoManager_->registerUndo([weak] {
        if (auto self = weak.lock())
            self->reverseBuffer(nullptr);
    });
    undoManager_->setActionName(tr("Reverse Audio"));
}

void DWRecorderWindowController::recreateIndicator(bool indeterminate)
{
    QProgressBar* indicator = ui_->loadingIndicator;
    indicator->setRange(0, indeterminate ? 0 : 1000);
    indicator->setValue(0);
}

void DWRecorderWindowController::refreshCompleteUI(bool regenerate)
{
    recreateIndicator(true);
    ui_->loadingIndicator->setHidden(false);
    std::weak_ptr<DWRecorderWindowController> weak = weak_from_this();
    std::shared_ptr<QVWaveformSummary> summary = waveForm();
    QVDispatchQueue::global()->async([weak, summary, regenerate] {
        if (summary) {
            if (regenerate)
                summary->setShouldRegenerateWaveform(true);
            summary->generate();
        }
        QVDispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self || self->closed_)
                return;
            Ui::DNRecorderWindow* ui = self->ui_.get();
            ui->wfView->setWaveForm(self->waveForm());
            ui->wfView->setShouldRedrawWaveform(true);
            self->setViewNeedsDisplay(ui->wfView);
            const double rate = self->sampleRate();
            ui->timeView->setDurationInSeconds(static_cast<double>(self->lengthInFrames()) / rate);
            ui->timeView->setCurrentTimeInSeconds(static_cast<double>(self->playbackPosition()) / rate);
            self->setViewNeedsDisplay(ui->timeView);
            self->lastPlaybackPosition_ += 1;
            self->wakePollTimer();
            self->updatePlaybackMarkerView();
            self->recreateIndicator(false);
            ui->loadingIndicator->setHidden(true);
            self->updateGapMarks();
        });
    });
}
