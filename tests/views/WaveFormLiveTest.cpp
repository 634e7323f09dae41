// The waveform view while a take grows: the fast line against the stroke, and the redraw of
// only the pixels that changed.

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>

#include "ViewTestSupport.h"
#include "views/QVWaveFormView.h"
#include "views/QVWaveformLineRaster.h"

namespace {

class WaveFormLiveTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

std::vector<float> speechLike(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.7f, 1.0f);
    std::vector<float> e(n);
    for (size_t i = 0; i < n; ++i)
        e[i] = float((0.05 + 0.8 * std::pow(std::sin(double(i) * 0.021), 2)) * noise(rng));
    return e;
}

// The largest difference of any channel between two pictures of one size, and the mean one.
std::pair<int, double> difference(const QImage& a, const QImage& b) {
    int most = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            most = std::max(most, d);
            sum += d;
        }
    return {most, sum / double(a.width() * a.height())};
}

// The picture of `elements` drawn by the stroke, with the grid stepped once.
QImage strokePicture(const std::vector<float>& elements, QSize size) {
    QVWaveFormView view;
    view.resize(size);
    view.setScrollBack(true);
    renderView(view);  // the grid steps, with no line yet
    view.setScrollBack(false);
    view.setWaveForm(std::make_shared<TestSummary>(elements));
    view.setShouldRedrawWaveform(true);
    renderView(view);
    return view.image();
}

TEST_F(WaveFormLiveTest, FastLineOfAGrowingTakeLooksAsTheStroke) {
    struct Case {
        const char* what;
        std::vector<float> elements;
        QSize size;
    };
    const std::vector<Case> cases = {
        {"dense: 1024 elements in 600 points", speechLike(1024, 7), {600, 150}},
        {"sparse: 100 elements in 300 points", speechLike(100, 3), {300, 100}},
        {"near silence", std::vector<float>(700, 0.004f), {640, 200}},
        {"clipped levels", {0.2f, 0.6f, 1.0f, 1.25f, 2.0f, 1.25f, 1.0f, 0.6f, 0.2f, 0.0f}, {200, 80}},
        {"one element", {0.7f}, {120, 60}},
    };
    for (const Case& c : cases) {
        QVWaveFormView stroke;
        stroke.resize(c.size);
        stroke.setScrollBack(true);
        stroke.setWaveForm(std::make_shared<TestSummary>(c.elements));
        renderView(stroke);  // fast line, grid at 1
        const QImage fast = stroke.image();
        // The same elements, the grid where it is, drawn by the stroke.
        stroke.setScrollBack(false);
        renderView(stroke);
        const QImage exact = stroke.image();
        ASSERT_EQ(fast.size(), exact.size()) << c.what;
        const auto [most, mean] = difference(fast, exact);
        EXPECT_LE(most, 24) << c.what;
        EXPECT_LT(mean, 0.6) << c.what;
        EXPECT_NE(fast, exact) << c.what << ": the fast line was not used";
    }
}

TEST_F(WaveFormLiveTest, TakeStandingStillIsDrawnByTheStrokeExactly) {
    const std::vector<float> elements = speechLike(400, 5);
    // Recorded: the line is drawn fast while the take grows, then the take pauses.
    QVWaveFormView recorded;
    recorded.resize(320, 120);
    recorded.setScrollBack(true);
    recorded.setWaveForm(std::make_shared<TestSummary>(elements));
    renderView(recorded);
    recorded.setScrollBack(false);
    renderView(recorded);
    EXPECT_EQ(recorded.image(), strokePicture(elements, {320, 120}));
}

TEST_F(WaveFormLiveTest, PictureIsTheGradientAndTheStrokedGridAtEveryOffset) {
    // The picture writes its grid into the pixels; they must stay what the painter strokes.
    for (QSize size : {QSize(200, 100), QSize(97, 61), QSize(25, 13), QSize(640, 214)}) {
        QVWaveFormView view;
        view.resize(size);
        view.setScrollBack(true);
        for (int rendering = 1; rendering <= 25; ++rendering) {
            view.setShouldRedrawWaveform(true);
            renderView(view);
            QImage expected(size, QImage::Format_RGB32);
            expected.fill(Qt::black);
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, size.height());
            painter.scale(1, -1);
            view.drawGradient(painter);
            QVWaveFormView::strokeGrid(painter, size.width(), size.height(), view.bgScrollX());
            painter.end();
            ASSERT_EQ(view.image(), expected) << size.width() << "x" << size.height() << ", rendering " << rendering;
        }
    }
}

