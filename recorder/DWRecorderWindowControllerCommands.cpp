// Menu commands, their validation, and the keys R, Space and Return.

#include "recorder/DWRecorderWindowController.h"

#include "ui_DNRecorderWindow.h"

#include <QAction>
#include <QDateTime>

// Menu actions and keys end in the same transport handlers, such as recMenu and playMenu, which
// act only while the matching button is enabled. Most menu triggers pass validateMenuItem first,
// and updateMenuItems uses the same test to enable or gray the items. Keys skip that test and work
// in two halves: key down shows a button as pressed and flips its state as a preview, then key up
// takes the preview back and calls the handler. File loads and saves block through
// isFileIOActive_.
void DWRecorderWindowController::connectMenuActions()
{
    Ui::DNRecorderWindow* ui = ui_.get();
    // The check runs again at trigger time because an item's enabled state is only as fresh as the
    // last updateMenuItems call. The lambda copies action and slot, since it outlives this call.
    auto hook = [this](QAction* action, void (DWRecorderWindowController::*slot)(QObject*)) {
        connect(action, &QAction::triggered, this, [this, action, slot] {
            if (validateMenuItem(action))
                (this->*slot)(action);
        });
    };
    hook(ui->actionRecord, &DWRecorderWindowController::recMenu);
    hook(ui->actionPlay, &DWRecorderWindowController::playMenu);
    hook(ui->actionStop, &DWRecorderWindowController::stopMenu);
    hook(ui->actionPrevious, &DWRecorderWindowController::prevMenu);
    hook(ui->actionNext, &DWRecorderWindowController::nextMenu);
    hook(ui->actionReverse, &DWRecorderWindowController::reverseBuffer);
    hook(ui->actionRemoveAfter, &DWRecorderWindowController::removeAfterMarker);
    hook(ui->actionRemoveBefore, &DWRecorderWindowController::removeBeforeMarker);
    hook(ui->actionImport, &DWRecorderWindowController::importFile);
    hook(ui->actionSave, &DWRecorderWindowController::saveFile);
    hook(ui->actionSaveAs, &DWRecorderWindowController::saveFileAs);
    hook(ui->actionExportWaveform, &DWRecorderWindowController::dumpWaveform);
    // The Pause item does what the pause button does (pauseMenu itself does nothing).
    connect(ui->actionPause, &QAction::triggered, this, [this] {
        if (ui_->pauseButton->isEnabled())
            pauseButton(ui_->pauseButton);
    });
    connect(ui->actionToggleSpectrum, &QAction::triggered, this, [this] {
        // The button follows the menu item, as after a click on it.
        ui_->fftButton->setIsOn(!isSpectrumShown());
        toggleFFT(ui_->actionToggleSpectrum);
    });
    connect(ui->actionUndo, &QAction::triggered, this, [this] {
        if (undoManager_ && validateMenuItem(ui_->actionUndo))
            undoManager_->undo();
    });
    connect(ui->actionRedo, &QAction::triggered, this, [this] {
        if (undoManager_ && validateMenuItem(ui_->actionRedo))
            undoManager_->redo();
    });
    connect(ui->actionClose, &QAction::triggered, this, [this] {
        if (window_)
            window_->close();
    });
}

void DWRecorderWindowController::recMenu(QObject* sender)
{
    (void)sender;
    QVTransportButton* rec = ui_->recButton;
    if (!rec->isEnabled())
        return;
    // The button takes its new state before recButton is called, so the handler receives it as
    // already switched.
    rec->setIsOn(!rec->isOn());
    recButton(rec);
}

void DWRecorderWindowController::playMenu(QObject* sender)
{
    // During a take, Play ends the recording through recMenu and does not start playback.
    if (ui_->recButton->isEnabled() && isRecording()) {
        recMenu(sender);
        return;
    }
    QVTransportButton* play = ui_->playButton;
    if (!play->isEnabled())
        return;
    play->setIsOn(!play->isOn());
    playButton(play);
}

void DWRecorderWindowController::pauseMenu(QObject* sender)
{
    (void)sender;
}

void DWRecorderWindowController::stopMenu(QObject* sender)
{
    (void)sender;
    if (ui_->stopButton->isEnabled())
        stopButton(ui_->stopButton);
}

void DWRecorderWindowController::prevMenu(QObject* sender)
{
    (void)sender;
    if (ui_->prevButton->isEnabled())
        prevButton(ui_->prevButton);
}

void DWRecorderWindowController::nextMenu(QObject* sender)
{
    (void)sender;
    if (ui_->nextButton->isEnabled())
        nextButton(ui_->nextButton);
}

