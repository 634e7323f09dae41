/*
 * Renders the waveform view into images and checks single pixels, the reuse of its cached picture,
 * and the mouse input it hands to its delegate. Two signals carry most checks: pixels show what
 * was painted, and the cache key of view.image() shows whether the picture was rendered anew or
 * reused. Summary, size, gap marks and redraw flag are changed between calls to renderView, so the
 * steps inside a test build on one another. pixelAt counts y from the bottom, while
 * QImage::pixelColor and widget rectangles count it from the top, so coordinates cannot be moved
 * between them unchanged.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>

#include <set>

#include "ViewTestSupport.h"
#include "views/QVWaveFormView.h"

namespace {

const QColor kGrid = QColor::fromRgbF(0.145f, 0.32f, 0.356f);
const QColor kWave = QColor::fromRgbF(0.16f, 0.435f, 0.49f);

class WaveFormViewTest : public ::testing::Test {
protected:
    // A QWidget cannot be created before the application object exists, so this has to run ahead
    // of the test body.
    void SetUp() override { ensureApplication(); }
};

// The 3 leaves room for rounding. The grid's green is about 82 (0.32 * 255), which is above the 70
// that hasWave asks for, so hasWave needs this function to rule grid pixels out.
bool isGrid(const QColor& c) { return sameColor(c, kGrid, 3); }

// Towards the waveform colour from the dark background: the green channel rises.
bool hasWave(const QColor& c) { return c.green() > 70 && !isGrid(c); }

// No summary and a summary without elements must give the same picture, so both go through the
// same checks. Column 10 lies between the vertical lines at 0 and 24, and row 5 lies below the
// lowest horizontal line at 12, so neither scan runs along a line.
TEST_F(WaveFormViewTest, EmptyViewShowsGradientAndGridWithLinesOnPixelCentres) {
    for (bool withEmptySummary : {false, true}) {
        QVWaveFormView view;
        view.resize(120, 100);
        if (withEmptySummary)
            view.setWaveForm(std::make_shared<TestSummary>());
        const QImage image = renderView(view);
        // Horizontal lines at 12.5, 36.5, 60.5, 84.5: exactly the pixel rows 12, 36, 60, 84.
        const std::set<int> rows = {12, 36, 60, 84};
        for (int y = 0; y < 100; ++y)
            EXPECT_EQ(isGrid(pixelAt(image, 10, y)), rows.count(y) == 1) << "row " << y;
        // Vertical lines at 0.5, 24.5, ...: the pixel columns 0, 24, 48, 72, 96.
        for (int x = 0; x < 120; ++x)
            EXPECT_EQ(isGrid(pixelAt(image, x, 5)), x % 24 == 0) << "column " << x;
        // The gradient: 36, 54, 71 at the bottom, 35, 37, 62 at the top.
        EXPECT_TRUE(sameColor(pixelAt(image, 5, 0), QColor(36, 54, 71), 2));
        EXPECT_TRUE(sameColor(pixelAt(image, 5, 99), QColor(35, 37, 62), 2));
        EXPECT_FALSE(view.image().isNull());
        EXPECT_EQ(view.image().size(), QSize(120, 100));
    }
}

// 26 renderings go past one full grid period of 24 points: the offset runs from 1 to 23, is 0 at
// the 24th rendering, then 1 and 2.
TEST_F(WaveFormViewTest, ScrollBackMovesVerticalLinesOnePointPerRenderingAndWraps) {
    QVWaveFormView view;
    view.resize(60, 48);
    view.setScrollBack(true);
    for (int rendering = 1; rendering <= 26; ++rendering) {
        // Without the flag the second and later rounds would reuse the cached picture and the grid
        // would not move.
        view.setShouldRedrawWaveform(true);
        const QImage image = renderView(view);
        const int expected = rendering % 24;
        EXPECT_EQ(view.bgScrollX(), expected);
        EXPECT_TRUE(isGrid(pixelAt(image, expected, 5))) << rendering;
        // The column one to the left, where the line stood before this step. Adding 23 instead of
        // subtracting 1 keeps it in range: offset 0 gives column 23.
        EXPECT_FALSE(isGrid(pixelAt(image, (expected + 23) % 24, 5))) << rendering;
        EXPECT_TRUE(isGrid(pixelAt(image, 30, 12)));  // horizontal lines stay
    }
    // A copy without rendering does not step; clearing scrollBack leaves the grid where it is.
    renderView(view);
    EXPECT_EQ(view.bgScrollX(), 2);
    view.setScrollBack(false);
    // This call does render, so an offset that is still 2 shows that the step depends on
    // scrollBack and not on rendering alone.
    view.setShouldRedrawWaveform(true);
    renderView(view);
    EXPECT_EQ(view.bgScrollX(), 2);
}

TEST_F(WaveFormViewTest, RendersOnlyWhenCountSizeOrForcedRedrawSaySo) {
    // Four elements in 100 points: their strokes stand at x = 25, 50, 75, 100.
    auto summary = std::make_shared<TestSummary>(std::vector<float>{0, 1.0f, 0, 0});
    QVWaveFormView view;
    view.resize(100, 100);
    view.setWaveForm(summary);
    // Column 49 is the left half of a stroke centred at x = 50. Calling this also makes the view
    // render if it has reason to, so the cache key has to be read afterwards.
    const auto waveAt50 = [&] {
        const QImage image = renderView(view);
        return hasWave(pixelAt(image, 49, 85));
    };
    EXPECT_TRUE(waveAt50());
    // Qt changes the cache key when an image is altered or replaced, so an equal key means the
    // picture was left alone.
    qint64 key = view.image().cacheKey();

    // A step names a change, whether it must produce a new picture, and whether a stroke must then
    // show at x = 50. The two answers are separate because a new picture may well have no stroke
    // there.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool rendersAnew;
        bool waveAt50;
    };
    // The steps are cumulative and their order matters. With {0, 1.0} the strokes stand at 50 and
    // 100, so x = 50 is empty although the view rendered. {1.0, 0} would fill it, but the count is
    // unchanged and the old picture stays. At width 101 that stroke moves to 50.5 and fills column
    // 50, leaving the tested column 49 empty.
    const std::vector<Step> steps = {
        {"same count, new values: cached picture", [&] { summary->setElements({0, 0, 0, 0}); },
         false, true},
        {"forced redraw shows the new values", [&] { view.setShouldRedrawWaveform(true); }, true,
         false},
        {"nothing changed", [] {}, false, false},
        {"another count", [&] { summary->setElements({0, 1.0f}); }, true, false},
        {"same count again", [&] { summary->setElements({1.0f, 0}); }, false, false},
        {"a new width", [&] { view.resize(101, 100); }, true, false},
        {"a new height", [&] { view.resize(101, 99); }, true, false},
        {"rebuilding: previous picture stays",
         [&] { view.setShouldRedrawWaveform(true); summary->setElements({0, 1.0f, 0, 0});
               // The redraw flag and the changed count would each cause a rendering; the
               // regenerating state has to win over both. The next step lifts that block, and the
               // four elements set here then put a stroke at x = 50.
               summary->setRegenerating(true); }, false, false},
        {"rebuilding with the override: renders",
         [&] { view.setOverrideRegenerationCheck(true); view.resize(100, 100); }, true, true},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(waveAt50(), step.waveAt50) << step.what;
        EXPECT_EQ(view.image().cacheKey() != key, step.rendersAnew) << step.what;
        // The next step is compared with this picture, not with the first one.
        key = view.image().cacheKey();
    }
}

// With no earlier picture to fall back on, the view has to leave the target untouched. The magenta
// fill makes painting of any kind visible, since neither gradient nor grid has that colour.
TEST_F(WaveFormViewTest, RebuildingSummaryBeforeAnyPictureDrawsNothing) {
    auto summary = std::make_shared<TestSummary>(std::vector<float>{0.5f});
    summary->setRegenerating(true);
    QVWaveFormView view;
    view.resize(50, 40);
    view.setWaveForm(summary);
    const QImage image = renderView(view, Qt::magenta);
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(image.pixelColor(25, 20), QColor(Qt::magenta));
}

TEST_F(WaveFormViewTest, ElementOfOnePointTwoFiveTouchesBothEdgesAndOneDoesNot) {
    for (const float value : {1.25f, 1.0f}) {
        auto summary = std::make_shared<TestSummary>(std::vector<float>{0, value, 0, 0});
        QVWaveFormView view;
        view.resize(100, 100);
        view.setWaveForm(summary);
        const QImage image = renderView(view);
        // 1.25 is exact in binary floating point, so comparing with == is reliable here.
        const bool touches = value == 1.25f;
        // The stroke at x = 50 covers half of the columns 49 and 50.
        EXPECT_EQ(hasWave(pixelAt(image, 49, 99)), touches) << value;
        EXPECT_EQ(hasWave(pixelAt(image, 50, 0)), touches) << value;
        // Rows 80 and 15 lie inside the stroke for both values, which shows that the shorter one
        // is drawn and merely stops before the edges.
        EXPECT_TRUE(hasWave(pixelAt(image, 49, 80))) << value;
        EXPECT_TRUE(hasWave(pixelAt(image, 50, 15))) << value;
        // The elements are read under the summary's lock.
        EXPECT_GE(summary->lockCount(), 1);
    }
}

TEST_F(WaveFormViewTest, PartialRedrawCopiesOnlyTheDirtyRectangleOfTheCachedPicture) {
    auto summary = std::make_shared<TestSummary>(std::vector<float>(64, 0.8f));
    QVWaveFormView view;
    view.resize(128, 60);
    view.setWaveForm(summary);
    const QImage full = renderView(view);
    const qint64 key = view.image().cacheKey();
    // Magenta marks pixels the view did not write.
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::magenta);
    // Covers columns 37 to 44 and rows 10 to 39, counted from the top.
    const QRect strip(37, 10, 8, 30);  // widget coordinates
    renderRegion(view, target, QRegion(strip));
    EXPECT_EQ(view.image().cacheKey(), key);
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) {
            // Both images are read with pixelColor because the strip is in widget coordinates;
            // pixelAt would flip the rows.
            const QColor expected = strip.contains(x, y) ? full.pixelColor(x, y) : QColor(Qt::magenta);
            ASSERT_EQ(target.pixelColor(x, y), expected) << x << "," << y;
        }
    // The picture the PNG export reads is the view's picture, top row first.
    EXPECT_EQ(view.image().pixelColor(5, 0), full.pixelColor(5, 0));
    EXPECT_EQ(view.image().pixelColor(5, 59), full.pixelColor(5, 59));
}

TEST_F(WaveFormViewTest, GapMarksLieOverTheCachedPictureInTheirOwnColourWithinTheDirtyArea) {
    auto summary = std::make_shared<TestSummary>(std::vector<float>(50, 0.6f));
    QVWaveFormView view;
    view.resize(200, 100);
    view.setWaveForm(summary);
    const QImage plain = renderView(view);
    const qint64 key = view.image().cacheKey();

    // Two columns around each position, kept inside the view at the edges.
    view.setGapMarks({0.25, 0.0, 1.0, 0.6025});
    EXPECT_EQ(view.gapMarks(), (std::vector<double>{0.25, 0.0, 1.0, 0.6025}));
    // At width 200, 0.25 is x = 50 and takes columns 49 and 50. 0.0 and 1.0 would reach outside,
    // so their pairs shift inwards to 0, 1 and 198, 199. 0.6025 is x = 120.5 and takes 120 and
    // 121.
    const std::set<int> columns = {49, 50, 0, 1, 198, 199, 120, 121};
    const QColor amber = QVWaveFormView::gapMarkColor();
    const QImage marked = renderView(view);
    EXPECT_EQ(view.image().cacheKey(), key);  // drawn over the picture, not rendered into it
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            if (columns.count(x) == 1)
                ASSERT_EQ(marked.pixelColor(x, y), amber) << x << "," << y;
            else
                ASSERT_EQ(marked.pixelColor(x, y), plain.pixelColor(x, y)) << x << "," << y;
        }

    // A partial redraw that takes in one column of the mark at x = 50 draws only that column.
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::magenta);
    const QRect strip(45, 20, 5, 30);  // columns 45 to 49
    renderRegion(view, target, QRegion(strip));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // The strip test comes first, so column 49 above and below the strip stays magenta
            // too.
            const QColor expected = !strip.contains(x, y) ? QColor(Qt::magenta) : x == 49 ? amber : plain.pixelColor(x, y);
            ASSERT_EQ(target.pixelColor(x, y), expected) << x << "," << y;
        }

    view.setGapMarks({});
    // Equality with the unmarked image over all pixels shows that the marks left nothing behind in
    // the cached picture.
    EXPECT_EQ(renderView(view), plain);
    EXPECT_EQ(view.image().cacheKey(), key);
}

TEST_F(WaveFormViewTest, SettingGapMarksRepaintsTheirStripsOnlyAndOnlyWhenTheyChange) {
    // Copies the region out of the paint event, which does not outlive its delivery. Returning
    // false lets the event go on to the view, so it still paints.
    struct PaintSpy : QObject {
        std::vector<QRegion> regions;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                regions.push_back(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
    };
    QVWaveFormView view;
    view.resize(200, 100);
    view.setWaveForm(std::make_shared<TestSummary>(std::vector<float>(50, 0.6f)));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Lets the paints caused by showing the window finish before the spy is installed, or they
    // would be counted as repaints of marks.
    QTest::qWait(20);
    PaintSpy spy;
    view.installEventFilter(&spy);

    view.setGapMarks({0.5});
    QTRY_COMPARE(spy.regions.size(), size_t(1));
    // 0.5 of 200 is x = 100, so the strip is columns 99 and 100 at full height.
    EXPECT_EQ(spy.regions[0], QRegion(99, 0, 2, 100));
    // The same marks again: nothing to repaint.
    view.setGapMarks({0.5});
    // Repaints arrive through the event loop, so their absence can be judged only after giving it
    // time to run.
    QTest::qWait(30);
    EXPECT_EQ(spy.regions.size(), 1u);
    // Moving the mark repaints where it was and where it goes.
    view.setGapMarks({0.75});
    QTRY_COMPARE(spy.regions.size(), size_t(2));
    // Both strips come in a single paint event; the old one is needed to erase the mark.
    EXPECT_EQ(spy.regions[1], QRegion(99, 0, 2, 100) + QRegion(149, 0, 2, 100));
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(149, 50), QVWaveFormView::gapMarkColor());
    EXPECT_NE(shown.pixelColor(100, 50), QVWaveFormView::gapMarkColor());
}

struct RecordingDelegate : QVWaveFormViewDelegate {
    struct Call {
        bool drag;
        QPointF point;
        double position;
    };
    std::vector<Call> calls;
    void waveFormViewReceivedClick(QVWaveFormView*, QPointF p, double t) override {
        calls.push_back({false, p, t});
    }
    void waveFormViewReceivedDrag(QVWaveFormView*, QPointF p, double t) override {
        calls.push_back({true, p, t});
    }
};

// sendEvent delivers synchronously, so the delegate's calls can be checked as soon as this
// returns. For moves, Qt expects NoButton as the button and the held ones in buttons.
void sendMouse(QWidget& w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST_F(WaveFormViewTest, ClicksAndDragsReachTheDelegateAsUnclampedFractions) {
    QVWaveFormView view;
    view.resize(200, 100);
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    struct Case {
        QEvent::Type type;
        double x;
        bool drag;
        double position;
    };
    // The position is x divided by the width of 200: 50 gives 0.25, -50 gives -0.25 and 300 gives
    // 1.5. Values outside 0 to 1 reach the delegate as they are, so a receiver has to limit them
    // itself.
    const std::vector<Case> cases = {
        {QEvent::MouseButtonPress, 0, false, 0.0},  {QEvent::MouseButtonPress, 200, false, 1.0},
        {QEvent::MouseButtonPress, 50, false, 0.25}, {QEvent::MouseMove, -50, true, -0.25},
        {QEvent::MouseMove, 300, true, 1.5},
    };
    for (const Case& c : cases) {
        delegate.calls.clear();
        sendMouse(view, c.type, QPointF(c.x, 10),
                  c.type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::LeftButton);
        // An assertion rather than an expectation, because the next lines index the first call.
        ASSERT_EQ(delegate.calls.size(), 1u) << c.x;
        EXPECT_EQ(delegate.calls[0].drag, c.drag);
        EXPECT_DOUBLE_EQ(delegate.calls[0].position, c.position);
        EXPECT_DOUBLE_EQ(delegate.calls[0].point.x(), c.x);
        EXPECT_DOUBLE_EQ(delegate.calls[0].point.y(), 90);  // bottom-up
    }
    // Mouse-up is not reported; a disabled view reports nothing.
    delegate.calls.clear();
    sendMouse(view, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::LeftButton, Qt::NoButton);
    view.setEnabled(false);
    sendMouse(view, QEvent::MouseButtonPress, QPointF(20, 10), Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, QPointF(30, 10), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(delegate.calls.empty());
}

}  // namespace
