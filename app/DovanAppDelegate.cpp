#include "app/DovanAppDelegate.h"

#include "app/QVRecentFiles.h"
#include "app/QVRecentFilesMenu.h"
#include "audio/QVAQRecorder.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVTempFileList.h"
#include "recorder/DWRecorderWindowController.h"
#include "storage/QVTakeFolder.h"
#include "storage/QVTakeRecoveryPolicy.h"
#include "views/QVRecorderWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <string_view>

static_assert(std::string_view(DovanAppDelegate::kSupportMailLink).find(QVAQRecorder::kSupportAddress) != std::string_view::npos,
              "the support mail link goes to the recorder's support address");

namespace {
// The property that marks a window whose application items are connected already.
constexpr const char* kActionsConnected = "quonApplicationActionsConnected";

std::vector<QPointer<QVRecorderWindow>> guarded(const std::vector<QVRecorderWindow*>& windows)
{
    return {windows.begin(), windows.end()};
}
}  // namespace

DovanAppDelegate::DovanAppDelegate(QObject* parent) : QObject(parent), recentFiles_(std::make_unique<QVRecentFiles>())
{
    quitHandler_ = [] { QCoreApplication::quit(); };
    // The last recorder window closing ends the program through the orderly quit, not
    // through Qt's own last-window rule (which knows nothing of temporary files).
    QApplication::setQuitOnLastWindowClosed(false);
    setApplicationServices(this);
    awakeFromNib();
}

void DovanAppDelegate::loadDebugWindow()
{
    if (_debugWindow != nullptr)
        return;
    // The debug window and its console; shown from the Window menu. Built when first needed:
    // a text view costs the launch several milliseconds, and most runs never log a line.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(tr("Debug Console"));
    auto* console = new QPlainTextEdit(window);
    console->setReadOnly(true);
    console->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(console);
    window->resize(640, 360);
    // Quit works from the console too.
    auto* quit = new QAction(tr("Quit"), window);
    quit->setShortcut(QKeySequence::Quit);
    window->addAction(quit);
    connect(quit, &QAction::triggered, this, [this, quit] { terminate(quit); });
    setDebugWindow(window);
    setDebugConsole(console);
}

QWidget* DovanAppDelegate::debugWindow()
{
    loadDebugWindow();
    return _debugWindow;
}

QPlainTextEdit* DovanAppDelegate::debugConsole()
{
    loadDebugWindow();
    return _debugConsole;
}

DovanAppDelegate::~DovanAppDelegate()
{
    if (applicationServices() == this)
        setApplicationServices(nullptr);
    delete _debugWindow.data();
}

// ---- Launch ----

void DovanAppDelegate::awakeFromNib()
{
    spawn_rec = true;
}

void DovanAppDelegate::applicationWillFinishLaunching()
{
    // The temporary-file list is the program's one list (platform/QVTempFileList), which
    // the buffers register into directly; it makes room for ten on first use.
    spawn_rec = true;
    // The takes left behind are claimed before any window of this run has a take of its own.
    claimUnownedTakes();
}

void DovanAppDelegate::claimUnownedTakes()
{
    if (takesClaimed_)
        return;
    takesClaimed_ = true;
    // A window that never got audio (opened and left idle, then the crash) leaves a take with
    // no audio bytes: nothing to recover, so nothing to ask about. The policy removes it.
    unownedTakes_ = QVTakeRecoveryPolicy::claimTakesToOffer();
}

void DovanAppDelegate::applicationDidFinishLaunching()
{
    // With takes to offer, the empty window waits for the answer: recovered windows may do
    // instead.
    if (offerUnownedTakes())
        return;
    if (spawn_rec)
        spawnNewRecorderWindow(this);
}

// ---- Takes left behind ----

