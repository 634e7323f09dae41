// The application delegate with real recorder windows (offscreen, private sound server):
// launch, the orderly quit and its timer, the last window closing, temporary files, the
// debug console and the links, files dropped on a window, the recently used files.

#include "app/DovanAppDelegate.h"
#include "app/QVRecentFiles.h"
#include "audio/QVAudioFileReader.h"
#include "audio/QVAudioFileWriter.h"
#include "storage/QVBlockBuffer.h"
#include "support/AlertCapture.h"
#include "recorder/DWApplicationServices.h"
#include "recorder/DWRecorderWindowController.h"
#include "views/QVRecorderWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the event loop in slices of up to 10 ms until cond holds. The condition is tested before
// the clock, so one that already holds returns true without handling an event, and one met in the
// last slice still counts after the time is up.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Keeps events running for the whole time, for checks that something does not happen. At the quit
// timer's 33 ms, 150 ms leaves room for about four ticks.
void runEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Null when the window has no delegate or one of another type. Tests that use the result unchecked
// rely on windows the application delegate opened.
DWRecorderWindowController* controllerOf(QVRecorderWindow* window)
{
    return dynamic_cast<DWRecorderWindowController*>(window->delegate());
}

// Filters by visibility because a closed window is hidden at once but may stay in
// recorderWindows() until it is deleted.
std::vector<QVRecorderWindow*> shownWindows()
{
    std::vector<QVRecorderWindow*> shown;
    for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows()) {
        if (w->isVisible())
            shown.push_back(w);
    }
    return shown;
}

// Counts the close requests that reach each window.
class CloseCounter : public QObject {
public:
    // Returns false so that the window still handles the event; the count therefore includes
    // requests the window refuses, as an edited one does while its question is open.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++counts[watched];
        return false;
    }
    std::map<QObject*, int> counts;
};

// Compares without the mnemonic mark, so "&Cancel" matches "Cancel". text() returns a copy, so the
// button keeps its mark. Null when no button has the text.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    }
    return nullptr;
}

// Answers the window's save question with the named button.
void answer(QVRecorderWindow* window, const QString& button)
{
    // The assertions in this helper only leave the helper: the calling test records the failure
    // but goes on.
    DWRecorderWindowController* controller = controllerOf(window);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return controller->saveQuestion() != nullptr; })) << "no save question";
    QAbstractButton* b = buttonNamed(controller->saveQuestion(), button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    // click() runs directly connected slots before it returns, so callers can look at the result
    // without running events first.
    b->click();
}

}  // namespace

// Receives the links the delegate opens (QDesktopServices calls it by name).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // Fully encoded, so the space in the mail subject stays "%20" and the comparison with the
    // expected links is exact.
    void open(const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }
};

namespace {

// Gives each test a new delegate whose quit handler only counts, so the process and its one
// QApplication live on after a quit. Windows belong to no test: TearDown closes whatever is still
// listed.
class AppDelegate : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Files these tests open never reach the user's own list of recently used files.
        static std::string dataHome = (fs::temp_directory_path() / "quon-app-data.XXXXXX").string();
        // mkdtemp() writes the real name into the static string. The derived suite runs this
        // function again; the string then no longer ends in XXXXXX, the call fails, and the
        // variable keeps naming the first folder.
        if (::mkdtemp(dataHome.data()) != nullptr)
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "test_app_delegate";
        static char* argv[] = {name};
        // Only one application object may exist in a process, and this function runs once for each
        // of the two suites.
        if (QApplication::instance() == nullptr) {
            new QApplication(argc, argv);
            QApplication::setApplicationName(QStringLiteral("Quon"));
        }
    }

    // Also called directly by the quit test, so it must reset everything a round depends on, the
    // counter included.
    void SetUp() override
    {
        delegate = std::make_unique<DovanAppDelegate>();
        quits = 0;
        delegate->setQuitHandler([this] { ++quits; });
    }

    void TearDown() override
    {
        // The delegate goes before the windows, so closing the last of them below cannot run the
        // quit handler.
        delegate.reset();
        for (QVRecorderWindow* w : DovanAppDelegate::recorderWindows()) {
            // An edited window would answer close() with its save question and stay open, and the
            // wait below would run out.
            if (DWRecorderWindowController* c = controllerOf(w))
                c->setDocumentEdited(false);
            w->close();
        }
        ASSERT_TRUE(waitUntil([] { return shownWindows().empty(); }));
        runEventsFor(50);
        // With no event loop running, processEvents() leaves deferred deletions pending. They are
        // delivered here so that no window of this test is still listed in the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens n windows through the delegate, as New Window does.
    std::vector<QVRecorderWindow*> openWindows(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            delegate->spawnNewRecorderWindow(nullptr);
        // Counts every shown window, not just the new ones, so this expects that none was visible
        // before the call. A mismatch does not stop the test, which is why callers check the size
        // again before indexing.
        std::vector<QVRecorderWindow*> shown = shownWindows();
        EXPECT_EQ(shown.size(), n);
        return shown;
    }

    std::unique_ptr<DovanAppDelegate> delegate;
    // Calls of the quit handler since SetUp. One orderly quit must raise it by exactly one.
    int quits = 0;
};