TEST_F(WaveFormLiveTest, FastLineLiesOverTheGradientAndGridAsThePainterLaysIt) {
    // The fast line is laid over the rows as they are written (from colours the painter gave
    // once); the picture must be the painter's: the line's own picture drawn over the
    // gradient and the grid, at every grid offset, with the line standing still or not.
    struct Case {
        std::vector<float> elements;
        QSize size;
    };
    const std::vector<Case> cases = {
        {speechLike(1024, 4), {640, 200}},
        {speechLike(90, 8), {97, 61}},
        {std::vector<float>(300, 2.0f), {300, 80}},  // beyond the full height
    };
    for (const Case& c : cases) {
        QVWaveFormView view;
        view.resize(c.size);
        view.setScrollBack(true);
        auto summary = std::make_shared<TestSummary>(c.elements);
        view.setWaveForm(summary);
        for (int rendering = 0; rendering < 30; ++rendering) {
            if (rendering % 3 == 0)  // a new element every third rendering
                summary->setElements(std::vector<float>(c.elements.begin(), c.elements.end() - 10 + rendering / 3));
            view.setShouldRedrawWaveform(true);
            renderView(view);
            std::vector<float> shown(c.elements.begin(), c.elements.end() - 10 + rendering / 3);
            QImage line(c.size, QImage::Format_ARGB32_Premultiplied);
            QVWaveformLineRaster().draw(line, shown.data(), shown.size(), QVWaveFormView::lineColor(1.0), 0,
                                        c.size.height());
            QImage expected(c.size, QImage::Format_RGB32);
            expected.fill(Qt::black);
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.translate(0, c.size.height());
            painter.scale(1, -1);
            view.drawGradient(painter);
            QVWaveFormView::strokeGrid(painter, c.size.width(), c.size.height(), view.bgScrollX());
            painter.resetTransform();
            painter.drawImage(0, 0, line);
            painter.end();
            ASSERT_EQ(view.image(), expected) << c.size.width() << "x" << c.size.height() << ", rendering " << rendering;
        }
    }
}

// The picture a view renders whole (its first rendering at this size) of `elements`, with the
// grid's vertical lines at `scrollX` once rendered, the line drawn fast or by the stroke as
// `scrollBack` says.
QImage wholePicture(QSize size, const std::vector<float>& elements, double scrollX, bool scrollBack) {
    QVWaveFormView view;
    view.resize(size + QSize(1, 0));
    view.setScrollBack(true);
    const double before = scrollBack ? std::fmod(scrollX + 23, 24) : scrollX;
    while (view.bgScrollX() != before) {
        view.setShouldRedrawWaveform(true);
        renderView(view);
    }
    view.resize(size);
    view.setScrollBack(scrollBack);
    view.setWaveForm(std::make_shared<TestSummary>(elements));
    view.setShouldRedrawWaveform(true);
    renderView(view);
    EXPECT_EQ(view.bgScrollX(), scrollX);
    return view.image();
}

TEST_F(WaveFormLiveTest, RenderingsOfAGrowingTakeAreThePictureRenderedWhole) {
    // Each rendering reuses what the last one kept (the line's pixels and rows, the picture's
    // storage, the grid's offset); the result must be the picture a first rendering gives,
    // whatever the line did: grew, got louder (a wider band), quieter, vanished, came back,
    // stood still while the grid moved, and was drawn by the stroke while the grid stood still.
    const std::vector<float> speech = speechLike(300, 11);
    const auto first = [&](size_t n, float gain) {
        std::vector<float> e(speech.begin(), speech.begin() + long(n));
        for (float& v : e)
            v *= gain;
        return e;
    };
    struct Step {
        const char* what;
        std::vector<float> elements;
        bool scrollBack;
    };
    const std::vector<Step> steps = {
        {"first elements", first(120, 0.5f), true},
        {"one more element", first(121, 0.5f), true},
        {"no new element, the grid moves", first(121, 0.5f), true},
        {"louder: the band widens", first(130, 1.2f), true},
        {"quieter: the band narrows", first(135, 0.2f), true},
        {"no line", {}, true},
        {"the line comes back", first(140, 0.7f), true},
        {"paused: the stroke, the grid still", first(140, 0.7f), false},
        {"recording again", first(150, 0.9f), true},
    };
    for (QSize size : {QSize(200, 100), QSize(97, 61)}) {
        QVWaveFormView view;
        view.resize(size);
        auto summary = std::make_shared<TestSummary>();
        view.setWaveForm(summary);
        // Across the grid's wrap from 23 to 0 as well.
        for (int round = 0; round < 4; ++round) {
            for (const Step& step : steps) {
                summary->setElements(step.elements);
                view.setScrollBack(step.scrollBack);
                view.setShouldRedrawWaveform(true);
                renderView(view);
                ASSERT_EQ(view.image(), wholePicture(size, step.elements, view.bgScrollX(), step.scrollBack))
                    << size.width() << "x" << size.height() << ", round " << round << ": " << step.what;
            }
        }
    }
}

