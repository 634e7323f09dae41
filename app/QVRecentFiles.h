#pragma once
// The desktop's list of recently used files (recently-used.xbel, shared by the programs of the
// session): each file Quon opens or saves is added with its MIME type, Quon as the program
// that used it ("quon %u") and the times it was added, modified and visited. The other
// programs' entries are kept. A list that cannot be read as one (not a plain file, or not a
// bookmark file) is left exactly as it is and nothing is added; a missing or empty list is
// started afresh. The list is read and written on a serial queue of its own, so opening a
// file never waits for it; the write replaces the list in one step (a new file renamed over it).
// File ▸ Open Recent reads Quon's own entries back (applicationFiles) and its Clear Menu takes
// Quon off them (forgetApplicationFiles).

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QVDispatchQueue;

class QVRecentFiles {
public:
    // What one update of the list came to.
    enum class Outcome {
        Recorded,    // the list was written with the files
        NothingNew,  // no file of the batch exists: the list was not touched
        Unreadable,  // the list is there but is no bookmark file (or no plain file): left alone
        WriteFailed, // the list could not be written
    };

    // listPath: the list to keep; empty for the user's (userListPath, looked up at each add).
    explicit QVRecentFiles(QString listPath = {});
    // Finishes the updates still queued.
    ~QVRecentFiles();
    QVRecentFiles(const QVRecentFiles&) = delete;
    QVRecentFiles& operator=(const QVRecentFiles&) = delete;

    // Queues the file (absolute path) for the list and returns at once. Files added while an
    // update waits join it. Main thread.
    void addFile(const QString& path);
    // Returns once every file added so far has been dealt with. Main thread.
    void waitForPendingUpdates();
    // The outcome of the latest update. Any thread.
    Outcome lastOutcome() const;

    // Quon's files in the list (after the updates queued so far), newest first, at most
    // limit of them, those that no longer exist left out. Read anew at each call, so entries
    // another Quon added meanwhile are there. Main thread.
    QStringList applicationFiles(int limit = kMenuLength);
    // Takes Quon off every entry of the list; an entry no other program used goes with it,
    // the other programs' entries stay as they are. Main thread; returns when written.
    Outcome forgetApplicationFiles();
    static constexpr int kMenuLength = 10;

    // $XDG_DATA_HOME/recently-used.xbel, or ~/.local/share/recently-used.xbel when that
    // variable is unset or not an absolute path.
    static QString userListPath();
    // Adds the files that exist to the list at listPath now, on the calling thread.
    static Outcome recordFiles(const QString& listPath, const QStringList& paths);
    // The two above on the calling thread, for the list at listPath.
    static QStringList applicationFilesIn(const QString& listPath, int limit);
    static Outcome forgetApplicationFilesIn(const QString& listPath);
    // The MIME type recorded for a file, from its name's extension.
    static QString mimeTypeForPath(const QString& path);

private:
    void runPending();
    QString currentListPath() const;
    std::shared_ptr<QVDispatchQueue> ensureQueue();

    const QString fixedListPath_;
    mutable std::mutex lock_;
    QStringList pending_;
    QString pendingListPath_;
    bool scheduled_ = false;
    Outcome lastOutcome_ = Outcome::NothingNew;
    std::shared_ptr<QVDispatchQueue> queue_;  // made on the first add
};
