// What the window does when the take's file refuses a write (a full disk, a quota, a failing
// disk): a recording pauses with everything stored so far kept, and the user is told which
// folder failed and why, once.

#include "recorder/DWRecorderWindowController.h"

#include "recorder/DWApplicationServices.h"

#include <cerrno>
#include <cstring>

QString DWRecorderWindowController::describeSystemError(int error)
{
    // The system's own words for the errors a write meets, translated; any other in the
    // system's words as they come.
    switch (error) {
    case ENOSPC: return tr("No space left on device.");
    case EDQUOT: return tr("Disk quota exceeded.");
    case EROFS: return tr("Read-only file system.");
    case EIO: return tr("Input/output error.");
    case EFBIG: return tr("File too large.");
    case EACCES:
    case EPERM: return tr("Permission denied.");
    default: return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
    }
}

QString DWRecorderWindowController::writeFailureFolder() const
{
    return buffer_ ? QString::fromStdString(buffer_->storageFolder()) : QString();
}

void DWRecorderWindowController::pauseForWriteFailure()
{
    // The pause settles and syncs the take as stored and tells the user.
    pauseButton(this);
}

void DWRecorderWindowController::reportWriteFailure()
{
    if (!buffer_)
        return;
    const QVWriteFailure failure = buffer_->writeFailure();
    debugLogf("Writing the take in %s failed at byte %llu of the recording (%llu bytes of that write stored): %s",
              buffer_->storageFolder().c_str(), static_cast<unsigned long long>(failure.offset),
              static_cast<unsigned long long>(failure.stored), std::strerror(failure.error));
    showFileAlert(tr("Recording has been paused: the take could not be written to the folder “%1”.")
                      .arg(writeFailureFolder()),
                  describeSystemError(failure.error) + QLatin1Char(' ') +
                      tr("Everything recorded until then has been kept."));
}
