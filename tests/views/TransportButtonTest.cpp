/*
 * Checks the transport buttons in two ways: by mouse events sent to a button in a shown window,
 * and by offscreen renderings compared pixel by pixel. The mouse test follows the highlight, the
 * on state and the action call through press, drag and release. The rendering tests set size,
 * state and pictures first, then draw, and sample the images in bottom-up coordinates through
 * pixelAt. Where the look of a bezel matters, the reference is another rendering in the same
 * state, not stored colours.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "ViewTestSupport.h"
#include "views/QVImageNamed.h"
#include "views/QVLeftTransportButtonCell.h"
#include "views/QVRightTransportButtonCell.h"
#include "views/QVRoundedTransportButton.h"
#include "views/QVTransportButtonCell.h"

namespace {

class TransportButtonTest : public ::testing::Test {
protected:
    // Widgets can't be constructed without an application object, so it has to exist before each
    // test body runs.
    void SetUp() override { ensureApplication(); }
};

// The target of the buttons' actions.
class ActionTarget : public QObject {
    Q_OBJECT
public:
    int calls = 0;
    QObject* sender = nullptr;
    // The button's state as read inside the action call, kept apart from the state after the
    // release so that the order of the two can be checked.
    bool isOnSeen = false;
public slots:
    // Reached by the name the test passes to setAction. The cast holds because the tests set this
    // target on QVTransportButton objects alone.
    void recButton(QObject* from) {
        ++calls;
        sender = from;
        isOnSeen = static_cast<QVTransportButton*>(from)->isOn();
    }
};

QImage solid(QSize size, const QColor& color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Each case presses at the button's centre, moves through its drags and releases, with state
// checked after every stage. Leaving the button while dragging takes back both the highlight and a
// switch's new state; coming back restores them. The action fires on a release inside an enabled
// button.
TEST_F(TransportButtonTest, MouseTrackingOfSwitchesAndPushButtons) {
    struct Case {
        const char* what;
        bool isSwitch;
        bool enabled;
        std::vector<QPoint> drags;  // left button held
        // In the button's own coordinates, like the drags: with a size of 40 by 30, x = 39 is the
        // last column inside and x = 40 is already outside, while y = 0 is still inside.
        QPoint release;
        bool onWhilePressed;
        bool highlightedAfterDrags;
        bool onAfterDrags;
        int actions;
        bool onAfterRelease;
    };
    // A release outside with no move before it differs from a drag out. Releasing at (40, 15)
    // straight after the press calls no action, yet the switch stays on, because no drag event
    // came to turn it back. With a move to (60, 15) first, it ends off.
    const std::vector<Case> cases = {
        {"switch, click", true, true, {}, {20, 15}, true, true, true, 1, true},
        {"switch, drag out, release outside", true, true, {{60, 15}}, {60, 15}, true, false, false, 0, false},
        {"switch, drag out and back", true, true, {{60, 15}, {10, 10}}, {10, 10}, true, true, true, 1, true},
        {"switch, release on the right edge", true, true, {}, {40, 15}, true, true, true, 0, true},
        {"switch, release on the top row", true, true, {}, {20, 0}, true, true, true, 1, true},
        {"switch, release below", true, true, {}, {20, 30}, true, true, true, 0, true},
        {"push button, click", false, true, {}, {20, 15}, false, true, false, 1, false},
        {"push button, release outside", false, true, {{-5, 15}}, {-5, 15}, false, false, false, 0, false},
        {"disabled switch", true, false, {{30, 15}}, {20, 15}, false, false, false, 0, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(100, 60);
        QVTransportButton button(&window);
        button.setGeometry(10, 10, 40, 30);
        ActionTarget target;
        button.setTarget(&target);
        button.setAction("recButton");
        button.setIsSwitch(c.isSwitch);
        button.setEnabled(c.enabled);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 15));
        EXPECT_EQ(button.isOn(), c.onWhilePressed) << c.what;
        EXPECT_EQ(button.isHighlighted(), c.enabled) << c.what;
        for (const QPoint& p : c.drags)
            QTest::mouseMove(&button, p);
        EXPECT_EQ(button.isHighlighted(), c.highlightedAfterDrags && c.enabled) << c.what;
        EXPECT_EQ(button.isOn(), c.onAfterDrags && c.isSwitch) << c.what;
        QTest::mouseRelease(&button, Qt::LeftButton, {}, c.release);
        EXPECT_FALSE(button.isHighlighted()) << c.what;
        EXPECT_EQ(target.calls, c.actions) << c.what;
        EXPECT_EQ(button.isOn(), c.onAfterRelease) << c.what;
        // Without a call the target still holds its initial values, so they are compared just for
        // the cases that expect an action.
        if (c.actions > 0) {
            EXPECT_EQ(target.sender, &button);
            EXPECT_EQ(target.isOnSeen, c.onAfterRelease);  // the action sees the new state
        }
    }
}

// The margin left over is halved, and a half point goes right in x but down in y. For a 17 by 16
// picture, width 40 gives (40 - 17) / 2 = 11.5, so 12, and height 31 gives (31 - 16) / 2 = 7.5, so
// 7.
TEST_F(TransportButtonTest, PicturesAreCentredOnWholePoints) {
    struct Case {
        QSize button;
        QSize picture;
        QPointF origin;  // lower-left, bottom-up
    };
    const std::vector<Case> cases = {
        {{40, 30}, {17, 16}, {12, 7}}, {{40, 31}, {17, 16}, {12, 7}},
        {{41, 30}, {17, 16}, {12, 7}}, {{40, 30}, {18, 18}, {11, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVTransportButton::pictureOrigin(c.button, c.picture), c.origin);
        QVTransportButton button;
        button.resize(c.button);
        button.setOffImage(solid(c.picture, Qt::blue));
        const QImage image = renderView(button, Qt::gray);
        // Start values outside any rendering here: if no blue pixel is found they remain, and the
        // four comparisons fail.
        int left = 1000, right = -1, bottom = 1000, top = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (pixelAt(image, x, y) == QColor(Qt::blue)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    bottom = std::min(bottom, y);
                    top = std::max(top, y);
                }
        EXPECT_EQ(left, int(c.origin.x()));
        EXPECT_EQ(right, int(c.origin.x()) + c.picture.width() - 1);
        EXPECT_EQ(bottom, int(c.origin.y()));
        EXPECT_EQ(top, int(c.origin.y()) + c.picture.height() - 1);
    }
}

// The bare button supplies the bezel pixel b, and the expected colour is computed from it. At
// alpha 0.4, a bezel red of 200 under the picture's 40 gives 40 * 0.4 + 200 * 0.6 = 136;
// multiplied, it gives 200 * 40 / 255 = 31. The disabled strength replaces alpha instead of
// scaling it: 0.5 is expected at alpha 0.4 too, not 0.2.
TEST_F(TransportButtonTest, PictureStrengthAndCompositingFollowTheState) {
    const QColor picture(40, 80, 200);
    struct Case {
        const char* what;
        bool on, highlighted, enabled;
        double alpha;
        // expected from the bezel pixel b: fraction of the picture over it, or multiply
        double fraction;
        bool multiply;
    };
    const std::vector<Case> cases = {
        {"off", false, false, true, 1.0, 1.0, false},
        {"off, pressed", false, true, true, 1.0, 1.0, false},
        {"on", true, false, true, 1.0, 1.0, false},
        {"on at alpha 0.4", true, false, true, 0.4, 0.4, false},
        {"disabled", false, false, false, 1.0, 0.5, false},
        {"disabled and on", true, false, false, 0.4, 0.5, false},
        {"on, pressed: multiply", true, true, true, 1.0, 1.0, true},
    };
    for (const Case& c : cases) {
        QVTransportButton bare;
        bare.resize(40, 30);
        QVTransportButton button;
        button.resize(40, 30);
        // Both states get the same picture, so a difference in the result comes from strength or
        // compositing, not from which picture was chosen.
        button.setOnImage(solid({17, 16}, picture));
        button.setOffImage(solid({17, 16}, picture));
        for (QVTransportButton* b : {&bare, &button}) {
            b->setIsOn(c.on);
            b->setIsHighlighted(c.highlighted);
            b->setEnabled(c.enabled);
            b->setAlpha(c.alpha);
        }
        const QImage bezel = renderView(bare, Qt::white);
        const QImage image = renderView(button, Qt::white);
        // The picture's origin is (12, 7), so it covers x 12 to 28 and y 7 to 22. These three
        // points lie inside it, near two opposite corners and at the middle.
        for (const QPoint p : {QPoint(14, 9), QPoint(20, 15), QPoint(27, 21)}) {
            const QColor b = pixelAt(bezel, p.x(), p.y());
            const QColor got = pixelAt(image, p.x(), p.y());
            QColor expected;
            if (c.multiply)
                expected = QColor(b.red() * picture.red() / 255, b.green() * picture.green() / 255,
                                  b.blue() * picture.blue() / 255);
            else
                expected = QColor(int(std::lround(picture.red() * c.fraction + b.red() * (1 - c.fraction))),
                                  int(std::lround(picture.green() * c.fraction + b.green() * (1 - c.fraction))),
                                  int(std::lround(picture.blue() * c.fraction + b.blue() * (1 - c.fraction))));
            // The tolerance of 3 per channel absorbs rounding in the painter's blending and in the
            // integer division above.
            EXPECT_TRUE(sameColor(got, expected, 3))
                << c.what << " at " << p.x() << "," << p.y() << ": " << got.name().toStdString()
                << " expected " << expected.name().toStdString();
        }
        // Outside the picture only the bezel, which neither isOn nor enabled changes.
        EXPECT_EQ(pixelAt(image, 4, 15), pixelAt(bezel, 4, 15));
    }
}

TEST_F(TransportButtonTest, BezelsDependOnlyOnHighlightAndType) {
    auto render = [](QVTransportButton& b, bool highlighted) {
        b.resize(44, 30);
        b.setIsHighlighted(highlighted);
        return renderView(b, Qt::white);
    };
    QVTransportButton plain;
    const QImage normal = render(plain, false);
    const QImage pressed = render(plain, true);
    EXPECT_NE(normal, pressed);
    // The pressed bezel is darker near the top.
    EXPECT_LT(pixelAt(pressed, 22, 26).lightness(), pixelAt(normal, 22, 26).lightness());
    // With no picture set, neither being on nor being disabled may leave a trace in the rendering.
    plain.setIsOn(true);
    plain.setEnabled(false);
    EXPECT_EQ(render(plain, false), normal);

    QVRoundedTransportButton left, right, other;
    left.setType(1);
    right.setType(0);
    other.setType(2);
    for (bool highlighted : {false, true}) {
        const QImage l = render(left, highlighted);
        const QImage r = render(right, highlighted);
        EXPECT_EQ(render(other, highlighted), r);  // any type but 1 is the right-type pill
        EXPECT_NE(l, r);
        // The two pills mirror each other.
        const QImage mirrored = l.mirrored(true, false);
        int worst = 0;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                // Both images are read in the same top-down order, so no flip through pixelAt is
                // needed.
                const QColor a = mirrored.pixelColor(x, y), b = r.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.alpha() - b.alpha())});
            }
        EXPECT_LE(worst, 6);  // antialiasing is not exactly symmetric
        // The disc end is round: the outer corner stays clear, the rectangle end's corner not.
        EXPECT_EQ(pixelAt(l, 1, 27), QColor(Qt::white));
        EXPECT_NE(pixelAt(l, 42, 26), QColor(Qt::white));
    }
}

// The null check can't be left to the width limit, since a null image has width 0 and would pass
// it.
TEST_F(TransportButtonTest, ApplicationPicturesLoadByName) {
    for (const char* name : {"rec_on.png", "rec_off.png", "play_on.png", "play_off.png", "prev.png",
                             "next.png", "stop.png", "pause.png", "spectrum_off.png",
                             "spectrum_on.png", "spectrum_hover.png"}) {
        const QImage image = QVImageNamed(QString::fromLatin1(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_LE(image.width(), 32) << name;
    }
    EXPECT_EQ(QVImageNamed("vumeter.png").width(), 220);
    EXPECT_TRUE(QVImageNamed("missing.png").isNull());
    QVTransportButton button;
    button.setOnImage(QStringLiteral("rec_on.png"));
    // A name that can't be found leaves the button with a null picture.
    button.setOffImage(QStringLiteral("missing.png"));
    EXPECT_FALSE(button.onImage().isNull());
    EXPECT_TRUE(button.offImage().isNull());
}

// The cells are push buttons that show the pressed look through setDown, whereas the transport
// buttons use setIsHighlighted; each pair must match exactly in both states. The right button
// keeps the type it is constructed with, so this also ties that default to the right cell's look.
TEST_F(TransportButtonTest, CellsDrawTheBezelsAndPressedLookWhileDown) {
    QVTransportButtonCell cell;
    QVLeftTransportButtonCell leftCell;
    QVRightTransportButtonCell rightCell;
    QVTransportButton button;
    QVRoundedTransportButton left, right;
    left.setType(1);
    const std::vector<std::pair<QPushButton*, QVTransportButton*>> pairs = {
        {&cell, &button}, {&leftCell, &left}, {&rightCell, &right}};
    for (auto [c, b] : pairs) {
        c->resize(44, 30);
        b->resize(44, 30);
        for (bool down : {false, true}) {
            c->setDown(down);
            b->setIsHighlighted(down);
            EXPECT_EQ(renderView(*c, Qt::white), renderView(*b, Qt::white));
        }
    }
}

}  // namespace

#include "TransportButtonTest.moc"
