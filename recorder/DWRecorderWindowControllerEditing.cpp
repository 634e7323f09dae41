// Undo and redo of the recording's steps, and the refresh of every view after a change.

#include "recorder/DWRecorderWindowController.h"

#include "ui_DNRecorderWindow.h"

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
    if (!buffer_)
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
    const bool edited = isDocumentEdited();
    setDocumentEdited(prevSaveState);
    prevSaveState = edited;
    {
        std::lock_guard<std::mutex> lock(sharedLock_);
        std::swap(waveForm_, prevWaveform_);
    }
    ui_->wfView->setWaveForm(waveForm());
    ui_->wfView->setShouldRedrawWaveform(true);
    setViewNeedsDisplay(ui_->wfView);
    refreshCompleteUI(false);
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
    if (playbackPosition() >= length && length > 0)
        setPlaybackPosition(0);
    else if (playbackPosition() > length)
        setPlaybackPosition(length);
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