bool DovanAppDelegate::offerUnownedTakes()
{
    if (takesQuestion_ != nullptr)
        return true;
    claimUnownedTakes();
    if (unownedTakes_.empty())
        return false;
    const int count = static_cast<int>(unownedTakes_.size());
    QStringList begun;
    for (const std::unique_ptr<QVTakeFolder>& take : unownedTakes_)
        begun << DWRecorderWindowController::recoveredTakeName(take->startedAt());

    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(DWRecorderWindowController::productName());
    box->setTextFormat(Qt::PlainText);
    box->setText(count == 1 ? tr("Quon ended without closing its window. One recording that was not saved can be "
                                 "recovered.")
                            : tr("Quon ended without closing its windows. %1 recordings that were not saved can be "
                                 "recovered.")
                                  .arg(count));
    box->setInformativeText(begun.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                            tr("Recover opens each recording in a window of its own, Later keeps them for the next "
                               "start, Discard deletes them."));
    QPushButton* recover = box->addButton(tr("&Recover"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(tr("&Discard"), QMessageBox::DestructiveRole);
    QPushButton* later = box->addButton(tr("&Later"), QMessageBox::RejectRole);
    box->setDefaultButton(recover);
    box->setEscapeButton(later);
    box->setWindowModality(Qt::ApplicationModal);
    takesQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, recover, discard] {
        QAbstractButton* clicked = box->clickedButton();
        // Closing the question any other way keeps the takes, as Later does.
        const TakesAnswer answer = clicked == recover   ? TakesAnswer::Recover
                                   : clicked == discard ? TakesAnswer::Discard
                                                        : TakesAnswer::Later;
        QTimer::singleShot(0, this, [this, answer] { unownedTakesAnswered(answer); });
    });
    (void)later;
    box->open();
    return true;
}

void DovanAppDelegate::unownedTakesAnswered(TakesAnswer answer)
{
    std::vector<std::unique_ptr<QVTakeFolder>> takes = std::move(unownedTakes_);
    unownedTakes_.clear();
    bool opened = false;
    QStringList unreadable;
    for (std::unique_ptr<QVTakeFolder>& take : takes) {
        switch (answer) {
        case TakesAnswer::Later:
            QVTakeRecoveryPolicy::keep(std::move(take));
            break;
        case TakesAnswer::Discard:
            QVTakeRecoveryPolicy::discard(std::move(take));
            break;
        case TakesAnswer::Recover:
            if (openRecoveredTake(std::move(take), unreadable))
                opened = true;
            break;
        }
    }
    if (!unreadable.empty())
        showErrorAlert(tr("A recording could not be recovered.").toStdString(),
                       tr("Its files are kept as they are and offered again at the next start:\n%1")
                           .arg(unreadable.join(QLatin1Char('\n')))
                           .toStdString());
    if (!opened && spawn_rec)
        spawnNewRecorderWindow(this);
}

bool DovanAppDelegate::openRecoveredTake(std::unique_ptr<QVTakeFolder> take, QStringList& unreadable)
{
    using Policy = QVTakeRecoveryPolicy;
    Policy::Recovered recovered = Policy::recover(std::move(take));
    const char* path = recovered.path.c_str();
    switch (recovered.outcome) {
    case Policy::Outcome::Empty:
        debugLogf("The take in %s held no audio and was removed", path);
        return false;
    case Policy::Outcome::Unrecoverable:
        // Its folder stays as it was, and is offered again at the next start.
        debugLogf("The take in %s could not be recovered: %s", path, recovered.why.c_str());
        unreadable << QDir::toNativeSeparators(QString::fromStdString(recovered.path));
        return false;
    case Policy::Outcome::FromAudioFile:
        debugLogf("The take in %s opens from its audio file, %llu frames in file order (%s; the old journal is "
                  "kept in the folder)",
                  path, static_cast<unsigned long long>(recovered.buffer->bufferSizeInFrames()),
                  recovered.why.c_str());
        break;
    case Policy::Outcome::Replayed:
        debugLogf("Recovered the take begun at %lld: %llu journal records%s%s, %llu frames",
                  static_cast<long long>(recovered.startedAt),
                  static_cast<unsigned long long>(recovered.recordsReplayed),
                  recovered.journalDamaged ? ", the journal's end damaged" : "",
                  recovered.audioShort ? ", the audio file shorter than the journal" : "",
                  static_cast<unsigned long long>(recovered.buffer->bufferSizeInFrames()));
        break;
    }
    std::shared_ptr<DWRecorderWindowController> controller =
        DWRecorderWindowController::createForRecoveredTake(std::move(recovered.buffer), recovered.startedAt);
    if (!controller)
        return false;
    controller->showWindow(this);
    connectApplicationActions(controller.get());
    return true;
}

