/*
 * Drives a QVHoverButton with synthetic events and checks both its state and the pixels it draws.
 * The helpers hand enter, move and leave events straight to the button with sendEvent(), so each
 * has taken effect when the helper returns. Presses and clicks go through QTest, and the action
 * ends in ToggleTarget, which counts it. Each picture is a single colour, so one pixel tells which
 * of them is showing.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "ViewTestSupport.h"
#include "views/QVHoverButton.h"

namespace {

class HoverButtonTest : public ::testing::Test {
protected:
    // A QWidget can't be constructed before the QApplication exists, so this has to run ahead of
    // each test body.
    void SetUp() override { ensureApplication(); }
};

// The button gets its action by name, so the receiver needs its slot in the meta-object: hence
// Q_OBJECT here and the .moc include at the end of the file.
class ToggleTarget : public QObject {
    Q_OBJECT
public:
    int calls = 0;
public slots:
    void toggleFFT(QObject*) { ++calls; }
};

// No mouse button is held in this event, so it is a hover and not a drag.
void move(QWidget& w, QPointF pos) {
    QMouseEvent event(QEvent::MouseMove, pos, w.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

void enter(QWidget& w, QPointF pos) {
    QEnterEvent event(pos, pos, w.mapToGlobal(pos));
    QApplication::sendEvent(&w, &event);
}

void leave(QWidget& w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&w, &event);
}

QImage solid(const QColor& color) {
    QImage image(20, 14, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST_F(HoverButtonTest, TrackingAreaKeepsTheSizeTheButtonWasShownWith) {
    QWidget window;
    window.resize(200, 100);
    QVHoverButton button(&window);
    button.setGeometry(0, 0, 40, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(button.trackingArea(), QRectF(0, 0, 40, 30));

    button.resize(80, 60);  // enlarged: the area stays the lower-left 40 x 30
    struct Step {
        QPointF pos;  // widget coordinates
        bool hovering;
    };
    // Widget y runs down from the top, the area's y runs up from the bottom. At a height of 60 the
    // kept area covers widget y 30 to 60: (39, 31) is 29 above the bottom and inside, (39, 29) is
    // 31 above it and outside.
    const std::vector<Step> steps = {
        {{20, 50}, true},   // 10 points above the bottom: inside the old area
        {{60, 50}, false},  // right of it
        {{39, 31}, true},   {{39, 29}, false},  // above its top edge
        {{20, 45}, true},
    };
    for (const Step& s : steps) {
        move(button, s.pos);
        EXPECT_EQ(button.isHovering(), s.hovering) << s.pos.x() << "," << s.pos.y();
    }
    leave(button);
    EXPECT_FALSE(button.isHovering());
    // Inside the enlarged button but outside the kept area: entering the widget alone doesn't make
    // it hover.
    enter(button, QPointF(70, 10));
    EXPECT_FALSE(button.isHovering());
}

TEST_F(HoverButtonTest, LeavingWhileDisabledKeepsTheHoverPicture) {
    QWidget window;
    window.resize(100, 60);
    QVHoverButton button(&window);
    button.setGeometry(10, 10, 40, 30);
    button.setOffImage(solid(Qt::red));
    button.setHoverImage(solid(Qt::green));
    button.setOnImage(solid(Qt::blue));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto shown = [&] { return pixelAt(renderView(button, Qt::white), 20, 15); };

    EXPECT_EQ(shown(), QColor(Qt::red));
    enter(button, QPointF(20, 15));
    EXPECT_TRUE(button.isHovering());
    EXPECT_EQ(shown(), QColor(Qt::green));
    // The order matters: the button is disabled first, so the leave event finds it disabled and
    // the hover state stays. Enabling it again doesn't clear the state either; that takes a leave
    // event while enabled.
    button.setEnabled(false);
    leave(button);
    EXPECT_TRUE(button.isHovering());
    EXPECT_EQ(shown(), QColor(Qt::green));  // a disabled button keeps full strength
    button.setEnabled(true);
    EXPECT_TRUE(button.isHovering());
    enter(button, QPointF(20, 15));
    leave(button);
    EXPECT_FALSE(button.isHovering());
    EXPECT_EQ(shown(), QColor(Qt::red));
    // On wins over hover.
    button.setIsOn(true);
    enter(button, QPointF(20, 15));
    EXPECT_EQ(shown(), QColor(Qt::blue));
}

TEST_F(HoverButtonTest, ClicksToggleASwitchAndAlwaysSendTheAction) {
    for (bool isSwitch : {true, false}) {
        QWidget window;
        window.resize(100, 60);
        QVHoverButton button(&window);
        button.setGeometry(10, 10, 40, 30);
        ToggleTarget target;
        button.setTarget(&target);
        button.setAction("toggleFFT");
        button.setIsSwitch(isSwitch);
        // Both pictures have the same colour, so the pressed pixel doesn't depend on whether the
        // button is on.
        button.setOffImage(solid(QColor(200, 100, 50)));
        button.setOnImage(solid(QColor(200, 100, 50)));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(QVHoverButton(nullptr).isSwitch());  // a switch by default

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_TRUE(button.isHighlighted());
        // Pressed: the picture multiplies with what lies beneath.
        const QColor pressed = pixelAt(renderView(button, QColor(128, 128, 128)), 20, 15);
        // Multiplied by 128/255, (200, 100, 50) gives about (100, 50, 25).
        EXPECT_TRUE(sameColor(pressed, QColor(100, 50, 25), 2)) << pressed.name().toStdString();
        // x = 90 is beyond the 40-point width with the mouse button still down: the highlight
        // goes, and the release out there neither switches nor sends.
        QTest::mouseMove(&button, QPoint(90, 15));
        EXPECT_FALSE(button.isHighlighted());
        EXPECT_FALSE(button.isOn());
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(90, 15));
        EXPECT_EQ(target.calls, 0);

        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_EQ(target.calls, 1);
        // A switch is on after one click; the other kind sends its action and stays off.
        EXPECT_EQ(button.isOn(), isSwitch);
        EXPECT_FALSE(button.isHighlighted());

        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_EQ(target.calls, 1);
    }
}

}  // namespace

#include "HoverButtonTest.moc"
