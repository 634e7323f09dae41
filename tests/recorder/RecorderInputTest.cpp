// The window's choice of input device as a user makes it: Transport ▸ Input, kept across
// starts, a device unplugged while the menu is open or during a take. Offscreen, against the
// private sound server with null sinks of the test's own (their monitors are the inputs).
#include "SoundTestSupport.h"

#include "platform/QVErrorAlert.h"
#include "recorder/DWRecorderWindowController.h"
#include "recorder/QVInputChoice.h"
#include "recorder/QVSaveLocation.h"
#include "support/AlertCapture.h"
#include "ui_DNRecorderWindow.h"
#include "views/QVTransportButton.h"
#include "support/TestApplication.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace std::chrono_literals;
using State = DWRecorderWindowController::TransportState;

namespace {

// SetUp calls this first, since Qt needs the application object to exist before any widget is
// made.
QApplication* app()
{
    return testApplication<QApplication>("test_recorder_input");
}

// Built anew for each use. What a temporary changes is visible to the next one, because QSettings
// objects for the same names share their data within a process.
QSettings settings()
{
    return QSettings(QString::fromLatin1(QVSaveLocation::kSettingsName), QString::fromLatin1(QVSaveLocation::kSettingsName));
}

// The items of a menu as text, separators as "-".
QStringList itemTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Matches the whole text, with any "&&" as the action holds it. Returns null when no item has it,
// so the result serves directly as a wait condition.
QAction* item(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Gives the first checked item's text, or an empty string when nothing is checked.
QString checkedItem(QMenu* menu)
{
    for (QAction* a : menu->actions())
        if (a->isChecked())
            return a->text();
    return {};
}

class RecorderInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        addSink("quon_in_a", "First input");
        addSink("quon_in_b", "Second input");
        // A fresh start: no choice kept, and the process's choice made anew.
        settings().remove(QVInputChoice::settingsKey());
        // Must come after the key is removed and before a window opens: the choice is read from
        // the settings when it is made, so the other order would carry a kept device into this
        // test.
        restartChoice();
        openWindow();
    }
    void TearDown() override
    {
        // The window goes before its devices do, so that unloading the sinks is not taken for an
        // unplugged input.
        closeWindow();
        // Holds just the sinks still loaded, since removeSink erases what it unloads.
        for (const auto& [sink, module] : modules_)
            snd::pactl("unload-module " + module);
        settings().remove(QVInputChoice::settingsKey());
        setDiagnosticSink({});
    }
    void addSink(const std::string& sink, const std::string& description)
    {
        // The answer of the load is the module's number, which unloading needs later. A failed
        // assertion here leaves only this helper, but googletest then skips the test body if it
        // happened during SetUp.
        const std::string module = snd::loadNullSink(sink, description);
        ASSERT_FALSE(module.empty());
        modules_[sink] = module;
    }
    void removeSink(const std::string& sink)
    {
        bool ok = false;
        snd::pactl("unload-module " + modules_.at(sink), &ok);
        ASSERT_TRUE(ok);
        // Erased only after a successful unload, so that TearDown tries again when it failed.
        modules_.erase(sink);
    }
    // As at a new start of the program: the choice is read from the settings again.
    static void restartChoice() { delete QVInputChoice::instance(); }
    // Returns once the window is exposed, the recorder exists and the menu lists the second input.
    // The recorder and the device list come some time after showWindow, so a test that used the
    // menu at once could find no item. The sink quon_in_b must be loaded when this is called, or
    // the last wait runs out.
    void openWindow()
    {
        controller = DWRecorderWindowController::create();
        controller->showWindow(nullptr);
        window = controller->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(snd::waitFor([&] { return controller->recorder() != nullptr; }, 3s));
        ASSERT_TRUE(snd::waitFor([&] { return item(menu(), QStringLiteral("Desktop sound: Monitor of Second input")); }, 3s))
            << itemTexts(menu()).join(QStringLiteral(" | ")).toStdString();
    }
    void closeWindow()
    {
        // Makes a second call harmless, such as TearDown's after a test has closed the window
        // itself.
        if (!controller)
            return;
        if (!controller->isClosed()) {
            // A take leaves the document edited; the mark is cleared so that the window closes as
            // an unedited one.
            controller->setDocumentEdited(false);
            window->close();
        }
        // The weak pointer shows whether the controller is really destroyed once the test gives up
        // its own reference. Something that kept it alive would fail the wait. The member window
        // is not cleared, so it must not be used until openWindow sets it again.
        std::weak_ptr<DWRecorderWindowController> weak = controller;
        controller.reset();
        EXPECT_TRUE(snd::waitFor([&] { return weak.expired(); }, 3s));
    }
    QMenu* menu() { return controller->ui()->menuInput; }
    // One tap starts a take and the next one stops it. The events are sent straight to the window,
    // without regard to keyboard focus, and are handled before sendEvent returns, so callers can
    // check the transport state right away.
    void tapR()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier);
        QApplication::sendEvent(window, &release);
    }
    // Records while the files play into their sinks; returns what the take got.
    std::vector<float> recordWhileFeeding(const std::vector<std::pair<std::string, const snd::TempFile*>>& feeds)
    {
        // The buffer may already hold an earlier take, so its length is noted and only what
        // follows is returned.
        const uint64_t start = controller->buffer()->bufferSizeInFrames();
        tapR();
        EXPECT_EQ(controller->transportState(), State::Recording);
        {
            // All the feeds are started before the first is waited for, so the sinks play at the
            // same time and a take from the wrong device would show.
            std::vector<snd::Child> children;
            for (const auto& [sink, file] : feeds)
                children.push_back(snd::feedSink(sink, *file));
            for (snd::Child& c : children)
                c.wait();
        }
        // The condition never holds, so this is a plain pause with the take still running.
        snd::waitFor([] { return false; }, 400ms);  // what the server still holds
        tapR();
        EXPECT_EQ(controller->transportState(), State::Stopped);
        // The offset is in bytes: two channels of 4-byte floats make 8 per frame, so a take begun
        // at frame 1000 is read from byte 8000.
        return snd::readAll(*controller->buffer(), start * 8);
    }

    // A member, so it exists before SetUp opens the window and outlasts TearDown. Each test gets a
    // new fixture and thus counts its alerts from zero.
    AlertCapture alerts;
    // Sink name to the number of the module that provides it.
    std::map<std::string, std::string> modules_;
    std::shared_ptr<DWRecorderWindowController> controller;
    QVRecorderWindow* window = nullptr;
};