bool DovanAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        spawnNewRecorderWindow(this);
    return true;
}

void DovanAppDelegate::activateApplication()
{
    QVRecorderWindow* front = nullptr;
    for (QVRecorderWindow* window : recorderWindows()) {
        if (!window->isVisible())
            continue;
        // The window the user worked in last, when the application still has it.
        if (front == nullptr || window == QApplication::activeWindow())
            front = window;
    }
    applicationShouldHandleReopen(front != nullptr);
    if (front == nullptr)
        return;
    if (front->isMinimized())
        front->setWindowState(front->windowState() & ~Qt::WindowMinimized);
    front->raise();
    front->activateWindow();
}

void DovanAppDelegate::spawnNewRecorderWindow(QObject* /*sender*/)
{
    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    if (!controller)
        return;
    controller->showWindow(this);
    // The controller connects the application's items after its set-up; doing it here as
    // well is harmless (it happens once per window) and covers a window set up without it.
    connectApplicationActions(controller.get());
    // The controller holds itself from here on.
}

// ---- Opening files ----

bool DovanAppDelegate::applicationOpenFile(QObject* /*application*/, const QString& path)
{
    spawn_rec = false;
    openFileInNewWindow(path);
    return true;
}

void DovanAppDelegate::applicationOpenFiles(QObject* /*application*/, const QStringList& paths)
{
    spawn_rec = false;
    for (const QString& path : paths)
        openFileInNewWindow(path);
}

std::shared_ptr<DWRecorderWindowController> DovanAppDelegate::openFileInNewWindow(const QString& given)
{
    const QString path = QFileInfo(given).absoluteFilePath();
    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    if (!controller)
        return nullptr;
    // Titled before it shows, so it never appears as an unnamed window.
    controller->window()->setWindowTitle(DWRecorderWindowController::windowTitleFor(QFileInfo(path).fileName()));
    controller->showWindow(this);
    connectApplicationActions(controller.get());
    controller->setCurrentFilename(path);
    controller->setCurrentFiletype(-1);
    controller->openFileNamed(path);
    noteRecentFile(path);
    return controller;
}

void DovanAppDelegate::openFile(QObject* /*sender*/)
{
    if (openDialog_ != nullptr) {
        openDialog_->raise();
        openDialog_->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(nullptr, tr("Open"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters({DWRecorderWindowController::openFileFilter(), tr("All files (*)")});
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->setWindowModality(Qt::ApplicationModal);
    openDialog_ = dialog;
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            return;
        for (const QString& path : dialog->selectedFiles())
            openFileInNewWindow(path);
    });
    dialog->open();
}

// ---- Temporary files ----

void DovanAppDelegate::registerTempFile(const std::string& path)
{
    ::registerTempFile(path);
}

std::vector<std::string> DovanAppDelegate::tempfiles() const
{
    return registeredTempFiles();
}

// ---- Orderly quit ----

std::vector<QVRecorderWindow*> DovanAppDelegate::recorderWindows()
{
    std::vector<QVRecorderWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QVRecorderWindow*>(widget))
            windows.push_back(window);
    }
    return windows;
}