TEST_F(AppDelegate, LaunchOpensOneUnnamedWindowAndReopenOnlyWhenNoneIsVisible)
{
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    std::vector<QVRecorderWindow*> shown = shownWindows();
    ASSERT_EQ(shown.size(), 1u);
    // The native window is read because Qt has already resolved the "[*]" placeholder in its
    // title; windowTitle() would still contain it.
    ASSERT_TRUE(waitUntil([&] { return shown[0]->windowHandle() != nullptr; }));
    EXPECT_EQ(shown[0]->windowHandle()->title(), QStringLiteral("Quon - Unnamed"));
    EXPECT_FALSE(shown[0]->isWindowModified());

    // The argument alone decides: false opens a second window although one is in fact still
    // visible.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(shownWindows().size(), 1u);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(shownWindows().size(), 2u);

    // A launch whose files were opened first opens no empty window.
    auto other = std::make_unique<DovanAppDelegate>();
    other->applicationWillFinishLaunching();
    other->setSpawnRec(false);
    other->applicationDidFinishLaunching();
    EXPECT_EQ(shownWindows().size(), 2u);
    other.reset();
    EXPECT_EQ(applicationServices(), nullptr);  // the second delegate took the services with it
    // The services pointer is shared by the whole process, so the fixture's delegate, which is
    // still alive, is put back for the windows that remain.
    setApplicationServices(delegate.get());
    EXPECT_EQ(quits, 0);
}

TEST_F(AppDelegate, MenuItemsOpenWindowsTheConsoleAndTheLinks)
{
    std::vector<QVRecorderWindow*> shown = openWindows(1);
    ASSERT_EQ(shown.size(), 1u);
    // Looks the action up by object name anywhere below the window. The loop that follows checks
    // every name first, so the later trigger() calls never go through a null pointer.
    auto item = [&](const char* name) { return shown[0]->findChild<QAction*>(QLatin1String(name)); };
    for (const char* name : {"actionNewWindow", "actionDebugConsole", "actionDocumentation", "actionWebsite",
                             "actionContactSupport", "actionQuit", "actionClose"})
        ASSERT_NE(item(name), nullptr) << name;

    // trigger() runs the delegate's code directly: the new window must be visible without any
    // event being processed.
    item("actionNewWindow")->trigger();
    EXPECT_EQ(shownWindows().size(), 2u);

    EXPECT_FALSE(delegate->debugWindow()->isVisible());
    item("actionDebugConsole")->trigger();
    EXPECT_TRUE(delegate->debugWindow()->isVisible());
    EXPECT_TRUE(delegate->debugConsole()->isReadOnly());

    // Catches both schemes, so the test starts no browser or mail program.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    item("actionDocumentation")->trigger();
    item("actionWebsite")->trigger();
    item("actionContactSupport")->trigger();
    // The handlers are removed before catcher goes out of scope, so no registration is left that
    // points to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_EQ(catcher.opened, (QStringList{QStringLiteral("https://quon-recorder.org/help"), QStringLiteral("https://quon-recorder.org"),
                                           QStringLiteral("mailto:support@quon-recorder.org?subject=Quon%20support")}));
    EXPECT_EQ(quits, 0);
}