TEST_F(RecorderInput, MenuHasTheDefaultFirstThenTheDevicesThenDesktopSoundAndFollowsHotPlugWhileOpen)
{
    const QStringList texts = itemTexts(menu());
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("Default (Monitor of mic)"));
    EXPECT_EQ(checkedItem(menu()), texts.first());
    // The monitors (every source of the test server is one) come last, after a separator, each
    // under the heading of desktop sound.
    qsizetype firstMonitor = 0;
    // For a menu of default, separator and three monitors this stops at 2, and the separator is at
    // 1. If no monitor is listed it stops at the size, which the assertions below catch before
    // texts is indexed.
    while (firstMonitor < texts.size() && !texts[firstMonitor].startsWith(QStringLiteral("Desktop sound: ")))
        ++firstMonitor;
    ASSERT_GT(firstMonitor, 1);
    ASSERT_LT(firstMonitor, texts.size());
    EXPECT_TRUE(texts.contains(QStringLiteral("Desktop sound: Monitor of mic")));
    EXPECT_EQ(texts[firstMonitor - 1], QStringLiteral("-"));
    // Looks at what stands between the default and the separator. With firstMonitor at 2 there is
    // nothing, and the loop does not run.
    for (qsizetype i = 1; i < firstMonitor - 1; ++i)
        EXPECT_FALSE(texts[i].startsWith(QStringLiteral("Desktop sound"))) << texts[i].toStdString();
    for (qsizetype i = firstMonitor; i < texts.size(); ++i)
        EXPECT_TRUE(texts[i].startsWith(QStringLiteral("Desktop sound: Monitor of "))) << texts[i].toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Desktop sound: Monitor of First input")));
    EXPECT_EQ(controller->recButtonView()->toolTip(), QStringLiteral("Record from Monitor of mic"));

    // Open, the menu takes a device plugged in, and lets one unplugged go.
    menu()->popup(window->mapToGlobal(QPoint(10, 10)));
    // popup returns at once, unlike exec, so the test can change the devices while the menu is
    // showing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu()));
    addSink("quon_in_c", "Third & last input");
    // A single "&" in an action's text marks a shortcut letter, so the one in the device's name
    // has to be doubled to be shown.
    EXPECT_TRUE(snd::waitFor([&] { return item(menu(), QStringLiteral("Desktop sound: Monitor of Third && last input")); },
                             3s))
        << itemTexts(menu()).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(menu()->isVisible());
    const QString shot = QDir::currentPath() + QStringLiteral("/input-menu.png");
    menu()->grab().save(shot);
    std::printf("screenshot: %s\n", qPrintable(shot));
    removeSink("quon_in_a");
    EXPECT_TRUE(snd::waitFor([&] { return !item(menu(), QStringLiteral("Desktop sound: Monitor of First input")); }, 3s));
    menu()->hide();
}