bool DovanAppDelegate::anyWindowEdited()
{
    for (QVRecorderWindow* window : recorderWindows()) {
        if (window->isVisible() && window->isWindowModified())
            return true;
    }
    return false;
}

bool DovanAppDelegate::isWindowBusy(QVRecorderWindow* window)
{
    auto* controller = dynamic_cast<DWRecorderWindowController*>(window->delegate());
    return controller != nullptr && controller->isFileIOActive();
}

bool DovanAppDelegate::anyWindowBusy()
{
    for (QVRecorderWindow* window : recorderWindows()) {
        if (window->isVisible() && isWindowBusy(window))
            return true;
    }
    return false;
}

int DovanAppDelegate::applicationShouldTerminate()
{
    bool waiting = false;
    // Closing one window may take another away (a controller's question, a deletion).
    for (const QPointer<QVRecorderWindow>& window : guarded(recorderWindows())) {
        // A window that has closed is no longer the application's, whatever its mark says.
        if (window == nullptr || !window->isVisible() || (!window->isWindowModified() && !isWindowBusy(window)))
            continue;
        waiting = true;
        // The window's controller refuses the close of an edited window and asks whether to
        // save; its answer clears the mark (saved or discarded) or cancels the quit. A window
        // with a load or save running holds its close until that has ended (a load is called
        // off, a save finished), and then closes, or asks, by itself.
        window->close();
    }
    if (!waiting)
        return 1;
    if (terminationTimer_ == nullptr) {
        terminationTimer_ = new QTimer(this);
        terminationTimer_->setTimerType(Qt::PreciseTimer);
        // 1/30 s. QTimer counts whole milliseconds, so 33 ms is as near as it gets.
        terminationTimer_->setInterval(1000 / 30);
        connect(terminationTimer_, &QTimer::timeout, this, &DovanAppDelegate::checkTermination);
        terminationTimer_->start();
    }
    return 0;
}

void DovanAppDelegate::checkTermination()
{
    if (terminationCanceled) {
        terminationCanceled = false;
        return;
    }
    if (anyWindowEdited() || anyWindowBusy())
        return;
    terminate(this);
}

void DovanAppDelegate::cancelTermination()
{
    terminationCanceled = true;
    if (terminationTimer_ != nullptr) {
        terminationTimer_->stop();
        terminationTimer_->deleteLater();  // may be inside the timer's own tick
        terminationTimer_ = nullptr;
    }
    terminationCanceled = false;
}

void DovanAppDelegate::applicationWillTerminate()
{
    deleteRegisteredTempFiles();
}

void DovanAppDelegate::terminate(QObject* /*sender*/)
{
    if (terminating_)
        return;
    if (applicationShouldTerminate() != 1)
        return;
    terminating_ = true;
    if (terminationTimer_ != nullptr) {
        terminationTimer_->stop();
        terminationTimer_->deleteLater();
        terminationTimer_ = nullptr;
    }
    applicationWillTerminate();
    if (quitHandler_)
        quitHandler_();
}