// The orderly quit with three windows of which none, one or two are edited: the first request
// is answered with cancel, each edited window is asked once to close (and asks its question),
// and the program ends on the first tick after the last edited mark is gone.
TEST_F(AppDelegate, QuitWaitsForEveryEditedWindow)
{
    for (size_t edited : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << edited << " edited windows");
        // Each round needs no windows, a new delegate and a zero counter. The first pass merely
        // replaces the unused fixture that the framework has just set up.
        TearDown();
        SetUp();
        std::vector<QVRecorderWindow*> windows = openWindows(3);
        ASSERT_EQ(windows.size(), 3u);
        CloseCounter closes;
        for (size_t i = 0; i < windows.size(); ++i) {
            windows[i]->installEventFilter(&closes);
            // The first windows are the edited ones: with edited == 1, window 0 is marked and the
            // expected close counts are 1, 0, 0.
            if (i < edited)
                controllerOf(windows[i])->setDocumentEdited(true);
        }
        // The reply is 1 when the program may end now and 0 when the quit is put off. The close
        // requests go out inside this call, since the counts are compared before any event runs.
        const int reply = delegate->applicationShouldTerminate();
        for (size_t i = 0; i < windows.size(); ++i)
            EXPECT_EQ(closes.counts[windows[i]], i < edited ? 1 : 0) << "window " << i;
        if (edited == 0) {
            EXPECT_EQ(reply, 1);
            // With nothing edited there is nothing to wait for: no timer is made, and terminate()
            // reaches the quit handler directly.
            EXPECT_EQ(delegate->terminationTimer(), nullptr);
            delegate->terminate(nullptr);
            EXPECT_EQ(quits, 1);
            continue;
        }
        EXPECT_EQ(reply, 0);
        QTimer* timer = delegate->terminationTimer();
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 33);
        // A precise timer keeps to the millisecond, while Qt's default coarse type may drift by 5
        // percent.
        EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);

        // After every tick: whether a shown window is still edited, and whether the quit has
        // ended. (Don't Save closes the window; a closed window's mark no longer counts.)
        std::vector<std::pair<bool, int>> ticks;
        // Slots run in the order they were connected. The delegate has to be connected first, so
        // that each entry holds the state after it has handled the same tick.
        QObject::connect(timer, &QTimer::timeout, [&] {
            bool any = false;
            for (QVRecorderWindow* w : shownWindows())
                any = any || w->isWindowModified();
            ticks.emplace_back(any, quits);
        });
        // A few ticks pass (however slow the machine) and the quit still waits.
        ASSERT_TRUE(waitUntil([&] { return ticks.size() >= 3; }));
        EXPECT_EQ(quits, 0);
        // The ticks ask no window again (answering Don't Save then closes it once more).
        for (size_t i = 0; i < windows.size(); ++i)
            EXPECT_EQ(closes.counts[windows[i]], i < edited ? 1 : 0) << "window " << i;
        for (size_t i = 0; i < edited; ++i) {
            // All the questions are open side by side: with two edited windows the second is still
            // there, without waiting, after the first has been answered.
            ASSERT_NE(controllerOf(windows[i])->saveQuestion(), nullptr) << "window " << i;
            answer(windows[i], QStringLiteral("Don't Save"));
            if (i + 1 < edited) {
                // Several ticks pass while one edited window is left; a quit that looked only at
                // the first window would show here.
                runEventsFor(150);
                EXPECT_EQ(quits, 0);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return quits > 0; }));
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(ticks.back().second, 1) << "the quit ends inside a tick";
        // For a correct end the last two entries are (true, 0) and (false, 1). A quit that came
        // one tick late would leave (false, 0) before the last entry and fail.
        EXPECT_TRUE(ticks[ticks.size() - 2].first) << "it ends on the first tick after the last edited mark went";
        // Another three ticks or so, in which a timer that had not been stopped would call the
        // handler a second time.
        runEventsFor(100);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(delegate->terminationTimer(), nullptr);
    }
}

