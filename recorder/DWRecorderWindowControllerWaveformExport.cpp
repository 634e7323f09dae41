// The PNG export of the waveform picture: its dialog, and the picture written into a new file
// renamed over the chosen name only once complete (QVReplacementFile).

#include "recorder/DWRecorderWindowController.h"

#include "platform/QVAudioFileTypes.h"
#include "platform/QVReplacementFile.h"
#include "recorder/QVFileSaver.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVWaveFormView.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>

#include <cerrno>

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
    // The picture is made by rendering the view; it may not have been shown yet. Its line is
    // the stroke's even while a take grows (the view draws a growing take's line by its fast
    // rasterizer).
    const bool growing = ui_->wfView->scrollBack();
    ui_->wfView->setScrollBack(false);
    ui_->wfView->setShouldRedrawWaveform(true);
    QImage picture = ui_->wfView->grab().toImage();
    if (!ui_->wfView->image().isNull())
        picture = ui_->wfView->image();
    ui_->wfView->setScrollBack(growing);
    QVReplacementFile file(QFileInfo(path).absoluteFilePath().toStdString());
    OSStatus why = QVFileSaver::statusOf(file);
    if (file.isOpen()) {
        QFile out;
        const bool written = out.open(file.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                             picture.save(&out, "PNG") && out.flush();
        const int error = errno;
        out.close();
        if (written && file.commit())
            return true;
        why = written ? QVFileSaver::statusOf(file) : QVAudioFileStatusForErrno(error != 0 ? error : EIO);
    }
    const QString failure = describeFileStatus(why);
    showFileAlert(tr("The waveform picture “%1” could not be saved.").arg(QFileInfo(path).fileName()), failure);
    return false;
}
