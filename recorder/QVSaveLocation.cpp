/*
 * Picks the folder a file dialog opens in and the name offered for a new take. noteSavedFile
 * writes a folder under one settings key and startFolder reads it back; a folder is used only if
 * it exists at that moment, except the home folder, which is the unchecked last resort.
 */
#include "recorder/QVSaveLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

QSettings settings()
{
    return QSettings(QString::fromLatin1(QVSaveLocation::kSettingsName),
                     QString::fromLatin1(QVSaveLocation::kSettingsName));
}

bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

}  // namespace

QString QVSaveLocation::startFolder(const QString& currentFile)
{
    if (!currentFile.isEmpty()) {
        const QString own = QFileInfo(currentFile).absolutePath();
        if (isFolder(own))
            return own;
    }
    const QString last = settings().value(QString::fromLatin1(kLastSaveFolderKey)).toString();
    if (isFolder(last))
        return last;
    // Qt reads user-dirs.dirs; without a Music entry it answers ~/Music, which may not exist.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (isFolder(music))
        return music;
    return QDir::homePath();
}

void QVSaveLocation::noteSavedFile(const QString& path)
{
    if (path.isEmpty())
        return;
    // QSettings writes a pending value out at the latest when kept is destroyed at the end of this
    // method.
    QSettings kept = settings();
    kept.setValue(QString::fromLatin1(kLastSaveFolderKey), QFileInfo(path).absolutePath());
}

QString QVSaveLocation::suggestedTakeName(const QDateTime& began)
{
    // The name is exact to the second, so two takes begun within the same second are offered the
    // same one.
    return QCoreApplication::translate("QVSaveLocation", "Recording %1")
        .arg(began.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")));
}