TEST_F(AppDelegate, SecondQuitKeepsOneTimerAndCancelStartsOver)
{
    std::vector<QVRecorderWindow*> windows = openWindows(1);
    ASSERT_EQ(windows.size(), 1u);
    DWRecorderWindowController* controller = controllerOf(windows[0]);
    controller->setDocumentEdited(true);
    QAction* quit = windows[0]->findChild<QAction*>(QStringLiteral("actionQuit"));
    ASSERT_NE(quit, nullptr);

    quit->trigger();
    QTimer* timer = delegate->terminationTimer();
    ASSERT_NE(timer, nullptr);
    QMessageBox* question = controller->saveQuestion();
    ASSERT_NE(question, nullptr);
    quit->trigger();
    // Comparing the pointer shows that the running timer was kept; counting the delegate's child
    // timers below also finds a second one that the accessor does not return.
    EXPECT_EQ(delegate->terminationTimer(), timer);
    EXPECT_EQ(delegate->findChildren<QTimer*>().size(), 1u);
    EXPECT_EQ(controller->saveQuestion(), question) << "a second quit asks no second question";

    // Cancel in the question abandons the quit: no timer is left, the window stays edited.
    answer(windows[0], QStringLiteral("Cancel"));
    EXPECT_EQ(delegate->terminationTimer(), nullptr);
    // A timer given up with deleteLater() is still a child until its deletion is delivered, so
    // that is done before the children are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(delegate->findChildren<QTimer*>().empty());
    runEventsFor(150);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_TRUE(windows[0]->isWindowModified());

    // A later quit starts over and ends once the take is discarded.
    CloseCounter closes;
    // Installed only now, so the count covers the new quit and not the close requests of the first
    // two.
    windows[0]->installEventFilter(&closes);
    EXPECT_EQ(delegate->applicationShouldTerminate(), 0);
    EXPECT_EQ(closes.counts[windows[0]], 1);
    ASSERT_NE(delegate->terminationTimer(), nullptr);
    // Don't Save closes the window and may delete it. The guarded pointer then turns null, where
    // the plain one in the vector would dangle; the last check accepts either outcome.
    QPointer<QVRecorderWindow> window = windows[0];
    answer(window, QStringLiteral("Don't Save"));
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_TRUE(window == nullptr || !window->isVisible());
}

// Linux programs end when their last window closes: through the same orderly quit, so the
// temporary files go too.
TEST_F(AppDelegate, ClosingTheLastWindowQuits)
{
    // The process id keeps test runs side by side from sharing the file. Its removal shows that
    // the quit went through the clean-up and did not just call the handler.
    const fs::path file = fs::temp_directory_path() / ("quon-app-last-" + std::to_string(::getpid()) + ".flt");
    std::ofstream(file) << "x";
    delegate->registerTempFile(file.string());

    std::vector<QVRecorderWindow*> windows = openWindows(2);
    ASSERT_EQ(windows.size(), 2u);
    windows[0]->close();
    runEventsFor(150);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(fs::exists(file));
    // Close from the menu, as Ctrl+W does.
    QAction* close = windows[1]->findChild<QAction*>(QStringLiteral("actionClose"));
    ASSERT_NE(close, nullptr);
    close->trigger();
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    // No events run between the end of the wait and this check, so the file must be gone by the
    // time the quit is seen.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AppDelegate, TempFilesAreDeletedInRegistrationOrderPastFailures)
{
    const fs::path dir = fs::temp_directory_path() / ("quon-app-temp-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "busy" / "inner");  // not empty: cannot be deleted as a file
    // The names are not in alphabetical order, so sorting would be noticed. "gone.flt" is never
    // created and "busy" cannot be deleted; both stand before a.flt and b.flt, so stopping at a
    // failure would leave those two behind.
    const std::vector<std::string> names = {"c.flt", "gone.flt", "busy", "a.flt", "b.flt"};
    for (const char* n : {"c.flt", "a.flt", "b.flt"})
        std::ofstream(dir / n) << n;

    // The kernel queues deletions in the order they happen, which the folder alone could not show
    // afterwards. Non-blocking, so that read() returns -1 when nothing was deleted; the loop below
    // then does not run.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_DELETE), 0);
    for (const std::string& n : names)
        delegate->registerTempFile((dir / n).string());
    std::vector<std::string> listed = delegate->tempfiles();
    ASSERT_GE(listed.size(), names.size());

    delegate->applicationWillTerminate();
    std::vector<std::string> deleted;
    // The records are read in place through an inotify_event pointer, so the buffer needs that
    // type's alignment.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0)
            deleted.emplace_back(e->name);
        // Records vary in length: a 16-byte header, then len bytes of name with its zero padding.
        // For "c.flt" len is 16, so the next record starts 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    ::close(watch);
    EXPECT_EQ(deleted, (std::vector<std::string>{"c.flt", "a.flt", "b.flt"}));
    EXPECT_TRUE(fs::exists(dir / "busy"));
    // Entries that could not be deleted leave the list too, so they are not tried again.
    EXPECT_TRUE(delegate->tempfiles().empty());
    fs::remove_all(dir);
}

TEST_F(AppDelegate, DebugLogFromAnotherThreadShowsTheTextAsItIs)
{
    // The worker is joined before the console is read, so both messages have been handed over, but
    // their text may appear only once this thread processes events.
    std::thread worker([] {
        debugLog(QStringLiteral("50% <b>bold</b> %s %n"));
        // Formatting happens once: the "%s" and the lone percent sign inside the argument must
        // come out unchanged.
        debugLogf("lost %d frames at %.1f s in %s", 4096, 2.5, "<i>%s</i> 100%");
    });
    worker.join();
    QPlainTextEdit* console = delegate->debugConsole();
    ASSERT_NE(console, nullptr);
    // Each message ends with a line break, so two messages make three blocks, the last of them
    // empty.
    ASSERT_TRUE(waitUntil([&] { return console->document()->blockCount() >= 3; }));
    EXPECT_EQ(console->toPlainText(), QStringLiteral("50% <b>bold</b> %s %n\nlost 4096 frames at 2.5 s in <i>%s</i> 100%\n"));
    // Plain text: no character of the console is bold or italic.
    for (QTextBlock b = console->document()->begin(); b.isValid(); b = b.next()) {
        // Matching text alone is not enough, so the format of each fragment is checked as well:
        // markup that took effect would show up as a bold or italic font.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().font().bold());
            EXPECT_FALSE(it.fragment().charFormat().font().italic());
        }
    }
}

// A short stereo tone, written with the project's own writer.
void writeTone(const fs::path& path)
{
    // 4410 frames of two interleaved samples. Dividing the index by two gives both channels the
    // same value: samples 0 and 1 belong to frame 0, samples 2 and 3 to frame 1.
    std::vector<float> frames(2 * 4410);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.06f);
    auto writer = QVAudioFileWriter::create(path.string(), 0);
    ASSERT_NE(writer, nullptr) << path;
    // Sizes are in bytes: 8820 floats make 35280. A smaller result would mean that part of the
    // tone was not taken.
    ASSERT_EQ(writer->sinkData(frames.data(), frames.size() * sizeof(float)), frames.size() * sizeof(float));
    ASSERT_TRUE(writer->close());
}

