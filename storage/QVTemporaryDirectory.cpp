#include "storage/QVTemporaryDirectory.h"

#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QDir>
#include <QString>

#include <cstdlib>

std::string QVTemporaryDirectory()
{
    std::string dir = QDir::tempPath().toStdString();  // empty when the directory is missing
    if (dir.empty()) {
        const char* env = std::getenv("TMPDIR");
        dir = env && *env ? env : "/tmp";
    }
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

void QVShowTempFileOpenFailure(const std::string& path)
{
    // Filled by replacement, never as a format: the path may hold a '%'.
    QString informative = QString::fromStdString(QVLocalizedString(QT_TRANSLATE_NOOP(
        "Quon", "The file %@ couldn't be opened for writing. This shouldn't happen! Check your permissions.")));
    informative.replace(QLatin1String("%@"), QString::fromStdString(path));
    showErrorAlert(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "couldn't open temp file for writing!")),
                   informative.toStdString());
}
