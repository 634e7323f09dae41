#pragma once
// The application delegate: launching, one recorder window per recording, the temporary-file
// list, the orderly quit that lets every edited window finish first, the debug console and the
// links to the documentation, the web site and support.
//
// The delegate keeps no list of its windows: every recorder window's controller keeps itself
// alive, and the windows are found among the application's top-level widgets.
//
// Every file opened (command line, Open dialog, a drop, a request from another start) or
// saved goes to the desktop's list of recently used files (app/QVRecentFiles).
//
// Everything here runs on the main thread (timers on the main event loop), except
// registerTempFile, which any thread may call.

#include "recorder/DWApplicationServices.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QVRecentFiles;
class QVTakeFolder;
class DWRecorderWindowController;
class QVRecorderWindow;

class DovanAppDelegate : public QObject, public DWApplicationServices {
    Q_OBJECT
public:
    // The three link addresses. Each is looked up in the translations by itself, so a
    // translation may point to a page in its own language.
    static constexpr const char* kDocumentationAddress = QT_TR_NOOP("https://quon-recorder.org/help");
    static constexpr const char* kWebsiteAddress = QT_TR_NOOP("https://quon-recorder.org");
    static constexpr const char* kSupportMailLink = QT_TR_NOOP("mailto:support@quon-recorder.org?subject=Quon%20support");

    // Installs itself as the application's services and takes over quitting when the last
    // window closes. Needs the QApplication.
    explicit DovanAppDelegate(QObject* parent = nullptr);
    ~DovanAppDelegate() override;

    // ---- Launch ----
    void awakeFromNib();
    void applicationWillFinishLaunching();
    // Offers the takes left by runs that ended without closing their windows, if any; opens an
    // empty window when spawnRec() says so (once the question is answered, if there is one).
    void applicationDidFinishLaunching();
    // A second launch with no files: opens an empty window when none is visible. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // A second launch with no files, as it arrives (over the session bus): the reopen above
    // when no recorder window is visible, otherwise one of them is raised.
    void activateApplication();
    // Whether launching will open an empty window; files opened at launch clear it.
    bool spawnRec() const { return spawn_rec; }
    void setSpawnRec(bool v) { spawn_rec = v; }

    // ---- Opening files ----
    // Each file gets a new recorder window that loads it; launching then opens no empty one.
    bool applicationOpenFile(QObject* application, const QString& path);
    void applicationOpenFiles(QObject* application, const QStringList& paths);
    // The common step: a new window titled with the file's name, loading it in the background.
    std::shared_ptr<DWRecorderWindowController> openFileInNewWindow(const QString& path);
    // The Open dialog, if one is showing.
    QFileDialog* openDialog() const { return openDialog_; }
    // The list of recently used files that opened and saved files go to.
    QVRecentFiles* recentFiles() const { return recentFiles_.get(); }

    // ---- Takes left behind ----
    // The take folders that no running Quon holds are claimed (locked) at launch and offered in
    // one question: Recover (the default) opens each in a window of its own, Later keeps them
    // for the next start, Discard deletes them. Until the answer no other start offers them.
    enum class TakesAnswer { Recover, Discard, Later };
    // Claims (locks) the takes that no running Quon holds, once per run; launching does it
    // before the first window is made.
    void claimUnownedTakes();
    // Asks about the claimed takes (claiming them if that has not happened); false when there
    // are none (nothing is shown).
    bool offerUnownedTakes();
    // The question while it is open, or null.
    QMessageBox* takesQuestion() const { return takesQuestion_; }
    // Acts on the answer for the claimed takes; then the empty window of a plain launch, when
    // no recovered window opened.
    void unownedTakesAnswered(TakesAnswer answer);
    // The claimed takes that wait for the answer.
    size_t unownedTakeCount() const { return unownedTakes_.size(); }

    // ---- Temporary files ----
    // Adds the path to the files deleted when the program ends. Any thread.
    void registerTempFile(const std::string& path);
    // The registered paths, in registration order.
    std::vector<std::string> tempfiles() const;

    // ---- Orderly quit ----
    // Asks every shown, edited window to close. 1: terminate now (no window was edited);
    // 0: cancel, the quit goes on from the termination timer once no window is edited.
    int applicationShouldTerminate();
    // The termination timer's tick.
    void checkTermination();
    // Abandons a waiting quit; the windows stay open and the next quit starts over.
    void cancelTermination() override;
    // Deletes the registered temporary files, in registration order, skipping failures.
    void applicationWillTerminate();
    // The quit request (Quit in the menu, the last window gone, the timer): terminates when
    // applicationShouldTerminate answers 1.
    void terminate(QObject* sender);
    // The waiting quit's timer, or null when no quit waits.
    QTimer* terminationTimer() const { return terminationTimer_; }
    // What terminating finally does once applicationWillTerminate has run; by default it
    // ends the application's event loop (QCoreApplication::quit). Tests watch it instead.
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
    bool isTerminating() const { return terminating_; }
    // Closes the recorder windows that are still open once the event loop has ended, so that
    // their recorders and players stop in order before the program exits.
    void closeRemainingWindows();

    // ---- Services for the windows ----
    void connectApplicationActions(DWRecorderWindowController* controller) override;
    // Appends the text and a line break to the debug console, as plain text.
    void logToConsole(const QString& text) override;
    // Adds the file to the recently used files (in the background).
    void noteRecentFile(const QString& path) override;

    // The recorder windows that exist now (shown or not).
    static std::vector<QVRecorderWindow*> recorderWindows();

    // ---- Outlets ----
    // The debug window and its console, built on first use.
    QWidget* debugWindow();
    void setDebugWindow(QWidget* window) { _debugWindow = window; }
    QPlainTextEdit* debugConsole();
    void setDebugConsole(QPlainTextEdit* console) { _debugConsole = console; }

public slots:
    void spawnNewRecorderWindow(QObject* sender);
    void openDocumentation(QObject* sender);
    void openWebsite(QObject* sender);
    void contactSupport(QObject* sender);
    void showDebugConsole(QObject* sender);
    // The Open dialog (multiple selection, the audio types); each chosen file in a new window.
    void openFile(QObject* sender);

private:
    static bool anyWindowEdited();
    void loadDebugWindow();
    void openAddress(const char* address);
    // A window's load or save runs (its close and the quit wait for it).
    static bool isWindowBusy(QVRecorderWindow* window);
    static bool anyWindowBusy();
    // Recover for one take: a window for what the recovery policy gives, or the folder's path
    // added to unreadable. True when a window opened.
    bool openRecoveredTake(std::unique_ptr<QVTakeFolder> take, QStringList& unreadable);
    void recorderWindowClosed();
    void quitIfNoWindowLeft();

    QPointer<QWidget> _debugWindow;
    QPointer<QPlainTextEdit> _debugConsole;
    bool spawn_rec = false;
    QTimer* terminationTimer_ = nullptr;
    bool terminationCanceled = false;

    // Ours.
    bool terminating_ = false;
    std::function<void()> quitHandler_;
    QPointer<QFileDialog> openDialog_;
    std::unique_ptr<QVRecentFiles> recentFiles_;
    std::vector<std::unique_ptr<QVTakeFolder>> unownedTakes_;
    bool takesClaimed_ = false;
    QPointer<QMessageBox> takesQuestion_;
};