std::multiset<QString> shownTitles()
{
    // A multiset, because windows may share a title and their order does not matter.
    std::multiset<QString> titles;
    for (QVRecorderWindow* w : shownWindows())
        titles.insert(w->windowTitle().remove(QStringLiteral("[*]")));
    return titles;
}

// A drag that enters the window over its waveform and is dropped there, as the window system
// delivers it: to the native window, which hands it to the widget that takes drops.
struct DropOutcome {
    bool enterAccepted;
    bool dropAccepted;
    Qt::DropAction action;
};
// Both events are delivered synchronously, so the outcome is final on return. The caller keeps
// ownership of data and must have waited for the native window to exist.
DropOutcome dropOn(QVRecorderWindow* window, QMimeData* data, Qt::DropActions possible)
{
    QWidget* target = window->findChild<QWidget*>(QStringLiteral("wfView"));
    // The point is given in window coordinates, which is what the native window expects; the
    // widget under it is found from there.
    const QPoint at = target != nullptr ? target->mapTo(window, target->rect().center()) : QPoint(10, 10);
    QWindow* handle = window->windowHandle();
    QDragEnterEvent enter(at, possible, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDropEvent drop(QPointF(at), possible, data, Qt::LeftButton, Qt::NoModifier);
    // A drag refused on entering gets no drop. The drop event is then marked ignored by hand, so
    // that the outcome reads as refused.
    if (enter.isAccepted())
        QCoreApplication::sendEvent(handle, &drop);
    else
        drop.ignore();
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

std::string fileText(const fs::path& p)
{
    // Binary, so the bytes can be compared exactly. A file that cannot be opened gives an empty
    // string, which fails the comparisons that follow.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds a private folder with two short recordings to the base fixture. Tests that list the folder
// count on exactly these two besides their own files.
class AppDelegateFiles : public AppDelegate {
protected:
    void SetUp() override
    {
        AppDelegate::SetUp();
        std::string pattern = (fs::temp_directory_path() / "quon-app-files.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        plain = dir / "take.wav";
        // The space, the "#" and the non-ASCII letter break code that treats a path as URL text:
        // an unescaped "#" would start a fragment and cut the name short.
        odd = dir / "b c#1 ü.wav";
        writeTone(plain);
        writeTone(odd);
    }
    void TearDown() override
    {
        // The windows are closed first, so none of them still works with a file when the folder is
        // removed.
        AppDelegate::TearDown();
        fs::remove_all(dir);
    }
    static QString q(const fs::path& p) { return QFile::decodeName(p.c_str()); }
    // fromLocalFile() escapes what a URL reserves, so "#" becomes "%23" and the file name survives
    // the trip.
    static QUrl url(const fs::path& p) { return QUrl::fromLocalFile(q(p)); }

    fs::path dir, plain, odd;
};

TEST_F(AppDelegateFiles, DroppedLocalFilesOpenEachInANewWindowAndOtherDropsNothing)
{
    struct Case {
        const char* what;
        QList<QUrl> urls;  // none: a text drag
        Qt::DropActions possible;
        std::vector<QString> opens;  // titles of the new windows; none: the drag is refused
    };
    const QString plainTitle = QStringLiteral("Quon - take.wav");
    const QString oddTitle = QStringLiteral("Quon - b c#1 ü.wav");
    // A drag is taken when it holds at least one local file and offers copy or link. Other
    // addresses beside it are passed over, and a file URL that names a host is not local.
    const std::vector<Case> cases = {
        // A file manager may propose a move: taken as a copy, so it keeps its files.
        {"two files, copy or move", {url(plain), url(odd)}, Qt::CopyAction | Qt::MoveAction, {plainTitle, oddTitle}},
        {"a file beside a web address", {QUrl(QStringLiteral("https://example.org/a.wav")), url(odd)}, Qt::CopyAction, {oddTitle}},
        {"a file to be linked", {url(plain)}, Qt::LinkAction, {plainTitle}},
        {"a web address only", {QUrl(QStringLiteral("https://example.org/a.wav"))}, Qt::CopyAction, {}},
        {"a file on another host", {QUrl(QStringLiteral("file://server") + q(plain))}, Qt::CopyAction, {}},
        {"a file that may only be moved", {url(plain)}, Qt::MoveAction, {}},
        {"text", {}, Qt::CopyAction, {}},
    };
    std::vector<QVRecorderWindow*> windows = openWindows(1);
    ASSERT_EQ(windows.size(), 1u);
    QVRecorderWindow* window = windows[0];
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::multiset<QString> before = shownTitles();
        QMimeData data;
        // The text is the path of a file that exists, so the refusal comes from the kind of data
        // and not from a missing file.
        if (c.urls.isEmpty())
            data.setText(q(plain));
        else
            data.setUrls(c.urls);
        const DropOutcome outcome = dropOn(window, &data, c.possible);
        const bool takes = !c.opens.empty();
        EXPECT_EQ(outcome.enterAccepted, takes);
        EXPECT_EQ(outcome.dropAccepted, takes);
        if (takes) {
            // Copy wins whenever it is offered, and link is used only without it. Move is never
            // reported, since the source might then delete its file.
            EXPECT_EQ(outcome.action, c.possible & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
        }
        // The window dropped on keeps its title, so the expected set is the old one plus the new
        // titles: the first case goes from one window to three.
        std::multiset<QString> expected = before;
        expected.insert(c.opens.begin(), c.opens.end());
        // A refused drop gives no signal to wait for, so events simply run for 200 ms and the
        // titles must be the same afterwards.
        if (takes)
            EXPECT_TRUE(waitUntil([&] { return shownTitles() == expected; })) << shownTitles().size() << " windows";
        else
            runEventsFor(200);
        EXPECT_EQ(shownTitles(), expected);
        // The new windows close again; the window dropped on stays.
        for (QVRecorderWindow* w : shownWindows()) {
            if (w != window)
                w->close();
        }
        ASSERT_TRUE(waitUntil([] { return shownWindows().size() == 1; }));
    }
    // The first window stayed open through every case, so the last-window quit must not have been
    // set off.
    EXPECT_EQ(quits, 0);
}

// Opened and saved files reach the recently used list whether it was missing or unreadable,
// and neither state keeps a file from opening; an unreadable list is left as it was.
TEST_F(AppDelegateFiles, OpenedAndSavedFilesGoToTheRecentListAndItsStateNeverStopsAnOpen)
{
    static const char garbage[] = "<xbel version=\"1.0\"><bookmark href=\x01\x00\xff";
    // The data contains a zero byte, so its length is taken from the array, less the terminator;
    // reading it as a C string would stop early.
    const std::string corrupt(garbage, sizeof garbage - 1);
    for (bool listCorrupt : {false, true}) {
        SCOPED_TRACE(listCorrupt ? "corrupt list" : "no list");
        // In the first round neither this folder nor its parent exists, so the list can be written
        // only if both are created on the way.
        const fs::path dataHome = dir / (listCorrupt ? "corrupt" : "missing") / "share";
        const fs::path list = dataHome / "recently-used.xbel";
        if (listCorrupt) {
            fs::create_directories(dataHome);
            std::ofstream(list, std::ios::binary) << corrupt;
        }
        // Copied into a string, because the pointer from getenv() may no longer be valid after
        // setenv().
        const std::string oldHome = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

        delegate->applicationOpenFiles(qApp, {q(odd)});
        std::vector<QVRecorderWindow*> windows = shownWindows();
        ASSERT_EQ(windows.size(), 1u);
        DWRecorderWindowController* controller = controllerOf(windows[0]);
        ASSERT_NE(controller, nullptr);
        // The window appears at once but its file is still loading, so frame count and name are
        // read only after that work has ended.
        ASSERT_TRUE(waitUntil([&] { return !controller->isFileIOActive(); }));
        EXPECT_EQ(controller->buffer()->bufferSizeInFrames(), 4410u) << "the file opened";
        EXPECT_EQ(controller->currentFilename(), q(odd));

        // Each round saves under a name of its own, so the second never meets the first one's
        // file.
        const fs::path saved = dir / (std::string(listCorrupt ? "c" : "m") + " saved copy.wav");
        controller->saveFileNamed(q(saved), 0);
        ASSERT_TRUE(waitUntil([&] { return !controller->isFileIOActive(); }));
        ASSERT_EQ(controller->lastSavedFilePath(), q(saved));
        // The list is updated apart from the save, so pending updates must finish before the file
        // is read from disk.
        delegate->recentFiles()->waitForPendingUpdates();

        const std::string text = fileText(list);
        if (listCorrupt) {
            EXPECT_EQ(text, corrupt);
            EXPECT_EQ(delegate->recentFiles()->lastOutcome(), QVRecentFiles::Outcome::Unreadable);
        } else {
            // The list holds encoded addresses: the search is for "b%20c%231%20%C3%BC.wav", not
            // for the name as the user sees it.
            EXPECT_NE(text.find(QUrl::fromLocalFile(q(odd)).toEncoded().toStdString()), std::string::npos) << text;
            EXPECT_NE(text.find(QUrl::fromLocalFile(q(saved)).toEncoded().toStdString()), std::string::npos) << text;
        }
        ::setenv("XDG_DATA_HOME", oldHome.c_str(), 1);
        windows[0]->close();
        ASSERT_TRUE(waitUntil([] { return shownWindows().empty(); }));
    }
}

}  // namespace

#include "AppDelegateTest.moc"

// ---- Quit while a window loads or saves ----

namespace {

// A tone of the given length, written in chunks by our own writer.
void writeLongTone(const fs::path& path, double seconds)
{
    auto writer = QVAudioFileWriter::create(path.string(), 0);
    ASSERT_NE(writer, nullptr) << path;
    const size_t total = static_cast<size_t>(seconds * 44100);
    std::vector<float> chunk(2 * 44100);
    // Writes at most one second at a time, so memory stays the same for any length. The sine takes
    // its phase from done + i and runs on smoothly across chunks; 150 seconds make 6,615,000
    // frames.
    for (size_t done = 0; done < total;) {
        const size_t n = std::min<size_t>(44100, total - done);
        for (size_t i = 0; i < n; ++i)
            chunk[2 * i] = chunk[2 * i + 1] = 0.3f * std::sin(static_cast<float>(done + i) * 0.06f);
        // A stereo frame is two floats, 8 bytes, so a full chunk is 352,800 bytes.
        ASSERT_EQ(writer->sinkData(chunk.data(), n * 8), n * 8);
        done += n;
    }
    ASSERT_TRUE(writer->close());
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    // The iterator also returns names that begin with a dot, so hidden leftovers are found. Its
    // order is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int64_t framesIn(const fs::path& path)
{
    OSStatus status = 0;
    auto reader = QVAudioFileReader::createQuiet(path.string(), status);
    if (!reader)
        return -1;
    int64_t frames = 0;
    std::vector<float> chunk(2 * 65536);
    while (uint32_t n = reader->readFramesInto(chunk.data(), 65536))
        frames += n;
    // Reading stops with 0 both at the end and on an error; only the status tells them apart. A
    // file that breaks off with an error gives -1, not a short count.
    return reader->status() == 0 ? frames : -1;
}

}  // namespace

// Quit while a window saves (an opened file, not edited, saved as M4A): the quit waits for the
// save, which is written whole; the window then closes by itself and the quit goes on. Nothing
// hidden is left beside the file, and the take's folder goes only once the save has ended.
TEST_F(AppDelegateFiles, QuitDuringASaveWaitsForItThenGoesOn)
{
    const fs::path source = dir / "long.wav";
    // A fatal failure inside the helper would only leave the helper; this wrapper stops the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(writeLongTone(source, 150));
    std::shared_ptr<DWRecorderWindowController> controller = delegate->openFileInNewWindow(q(source));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return !controller->isFileIOActive(); }, 60000)) << "the load did not end";
    ASSERT_FALSE(controller->isDocumentEdited());
    // The path is copied while the buffer is at hand, as it is needed after the window and its
    // controller are gone.
    const std::string take = controller->buffer()->takePath();
    ASSERT_TRUE(fs::is_directory(take));
    QVRecorderWindow* window = controller->window();
    std::weak_ptr<DWRecorderWindowController> weak = controller;
    // The test gives up its own reference, or the controller could not be destroyed when its
    // window closes and the weak pointer would never expire.
    controller.reset();

    const fs::path target = dir / "long.m4a";
    controllerOf(window)->saveFileNamed(q(target), 3);
    ASSERT_TRUE(controllerOf(window)->isFileIOActive());
    QAction* quit = window->findChild<QAction*>(QStringLiteral("actionQuit"));
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_EQ(quits, 0) << "the quit did not wait for the save";
    EXPECT_TRUE(window->isVisible());
    bool sawSaveRun = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The condition also does a check: on each poll with the save still running, the
            // take's folder must be there.
            if (quits == 0 && !weak.expired() && weak.lock()->isFileIOActive()) {
                sawSaveRun = true;
                EXPECT_TRUE(fs::is_directory(take)) << "the take went while its save ran";
            }
            return quits > 0;
        },
        120000))
        << "the quit did not go on after the save";
    // Without a poll that saw the save running, the folder check above would have tested nothing.
    EXPECT_TRUE(sawSaveRun);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(shownWindows().empty());
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"b c#1 ü.wav", "long.m4a", "long.wav", "take.wav"}));
    const int64_t frames = framesIn(target);
    // 2048 frames either way of 6,615,000. The -1 for an unreadable file falls far outside that
    // range.
    EXPECT_NEAR(static_cast<double>(frames), 150.0 * 44100, 2048) << "the saved file is not whole";
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_FALSE(fs::exists(take)) << "the take stayed after a clean end";
}