QRegion gridColumns(int scroll, int width, int height) {
    QRegion r;
    for (int x = scroll; x < width; x += 24)
        r += QRect(x, 0, 1, height);
    return r;
}

TEST_F(WaveFormLiveTest, TicksRedrawWhatChangedInAFewRectanglesAndTheScreenMatchesThePicture) {
    const std::vector<float> all = speechLike(200, 9);
    auto summary = std::make_shared<TestSummary>(std::vector<float>(all.begin(), all.begin() + 150));
    QVWaveFormView view;
    view.resize(200, 100);
    view.setScrollBack(true);
    view.setWaveForm(summary);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(20);
    PaintSpy spy;
    view.installEventFilter(&spy);
    const auto screenIsThePicture = [&] {
        const QImage screen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return screen.size() == view.image().size() && screen == view.image().convertToFormat(QImage::Format_RGB32);
    };

    // A tick with no new element moves the grid: its old and new columns, dozens of strips,
    // are redrawn as the one rectangle around them (each rectangle of a redraw costs more than
    // the pixels of a strip).
    int scroll = int(view.bgScrollX());
    view.setShouldRedrawWaveform(true);
    view.displayChanges();
    QTRY_COMPARE(spy.events, 1);
    const QRegion grid = gridColumns(scroll, 200, 100) + gridColumns(scroll + 1, 200, 100);
    EXPECT_EQ(spy.painted, QRegion(grid.boundingRect()));

    // Ticks that add elements, and every other one a paint of a small strip (as the marker's)
    // first, which renders: the changed pixels are all redrawn, in a few rectangles, and the
    // screen shows the picture throughout.
    for (int tick = 0; tick < 6; ++tick) {
        spy.painted = QRegion();
        spy.events = 0;
        scroll = int(view.bgScrollX());
        summary->setElements(std::vector<float>(all.begin(), all.begin() + 151 + tick * 7));
        view.setShouldRedrawWaveform(true);
        if (tick % 2 == 1)
            view.repaint(QRect(60, 0, 8, 100));
        view.displayChanges();
        QTRY_VERIFY(spy.events > 0);
        QTest::qWait(10);  // the rest of a rendering in another paint comes in a paint of its own
        EXPECT_TRUE(screenIsThePicture()) << tick;
        EXPECT_TRUE((gridColumns(scroll + 1, 200, 100) - spy.painted).isEmpty()) << tick;
        EXPECT_LE(spy.painted.rectCount(), 8) << tick;
    }

    // The take stands still (its line drawn by the stroke, the grid in place): a change of the
    // line redraws the rows of its band only.
    view.setScrollBack(false);
    QTRY_VERIFY(spy.events > 0);
    QTest::qWait(10);
    spy.painted = QRegion();
    spy.events = 0;
    summary->setElements(std::vector<float>(all.begin(), all.begin() + 120));
    view.setShouldRedrawWaveform(true);
    view.displayChanges();
    QTRY_VERIFY(spy.events > 0);
    const QRect band = spy.painted.boundingRect();
    EXPECT_EQ(spy.painted, QRegion(QRect(0, band.top(), 200, band.height())));
    EXPECT_GT(band.top(), 0);  // the line of these levels leaves rows above and below
    EXPECT_LT(band.bottom(), 99);
    EXPECT_TRUE(screenIsThePicture());
}

}  // namespace
