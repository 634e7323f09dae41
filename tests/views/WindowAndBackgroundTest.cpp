/*
 * Checks that the recorder window turns key events into delegate calls and asks the delegate
 * before closing, and that three background widgets paint the expected greys and transparency. Key
 * events are fed in at the window-system level, so they pass shortcut matching and focus handling
 * as real ones do, and the recorded calls are compared in order. The painting tests read single
 * pixels of rendered images, with y counted from the bottom.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include "ViewTestSupport.h"
#include "views/QVBackgroundBox.h"
#include "views/QVOverlayView.h"
#include "views/QVRecorderWindow.h"
#include "views/QVTransportBackgroundView.h"

namespace {

class WindowAndBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Presses and releases share one list so that their order can be compared as well as their number.
// allowClose is the answer given to the window, and willClose counts the closes that went ahead.
struct KeyRecorder : QVRecorderWindowDelegate {
    std::vector<std::pair<char, int>> keys;  // 'd' or 'u', key code
    bool allowClose = true;
    int willClose = 0;
    void windowDidReceiveKeyDown(QVRecorderWindow*, int16_t code) override { keys.push_back({'d', code}); }
    void windowDidReceiveKeyUp(QVRecorderWindow*, int16_t code) override { keys.push_back({'u', code}); }
    bool windowShouldClose(QVRecorderWindow*) override { return allowClose; }
    void windowWillClose(QVRecorderWindow*) override { ++willClose; }
};

// Return and Enter share code 36, so a delegate cannot tell them apart. Keys without a code of
// their own give -1.
TEST_F(WindowAndBackgroundTest, KeyCodesOfTheTransportKeys) {
    const std::vector<std::pair<int, int>> cases = {
        {Qt::Key_R, 15},      {Qt::Key_Return, 36}, {Qt::Key_Enter, 36},
        {Qt::Key_Space, 49},  {Qt::Key_A, -1},      {Qt::Key_Escape, -1},
        {Qt::Key_Tab, -1},    {Qt::Key_F1, -1},
    };
    for (auto [key, code] : cases)
        EXPECT_EQ(QVRecorderWindow::keyCodeForKey(key), code) << key;
}

TEST_F(WindowAndBackgroundTest, EveryKeyPressAndReleaseReachesTheDelegateAndNoWidget) {
    QVRecorderWindow window;
    KeyRecorder delegate;
    window.setDelegate(&delegate);
    window.resize(300, 200);
    // A focused text field would take the keys if the window let them through.
    auto* field = new QLineEdit(&window);
    // The window takes ownership of the field, so the test does not delete it.
    window.setCentralWidget(field);
    auto* saveAction = window.menuBar()->addMenu("File")->addAction("Save");
    saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    int saves = 0;
    QObject::connect(saveAction, &QAction::triggered, [&] { ++saves; });
    window.show();
    window.activateWindow();
    // Shortcuts and keyboard focus need an active window; without one the later checks on the
    // field would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // The native handle is there only once the window has been created by show().
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);

    struct Event {
        QEvent::Type type;
        int key;
        const char* text;
        bool autoRepeat;
    };
    const std::vector<Event> events = {
        // A held R as X11 repeats it: the auto-repeat releases are dropped.
        {QEvent::KeyPress, Qt::Key_R, "r", false},   {QEvent::KeyRelease, Qt::Key_R, "r", true},
        {QEvent::KeyPress, Qt::Key_R, "r", true},    {QEvent::KeyRelease, Qt::Key_R, "r", true},
        {QEvent::KeyPress, Qt::Key_R, "r", true},    {QEvent::KeyRelease, Qt::Key_R, "r", false},
        {QEvent::KeyPress, Qt::Key_Return, "\r", false}, {QEvent::KeyRelease, Qt::Key_Return, "\r", false},
        {QEvent::KeyPress, Qt::Key_Enter, "\r", false},  {QEvent::KeyPress, Qt::Key_Space, " ", false},
        {QEvent::KeyRelease, Qt::Key_Space, " ", false}, {QEvent::KeyPress, Qt::Key_A, "a", false},
        {QEvent::KeyPress, Qt::Key_Tab, "\t", false},
    };
    // 13 events give 11 entries because the two auto-repeat releases of R are dropped, while its
    // auto-repeat presses are kept: down, down, down, up. A and Tab arrive as -1 and are not
    // filtered out.
    const std::vector<std::pair<char, int>> expected = {
        {'d', 15}, {'d', 15}, {'d', 15}, {'u', 15}, {'d', 36}, {'u', 36},
        {'d', 36}, {'d', 49}, {'u', 49}, {'d', -1}, {'d', -1},
    };
    // The call delivers the event before it returns, so the list is complete after the loop.
    for (const Event& e : events)
        qt_handleKeyEvent(handle, e.type, e.key, Qt::NoModifier, QString::fromLatin1(e.text), e.autoRepeat);
    EXPECT_EQ(delegate.keys, expected);
    EXPECT_TRUE(field->text().isEmpty());
    // Qt would normally use Tab to move the focus, so this shows that the window takes the key
    // before that happens.
    EXPECT_EQ(QApplication::focusWidget(), field);  // Tab moved no focus

    // Menu shortcuts are matched first and still work.
    delegate.keys.clear();
    qt_handleKeyEvent(handle, QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QString(), false);
    EXPECT_EQ(saves, 1);

    // Events sent straight to the window take the same way.
    delegate.keys.clear();
    // The last argument marks the press as auto-repeat. It is still reported, since repeats are
    // dropped for releases alone.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(&window, &press);
    EXPECT_EQ(delegate.keys, (std::vector<std::pair<char, int>>{{'d', 49}}));

    // Without a delegate keys are dropped.
    window.setDelegate(nullptr);
    qt_handleKeyEvent(handle, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a", false);
    EXPECT_TRUE(field->text().isEmpty());

    // The delegate decides whether the window closes.
    window.setDelegate(&delegate);
    delegate.allowClose = false;
    // A refusal makes close() return false, and windowWillClose must not be called for it; the
    // count rises only on the close that succeeds.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(delegate.willClose, 0);
    delegate.allowClose = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(delegate.willClose, 1);
}

// Reading red is enough because a grey has equal channels.
int grey(const QImage& image, int x, int y) { return pixelAt(image, x, y).red(); }

// The bar is 40 points high, so row 39 is the topmost. 0.83 * 255 is about 212 and 0.9 * 255 about
// 229.
TEST_F(WindowAndBackgroundTest, TransportBarAndBackgroundBox) {
    QVTransportBackgroundView bar;
    bar.resize(400, 40);
    QImage image = renderView(bar);
    EXPECT_NEAR(grey(image, 200, 0), 212, 1);   // 0.83 along the bottom
    EXPECT_NEAR(grey(image, 200, 38), 229, 1);  // towards 0.9 at the top
    EXPECT_EQ(grey(image, 200, 39), 255);       // the white line from y = 39 to 40
    EXPECT_EQ(pixelAt(image, 200, 0).alpha(), 255);

    bar.setRenderBottomShadow(true);
    image = renderView(bar);
    EXPECT_EQ(grey(image, 200, 0), 77);                 // grey 0.3 from y = 0 to 1.3
    // The shadow ends at 1.3 and so covers three tenths of row 1: (77 * 3 + 212 * 7) / 10 is 171
    // in integer arithmetic. The tolerance of 3 allows for rounding in the blending.
    EXPECT_NEAR(grey(image, 200, 1), (77 * 3 + 212 * 7) / 10, 3);  // covers 0.3 of row 1
    EXPECT_NEAR(grey(image, 200, 2), 212, 1);

    bar.setRenderBottomShadow(false);
    image = renderView(bar);
    EXPECT_NEAR(grey(image, 200, 0), 212, 1);

    QVBackgroundBox box;
    box.resize(400, 40);
    const QImage boxImage = renderView(box);
    // The comparison relies on the bar having the same size and its shadow switched off again just
    // above.
    EXPECT_EQ(boxImage, renderView(bar));
    // With this attribute Qt does not erase the background first, so the box has to paint its
    // whole area itself.
    EXPECT_TRUE(box.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST_F(WindowAndBackgroundTest, OverlayIsAFaintRoundedPanel) {
    // The expected radius is half the shorter side, but at most 6: 8 gives 4, 40 would give 20 and
    // is held at 6, 12 gives exactly 6, and 6 gives 3.
    const std::vector<std::pair<QSize, double>> cases = {
        {{10, 8}, 4}, {{40, 40}, 6}, {{100, 12}, 6}, {{6, 30}, 3}};
    for (auto [size, radius] : cases) {
        QVOverlayView overlay;
        overlay.resize(size);
        EXPECT_EQ(overlay.cornerRadius(), radius);
        const QImage image = renderView(overlay);
        // An alpha of 0.1 is about 26 of 255. The corner pixel has to stay below 8, under a third
        // of that, which a square corner would not.
        EXPECT_NEAR(pixelAt(image, size.width() / 2, size.height() / 2).alphaF(), 0.1, 0.01);
        EXPECT_EQ(pixelAt(image, size.width() / 2, size.height() / 2).red(), 255);
        EXPECT_LT(pixelAt(image, 0, 0).alpha(), 8);  // the rounded corner
    }
}

}  // namespace
