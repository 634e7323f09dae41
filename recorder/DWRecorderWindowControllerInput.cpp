// The input device recorded from: the Input submenu, the Record button's tooltip, and the
// device handed to the recorder at each Record.

#include "recorder/DWRecorderWindowController.h"

#include "recorder/DWApplicationServices.h"
#include "recorder/QVInputChoice.h"
#include "recorder/QVInputMenu.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVTransportButton.h"

#include <QMenu>

void DWRecorderWindowController::attachInputChoice()
{
    if (inputChoiceAttached_ || closed_ || !ui_)
        return;
    inputChoiceAttached_ = true;
    QVInputChoice* choice = QVInputChoice::instance();
    new QVInputMenu(ui_->menuInput, choice);
    connect(choice, &QVInputChoice::changed, this, &DWRecorderWindowController::showInputDevice);
    showInputDevice();
}

void DWRecorderWindowController::showInputDevice()
{
    if (!ui_ || closed_)
        return;
    const QString device = inputChoiceAttached_ ? QVInputChoice::instance()->effectiveDescription() : QString();
    const QString tip = device.isEmpty() ? tr("Record") : tr("Record from %1").arg(device);
    ui_->recButton->setToolTip(tip);
    // Assistive tools find the button by what it does; the device is its description.
    ui_->recButton->setAccessibleName(tr("Record"));
    ui_->recButton->setAccessibleDescription(tip);
}

void DWRecorderWindowController::applyInputChoice(const std::shared_ptr<QVAQRecorder>& rec)
{
    if (!rec)
        return;
    attachInputChoice();
    QVInputChoice* choice = QVInputChoice::instance();
    // A change the server told of just now (a device unplugged) counts for this take.
    choice->refresh();
    rec->setDevice(choice->effectiveName().toStdString(), choice->effectiveDescription().toStdString());
    debugLogf("Recording from %s", choice->effectiveName().isEmpty()
                                       ? "the default input device"
                                       : choice->effectiveName().toUtf8().constData());
}