void DovanAppDelegate::closeRemainingWindows()
{
    terminating_ = true;  // no second quit from the windows closing now
    for (const QPointer<QVRecorderWindow>& window : guarded(recorderWindows())) {
        if (window != nullptr && window->isVisible())
            window->close();
    }
    // A window whose load or save ran held its close (a load is called off for it): its work
    // ends, and the window closes, while the events are served here. A save is never cut off,
    // so that its file is written whole or not at all and nothing is left beside it.
    while (anyWindowBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (const QPointer<QVRecorderWindow>& window : guarded(recorderWindows())) {
        if (window != nullptr && window->isVisible())
            window->close();
    }
    if (_debugWindow != nullptr)
        _debugWindow->hide();
    // Let the controllers finish closing (work they posted, deferred deletions).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DovanAppDelegate::recorderWindowClosed()
{
    // The signal comes while the window is still closing: look once the close is complete.
    QTimer::singleShot(0, this, &DovanAppDelegate::quitIfNoWindowLeft);
}

void DovanAppDelegate::quitIfNoWindowLeft()
{
    if (terminating_ || terminationTimer_ != nullptr)
        return;  // a quit is under way, or waits and will end on its own
    for (QVRecorderWindow* window : recorderWindows()) {
        if (window->isVisible())
            return;
    }
    terminate(this);
}

// ---- Services for the windows ----

void DovanAppDelegate::connectApplicationActions(DWRecorderWindowController* controller)
{
    if (controller == nullptr)
        return;
    QVRecorderWindow* window = controller->window();
    if (window == nullptr || window->property(kActionsConnected).toBool())
        return;
    window->setProperty(kActionsConnected, true);

    auto item = [window](const char* name) { return window->findChild<QAction*>(QLatin1String(name)); };
    auto connectItem = [&](const char* name, auto slot) {
        if (QAction* action = item(name))
            connect(action, &QAction::triggered, this, [this, action, slot] { (this->*slot)(action); });
    };
    connectItem("actionNewWindow", &DovanAppDelegate::spawnNewRecorderWindow);
    connectItem("actionOpen", &DovanAppDelegate::openFile);
    connectItem("actionDebugConsole", &DovanAppDelegate::showDebugConsole);
    // File ▸ Open Recent, after Open: each window's menu bar has one of its own.
    if (auto* fileMenu = window->findChild<QMenu*>(QStringLiteral("menuFile")))
        QVRecentFilesMenu::install(fileMenu, item("actionOpen"), recentFiles_.get(), [this](const QString& path) {
            applicationOpenFile(QCoreApplication::instance(), path);
        });
    connectItem("actionDocumentation", &DovanAppDelegate::openDocumentation);
    connectItem("actionWebsite", &DovanAppDelegate::openWebsite);
    connectItem("actionContactSupport", &DovanAppDelegate::contactSupport);
    // Close (actionClose) is the window's own: its controller connects it.
    if (QAction* quit = item("actionQuit"))
        connect(quit, &QAction::triggered, this, [this, quit] { terminate(quit); });
    // Files dropped on the window open as files given to the program do, once the drop is
    // over (the program they came from waits for its end).
    connect(window, &QVRecorderWindow::filesDropped, this,
            [this](const QStringList& paths) { applicationOpenFiles(QCoreApplication::instance(), paths); },
            Qt::QueuedConnection);
    connect(controller, &DWRecorderWindowController::windowClosed, this, &DovanAppDelegate::recorderWindowClosed);
}

void DovanAppDelegate::logToConsole(const QString& text)
{
    if (debugConsole() == nullptr)
        return;
    // Plain text at the end of the console, whatever the user has selected in it.
    QScrollBar* scroll = _debugConsole->verticalScrollBar();
    const bool atBottom = scroll->value() == scroll->maximum();
    QTextCursor end(_debugConsole->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + QLatin1Char('\n'));
    if (atBottom)
        scroll->setValue(scroll->maximum());
}

void DovanAppDelegate::noteRecentFile(const QString& path)
{
    if (!path.isEmpty())
        recentFiles_->addFile(path);
}

void DovanAppDelegate::showDebugConsole(QObject* /*sender*/)
{
    if (debugWindow() == nullptr)
        return;
    _debugWindow->show();
    _debugWindow->raise();
    _debugWindow->activateWindow();
}

// ---- Links ----

void DovanAppDelegate::openAddress(const char* address)
{
    QDesktopServices::openUrl(QUrl(tr(address)));
}

void DovanAppDelegate::openDocumentation(QObject* /*sender*/)
{
    openAddress(kDocumentationAddress);
}

void DovanAppDelegate::openWebsite(QObject* /*sender*/)
{
    openAddress(kWebsiteAddress);
}

void DovanAppDelegate::contactSupport(QObject* /*sender*/)
{
    openAddress(kSupportMailLink);
}
