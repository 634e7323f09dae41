#pragma once
// Where the file dialogs of a recorder window start, and the name a new take is offered under.
// Main thread.

#include <QDateTime>
#include <QString>

namespace QVSaveLocation {

// The application's settings: organisation and application "org.quon_recorder.Quon", in
// $XDG_CONFIG_HOME (~/.config).
inline constexpr const char* kSettingsName = "org.quon_recorder.Quon";
// The key that holds the folder of the last save.
inline constexpr const char* kLastSaveFolderKey = "files/lastSaveFolder";

// The folder of currentFile when there is one and it exists; else the folder of the last save
// (kept in the settings) if it still exists; else the desktop's Music folder (XDG_MUSIC_DIR of
// user-dirs.dirs) if it exists; else the home folder.
QString startFolder(const QString& currentFile);
// Keeps the folder of a file just saved for the next window's dialog.
void noteSavedFile(const QString& path);
// "Recording 2024-01-02 03.04.05" (the name without an extension): digits from the largest
// unit down, and no ':' or '/', which a file name should not hold.
QString suggestedTakeName(const QDateTime& began);

}  // namespace QVSaveLocation