TEST_F(RecorderInput, ChosenDeviceIsRecordedFromAndKeptAcrossARestart)
{
    // Two different noises, so that finding one in a take cannot be mistaken for the other.
    const std::vector<float> second = snd::noise(2 * 44100, 21, 0.4f);
    const std::vector<float> mic = snd::noise(2 * 44100, 22, 0.4f);
    snd::TempFile fb, fm;
    fb.write(second);
    fm.write(mic);

    QAction* choice = item(menu(), QStringLiteral("Desktop sound: Monitor of Second input"));
    ASSERT_TRUE(choice);
    choice->trigger();
    // The settings keep the source's name on the server, not the text of the menu.
    EXPECT_EQ(settings().value(QVInputChoice::settingsKey()).toString(), QStringLiteral("quon_in_b.monitor"));
    EXPECT_TRUE(QVInputChoice::settingsKey().startsWith(QStringLiteral("input/")));
    EXPECT_EQ(checkedItem(menu()), QStringLiteral("Desktop sound: Monitor of Second input"));
    EXPECT_EQ(controller->recButtonView()->toolTip(), QStringLiteral("Record from Monitor of Second input"));

    std::vector<float> take = recordWhileFeeding({{"quon_in_b", &fb}, {"mic", &fm}});
    EXPECT_GE(snd::findSignal(take, second), 0) << "the chosen device's signal is not in the take";
    EXPECT_LT(snd::findSignal(take, mic), 0) << "the default device was recorded";

    // A new start (a new window, the choice read again from the settings) keeps it.
    closeWindow();
    restartChoice();
    openWindow();
    EXPECT_EQ(checkedItem(menu()), QStringLiteral("Desktop sound: Monitor of Second input"));
    EXPECT_EQ(controller->recButtonView()->toolTip(), QStringLiteral("Record from Monitor of Second input"));

    // Back to the default.
    item(menu(), QStringLiteral("Default (Monitor of mic)"))->trigger();
    // The default is stored as no key at all, so it stays whatever the server's default is.
    EXPECT_FALSE(settings().contains(QVInputChoice::settingsKey()));
    take = recordWhileFeeding({{"quon_in_b", &fb}, {"mic", &fm}});
    EXPECT_GE(snd::findSignal(take, mic), 0);
    EXPECT_LT(snd::findSignal(take, second), 0);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(RecorderInput, RememberedDeviceThatIsAbsentFallsBackToTheDefaultWithALogLine)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    // The lambda refers to locals of this test, and the lock allows for lines that arrive from
    // another thread.
    setDiagnosticSink([&](const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line);
    });
    closeWindow();
    // Written while no window is open and before the choice is made anew, so the next window
    // starts with a device that does not exist.
    settings().setValue(QVInputChoice::settingsKey(), QStringLiteral("quon_gone.monitor"));
    restartChoice();
    openWindow();
    EXPECT_EQ(checkedItem(menu()), QStringLiteral("Default (Monitor of mic)"));
    EXPECT_EQ(controller->recButtonView()->toolTip(), QStringLiteral("Record from Monitor of mic"));
    {
        std::lock_guard<std::mutex> hold(mutex);
        const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("quon_gone.monitor is not connected") != std::string::npos;
        });
        EXPECT_NE(said, lines.end()) << "no line in the debug console";
    }
    // Still remembered: not dropped from the settings because it is absent now.
    EXPECT_EQ(settings().value(QVInputChoice::settingsKey()).toString(), QStringLiteral("quon_gone.monitor"));
    // Needed here although TearDown does it too: TearDown closes the window first, and a line
    // logged then would reach the locals that are already gone.
    setDiagnosticSink({});
}