bool DWRecorderWindowController::validateMenuItem(QAction* item)
{
    // This comes before the comparisons below, which all read ui_.
    if (item == nullptr || !ui_)
        return false;
    // A block buffer cannot reverse its audio.
    if (item == ui_->actionReverse)
        return false;
    // During a load or save restoreSavedState returns before it registers the opposite step, so an
    // undo let through then would restore nothing and give no redo.
    if (item == ui_->actionUndo)
        return undoManager_ && undoManager_->canUndo() && !isFileIOActive_;
    if (item == ui_->actionRedo)
        return undoManager_ && undoManager_->canRedo() && !isFileIOActive_;
    // Nothing changes the recording, and nothing writes it, while a load or save runs.
    if (item == ui_->actionImport || item == ui_->actionSave || item == ui_->actionSaveAs ||
        item == ui_->actionExportWaveform || item == ui_->actionRemoveAfter || item == ui_->actionRemoveBefore)
        return !isFileIOActive_;
    if (isFileIOActive_ && (item == ui_->actionRecord || item == ui_->actionPlay || item == ui_->actionPause ||
                            item == ui_->actionStop || item == ui_->actionPrevious || item == ui_->actionNext))
        return false;
    // Items not named above, such as the spectrum toggle, stay available even during a load or
    // save.
    return true;
}

void DWRecorderWindowController::updateMenuItems()
{
    if (!ui_)
        return;
    // Zero means no start time is noted yet. The first call during a take stores the time in whole
    // seconds, and later calls keep it.
    if (takeBeganAt_ == 0 && isRecording())
        takeBeganAt_ = QDateTime::currentSecsSinceEpoch();
    const QList<QAction*> items = {ui_->actionRecord, ui_->actionPlay, ui_->actionPause, ui_->actionStop,
                                   ui_->actionPrevious, ui_->actionNext, ui_->actionReverse, ui_->actionUndo,
                                   ui_->actionRedo, ui_->actionToggleSpectrum, ui_->actionImport,
                                   ui_->actionSave, ui_->actionSaveAs, ui_->actionExportWaveform,
                                   ui_->actionRemoveAfter, ui_->actionRemoveBefore};
    for (QAction* item : items)
        item->setEnabled(validateMenuItem(item));
    if (undoManager_) {
        ui_->actionUndo->setText(undoManager_->undoMenuItemTitle());
        ui_->actionRedo->setText(undoManager_->redoMenuItemTitle());
    }
    // setChecked does not emit triggered, so this cannot set off the spectrum toggle again.
    ui_->actionToggleSpectrum->setChecked(isSpectrumShown());
}

void DWRecorderWindowController::showFeedback(QVTransportButton* button)
{
    button->setNeedsDisplay(true);
}

void DWRecorderWindowController::windowDidReceiveKeyDown(QVRecorderWindow* window, int16_t keyCode)
{
    (void)window;
    if (!ui_)
        return;
    QVTransportButton* rec = ui_->recButton;
    QVTransportButton* play = ui_->playButton;
    QVTransportButton* prev = ui_->prevButton;
    auto pressSwitch = [this](QVTransportButton* button) {
        // The highlight marks a key already held, so repeated key downs do not flip the button
        // back and forth.
        if (button->isEnabled() && !button->isHighlighted()) {
            button->setIsOn(!button->isOn());
            button->setIsHighlighted(true);
            showFeedback(button);
        }
    };
    switch (keyCode) {
    case QVRecorderWindow::kKeyCodeR:
        pressSwitch(rec);
        break;
    case QVRecorderWindow::kKeyCodeReturn:
        // This button has no on state to preview, so only its highlight changes.
        if (prev->isEnabled() && !prev->isHighlighted()) {
            prev->setIsHighlighted(true);
            showFeedback(prev);
        }
        break;
    case QVRecorderWindow::kKeyCodeSpace:
        // Space belongs to Record while a take runs and to Play otherwise.
        if (rec->isEnabled() && isRecording())
            pressSwitch(rec);
        else
            pressSwitch(play);
        break;
    default:
        break;
    }
}

void DWRecorderWindowController::windowDidReceiveKeyUp(QVRecorderWindow* window, int16_t keyCode)
{
    (void)window;
    if (!ui_)
        return;
    QVTransportButton* rec = ui_->recButton;
    QVTransportButton* play = ui_->playButton;
    QVTransportButton* prev = ui_->prevButton;
    auto releaseSwitch = [this](QVTransportButton* button) {
        if (button->isEnabled() && button->isHighlighted()) {
            // This undoes the flip from key down, because recMenu and playMenu flip the button
            // themselves. Starting from off: key down shows on, this line returns it to off, and
            // the handler sets it on and acts. Without it the handler would see off.
            button->setIsOn(!button->isOn());
            button->setIsHighlighted(false);
            showFeedback(button);
            return true;
        }
        return false;
    };
    switch (keyCode) {
    case QVRecorderWindow::kKeyCodeR:
        if (releaseSwitch(rec))
            recMenu(rec);
        break;
    case QVRecorderWindow::kKeyCodeReturn:
        if (prev->isEnabled() && prev->isHighlighted()) {
            prev->setIsHighlighted(false);
            showFeedback(prev);
        }
        if (prev->isEnabled())
            prevMenu(prev);
        break;
    case QVRecorderWindow::kKeyCodeSpace:
        // Key down changed only the button's look, not the recording, so this test normally picks
        // the same button again.
        if (rec->isEnabled() && isRecording()) {
            // The release must come before recMenu, which reads the button's state to flip it.
            releaseSwitch(rec);
            recMenu(rec);
        } else {
            releaseSwitch(play);
            playMenu(play);
        }
        break;
    default:
        break;
    }
}
