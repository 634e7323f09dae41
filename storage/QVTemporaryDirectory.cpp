/*
 * Picks the folder for temporary files, and turns a failed open into a log line and an alert
 * naming the folder and the system's reason.
 */
#include "storage/QVTemporaryDirectory.h"

#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QDir>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string QVTemporaryDirectory()
{
    std::string dir = QDir::tempPath().toStdString();  // empty when the directory is missing
    if (dir.empty()) {
        // An empty TMPDIR counts as unset, so dir holds at least one character when back() reads
        // it.
        const char* env = std::getenv("TMPDIR");
        dir = env && *env ? env : "/tmp";
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

void QVShowTempFileOpenFailure(const std::string& path)
{
    // Callers must come here straight from the failed open, with no call between that could change
    // errno.
    const int error = errno;  // the failed open's, read before anything else can change it
    logDiagnostic("Storage: creating " + path + " failed: " + std::strerror(error));
    const size_t slash = path.rfind('/');
    // "/tmp/x" gives "/tmp", "/x" gives "/", and a path without a slash is shown whole.
    const std::string folder = slash == std::string::npos ? path : slash == 0 ? "/" : path.substr(0, slash);
    // Filled by position, never as a format: the folder may hold a '%'.
    QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    // One arg() call fills both places, so a "%2" in the folder's name stays as text.
    const QString informative =
        QString::fromStdString(QVLocalizedString(QT_TRANSLATE_NOOP(
                                   "Quon", "Quon could not create a file in the folder “%1”: %2 Check that the folder "
                                           "exists and that you may write to it (the TMPDIR variable names it), then "
                                           "open a new window.")))
            .arg(QString::fromStdString(folder), reason);
    showErrorAlert(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "Quon cannot make a file for the recording.")),
                   informative.toStdString());
}