// Quit while a window loads: the load is called off (the quit does not wait for all of it), the
// window closes and the quit goes on; its take folder goes.
TEST_F(AppDelegateFiles, QuitDuringALoadCancelsItAndGoesOn)
{
    const fs::path source = dir / "long.wav";
    ASSERT_NO_FATAL_FAILURE(writeLongTone(source, 600));
    std::shared_ptr<DWRecorderWindowController> controller = delegate->openFileInNewWindow(q(source));
    ASSERT_TRUE(controller);
    // Waits for visible progress, so that the quit interrupts a load that has really begun. Ten
    // minutes of sound, 26,460,000 frames, keep it from ending first.
    ASSERT_TRUE(waitUntil([&] { return controller->loadingIndicator()->value() > 0; }, 30000));
    ASSERT_TRUE(controller->isFileIOActive());
    const std::string take = controller->buffer()->takePath();
    // Held so that the number of loaded frames can still be read once the window and its
    // controller are gone.
    std::shared_ptr<QVBlockBuffer> buffer = controller->buffer();
    std::weak_ptr<DWRecorderWindowController> weak = controller;
    AlertCapture alerts;
    // Found while the controller still gives access to its window; after the reset the test holds
    // only the action.
    QAction* quit = controller->window()->findChild<QAction*>(QStringLiteral("actionQuit"));
    controller.reset();
    quit->trigger();
    EXPECT_EQ(quits, 0) << "the quit did not wait for the load to stop";
    ASSERT_TRUE(waitUntil([&] { return quits > 0; }, 60000)) << "the quit did not go on after the load";
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(shownWindows().empty());
    EXPECT_LT(buffer->bufferSizeInFrames(), 600u * 44100) << "the load was not called off";
    EXPECT_EQ(alerts.count(), 0u) << (alerts.count() ? alerts.alerts()[0].message : std::string());
    // Released before the folder is checked, so that no reference of the test's own keeps the take
    // in use.
    buffer.reset();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_FALSE(fs::exists(take));
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"b c#1 ü.wav", "long.wav", "take.wav"}));
}