TEST_F(RecorderInput, DeviceUnpluggedDuringATakePausesWithOneAlertAndRecordAfterwardsUsesTheDefault)
{
    const std::vector<float> signal = snd::noise(6 * 44100, 31, 0.4f);
    const std::vector<float> mic = snd::noise(2 * 44100, 32, 0.4f);
    snd::TempFile fs, fm;
    fs.write(signal);
    fm.write(mic);
    item(menu(), QStringLiteral("Desktop sound: Monitor of Second input"))->trigger();

    tapR();
    ASSERT_EQ(controller->transportState(), State::Recording);
    snd::Child feeder = snd::feedSink("quon_in_b", fs);
    // Lets the take grow to 44100 frames before the device goes, so there is something to keep;
    // the length check further down relies on it.
    ASSERT_TRUE(snd::waitFor([&] { return controller->buffer()->bufferSizeInFrames() >= 44100; }, 5s));
    removeSink("quon_in_b");
    // Nobody presses R here: the take has to end by itself when its source vanishes.
    ASSERT_TRUE(snd::waitFor([&] { return controller->transportState() == State::Stopped; }, 8s)) << "still recording";
    feeder.stop();
    snd::waitFor([] { return false; }, 500ms);  // a second alert would have come by now
    // Fatal when it fails, because the next line reads the first alert.
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].message, "The input device “Monitor of Second input” is gone.");
    EXPECT_FALSE(controller->recButtonView()->isOn());
    // Everything recorded until then is kept.
    const std::vector<float> kept = snd::readAll(*controller->buffer());
    const long at = snd::findSignal(kept, signal);
    ASSERT_GE(at, 0);
    // Every frame from the start of the signal to the end of the take must match. With 60000
    // frames kept and the signal found at 2000, that is 58000, so neither a gap nor trailing
    // silence would pass.
    EXPECT_EQ(snd::matchingFrames(kept, static_cast<size_t>(at), signal), kept.size() / 2 - static_cast<size_t>(at));
    EXPECT_GE(kept.size() / 2, 44100u);
    EXPECT_EQ(checkedItem(menu()), QStringLiteral("Default (Monitor of mic)"));
    EXPECT_EQ(controller->recButtonView()->toolTip(), QStringLiteral("Record from Monitor of mic"));

    // R now records from the default.
    const std::vector<float> take = recordWhileFeeding({{"mic", &fm}});
    EXPECT_GE(snd::findSignal(take, mic), 0) << "the next take is not from the default device";
    // The new take was added to the buffer and did not replace what was kept.
    EXPECT_EQ(controller->buffer()->bufferSizeInFrames() >= kept.size() / 2, true);
    EXPECT_EQ(alerts.count(), 1u);
}

}  // namespace
