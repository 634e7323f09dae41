/*
 * Checks the level meters by feeding them known levels and reading back the pixels. FixedSource
 * hands its levels to the view when the view polls it, the view keeps them, and the next rendering
 * shows them; so a test sets the source, calls pollForData() and then renders. The tests poll by
 * hand to stay independent of the views' own timers, and only the polling frequency test waits for
 * a timer to call the source. PaintCounter tells whether a poll led to a redraw.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <numbers>

#include "ViewTestSupport.h"
#include "views/QVAnalogVUView.h"
#include "views/QVCircularVUView.h"

namespace {

class LevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Answers each poll with the same levels until a test changes them, and records who asked and how
// often. The view is given a plain pointer to it, so the source must outlive the polling.
struct FixedSource : QVVUViewDataSource {
    std::vector<float> levels;
    int calls = 0;
    QWidget* lastView = nullptr;
    std::vector<float> dataForVUView(QWidget* view) override {
        ++calls;
        lastView = view;
        return levels;
    }
};

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

const QColor kFill(89, 156, 171);

TEST_F(LevelMeterTest, CircularMeterPlacesCirclesInARowOrAColumn) {
    struct Case {
        QSize size;
        std::vector<float> levels;
        std::vector<QPointF> centres;
        double radius;
    };
    // The longer side is shared out among the levels, and the radius is 0.35 of the view's shorter
    // side. 200 x 50 with four levels gives steps of 50, centres at 25, 75, 125 and 175, and a
    // radius of 50 * 0.35 = 17.5; 60 x 120 with two levels makes a column with a radius of 21.
    const std::vector<Case> cases = {
        {{200, 50}, {0, 0, 0, 0}, {{25, 25}, {75, 25}, {125, 25}, {175, 25}}, 17.5},
        {{60, 120}, {0, 0}, {{30, 30}, {30, 90}}, 21},
        {{80, 80}, {0}, {{40, 40}}, 28},
    };
    for (const Case& c : cases) {
        QVCircularVUView view;
        view.resize(c.size);
        FixedSource source;
        source.levels = c.levels;
        view.setDatasource(&source);
        view.pollForData();
        EXPECT_EQ(source.lastView, &view);
        const QImage image = renderView(view);
        // Every pixel by its distance to the nearest centre: inside the disc the fill colour at
        // alpha 0.3, beyond the ring nothing, on the ring lighter than the fill.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Starts above any distance in the image, so the first centre replaces it.
                // Distances are taken from the middle of the pixel, hence the 0.5.
                double d = 1e9;
                for (const QPointF& centre : c.centres)
                    d = std::min(d, std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()));
                const QColor p = pixelAt(image, x, y);
                // The ring is one unit wide, half of it on either side of the radius. The 1.2
                // keeps antialiased edge pixels out of both exact checks. An alpha of 0.3 is 76.5
                // of 255, rounded to 77.
                if (d < c.radius - 1.2) {
                    ASSERT_TRUE(sameColor(p, QColor(kFill.red(), kFill.green(), kFill.blue(), 77), 3))
                        << c.size.width() << "x" << c.size.height() << " at " << x << "," << y;
                } else if (d > c.radius + 1.2) {
                    ASSERT_EQ(p.alpha(), 0) << x << "," << y;
                } else if (std::abs(d - c.radius) < 0.2) {
                    ASSERT_GT(p.red(), kFill.red() + 20) << x << "," << y;
                }
            }
    }
}

TEST_F(LevelMeterTest, CircularMeterAlphasFollowTheLevel) {
    struct Case {
        float level;
        double disc;
        double ring;
    };
    // The disc's alpha is the level plus 0.3, held within 0 and 1; the ring's is the level divided
    // by 1.3, held within 0.3 and 1. A level of 0.7 fills the disc fully while its ring is at
    // 0.54; at -1 the disc vanishes and the ring keeps its 0.3.
    const std::vector<Case> cases = {
        {0.0f, 0.3, 0.3}, {0.7f, 1.0, 0.7 / 1.3}, {1.3f, 1.0, 1.0}, {2.0f, 1.0, 1.0}, {-1.0f, 0.0, 0.3}};
    for (const Case& c : cases) {
        QVCircularVUView view;
        view.resize(200, 50);
        FixedSource source;
        source.levels = {c.level, 0, 0, 0};
        view.setDatasource(&source);
        view.pollForData();
        const QImage image = renderView(view);
        EXPECT_NEAR(pixelAt(image, 25, 25).alphaF(), c.disc, 0.01) << c.level;
        // The pixel centred 17.5 from the centre lies wholly in the ring and half in the disc.
        const double expected = c.ring + (1 - c.ring) * 0.5 * c.disc;
        // Row 42 has its middle at 42.5, which is 17.5 from the centre at 25. The ring is drawn
        // over the disc, so the disc shows through what the ring leaves: for level 0 that is 0.3 +
        // 0.7 * 0.5 * 0.3 = 0.405.
        EXPECT_NEAR(pixelAt(image, 25, 42).alphaF(), expected, 0.05) << c.level;
    }
}

TEST_F(LevelMeterTest, CircularMeterDiscsAreThePixelsOfOneFillAndOneStroke) {
    // The discs are filled a few rows at a time; every pixel must stay what one fill of the
    // circle and one stroke of its ring give, over the dark bar below the meter.
    const QColor below(40, 44, 52);
    // The odd size 61 x 33 puts the centres on fractions of a pixel, and 30 x 90 stacks the
    // circles in a column.
    for (QSize size : {QSize(60, 30), QSize(61, 33), QSize(30, 90), QSize(200, 50)})
        for (float level : {0.0f, 0.37f, 1.0f}) {
            QVCircularVUView view;
            view.resize(size);
            FixedSource source;
            // Two different levels, so that swapped circles would show.
            source.levels = {level, level * 0.5f};
            view.setDatasource(&source);
            view.pollForData();
            const QImage image = renderView(view, below);
            QImage expected(size, QImage::Format_ARGB32_Premultiplied);
            expected.fill(below);
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            // Puts the origin at the lower left with y running up. In a column the first level is
            // therefore the lower circle, and the antialiased edges are computed under the same
            // flip.
            painter.translate(0, size.height());
            painter.scale(1, -1);
            const double w = size.width();
            const double h = size.height();
            const double r = std::min(w, h) * 0.7 * 0.5;
            for (int i = 0; i < 2; ++i) {
                const double l = source.levels[size_t(i)];
                // For 60 x 30 the centres are (15, 15) and (45, 15), with a radius of 10.5.
                const QPointF centre = w > h ? QPointF((w / 2) / 2 + i * w / 2, h / 2) : QPointF(w / 2, (h / 2) / 2 + i * h / 2);
                painter.setPen(Qt::NoPen);
                // The fill comes before the ring, since both are translucent and the order shows
                // in the blended pixels.
                painter.setBrush(QColor::fromRgbF(89 / 255.f, 156 / 255.f, 171 / 255.f, float(std::min(l + 0.3, 1.0))));
                painter.drawEllipse(centre, r, r);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(std::min(1.0, std::max(0.3, l / 1.3)))), 1.0));
                painter.drawEllipse(centre, r, r);
            }
            // The painter has to finish before its image is read.
            painter.end();
            // Compared without a tolerance: a single pixel that differs by one step fails.
            EXPECT_EQ(image, expected) << size.width() << "x" << size.height() << ", level " << level;
        }
}

TEST_F(LevelMeterTest, WithoutLevelsTheMeterShowsTwoIdleCirclesAndRequestsNoRedraw) {
    QVCircularVUView view;
    view.resize(100, 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    // Installed only after the window is exposed, so the first paint of showing it isn't counted.
    view.installEventFilter(&counter);

    // No data source, then a data source with nothing to show: no redraw is requested.
    view.pollForData();
    FixedSource source;
    view.setDatasource(&source);
    view.pollForData();
    QTest::qWait(30);
    EXPECT_EQ(counter.paints, 0);

    // Levels: a redraw is queued, not made within the tick.
    source.levels = {0.5f, 0.5f};
    view.pollForData();
    EXPECT_EQ(counter.paints, 0);
    // Runs the event loop until the queued paint arrives, for at most two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(counter.paints, 1, 2000);
    // The same levels again: nothing new to show, no redraw.
    view.pollForData();
    QTest::qWait(30);
    EXPECT_EQ(counter.paints, 1);

    // An empty answer replaces the levels; the next redraw shows two idle circles.
    source.levels.clear();
    view.pollForData();
    const QImage image = renderView(view);
    // The source gave no levels, yet the view holds two: the idle pair. At 100 x 40 their centres
    // are (25, 20) and (75, 20).
    EXPECT_EQ(view.levelData().size(), 2u);
    EXPECT_NEAR(pixelAt(image, 25, 20).alphaF(), 0.3, 0.01);
    EXPECT_NEAR(pixelAt(image, 75, 20).alphaF(), 0.3, 0.01);
    view.removeEventFilter(&counter);
    // The source was declared after the view and so is destroyed before it; the view must let go
    // of it first.
    view.setDatasource(nullptr);
}

TEST_F(LevelMeterTest, CircularMeterRedrawsExactlyWhenItsPixelsChange) {
    // Levels move a little at every buffer: the meter asks for a redraw when the new levels
    // give other pixels, and only then.
    struct Case {
        const char* what;
        std::vector<float> from, to;
    };
    const float step = 1.0f / 255;
    // No case states whether a redraw is due: the pixels before and after decide that. Past full
    // scale, 1.5 and 1.8 both give a disc and a ring of alpha 1, so nothing changes; a fifth of a
    // step may or may not tip the rounding.
    const std::vector<Case> cases = {
        {"a millionth", {0.5f, 0.4f}, {0.500001f, 0.4f}},
        {"a fifth of a colour step", {0.5f, 0.4f}, {0.5f, 0.4f + step / 5}},
        {"a colour step", {0.5f, 0.4f}, {0.5f + step, 0.4f}},
        {"well apart", {0.1f, 0.1f}, {0.6f, 0.1f}},
        {"past full scale, both held there", {1.5f, 0.2f}, {1.8f, 0.2f}},
        {"one channel instead of two", {0.3f, 0.3f}, {0.3f}},
    };
    for (const Case& c : cases) {
        QVCircularVUView view;
        view.resize(60, 30);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        FixedSource source;
        view.setDatasource(&source);
        source.levels = c.from;
        view.pollForData();
        // Lets the paint for the first levels happen before counting starts, so that only the
        // second poll is measured.
        QTest::qWait(30);
        const QImage before = renderView(view, QColor(40, 44, 52));
        PaintCounter counter;
        view.installEventFilter(&counter);
        source.levels = c.to;
        view.pollForData();
        QTest::qWait(30);
        // Rendering a widget sends it a paint event too, so the filter comes off before the second
        // picture is taken.
        view.removeEventFilter(&counter);
        const QImage after = renderView(view, QColor(40, 44, 52));
        // The new levels are kept even when they call for no redraw.
        EXPECT_EQ(view.levelData(), c.to) << c.what;
        // Fails in both directions: for a redraw without a change and for a change without a
        // redraw.
        EXPECT_EQ(counter.paints > 0, before != after) << c.what;
        view.setDatasource(nullptr);
    }
}

TEST_F(LevelMeterTest, SetPollingFrequencyLeavesExactlyOneTimer) {
    QVCircularVUView circular;
    QVAnalogVUView analog;
    EXPECT_EQ(circular.pollingFrequency(), 30);
    EXPECT_EQ(analog.pollingFrequency(), 60);
    for (QVLevelMeterView* view : {static_cast<QVLevelMeterView*>(&circular),
                                   static_cast<QVLevelMeterView*>(&analog)}) {
        ASSERT_EQ(view->findChildren<QTimer*>().size(), 1);
        EXPECT_TRUE(view->findChildren<QTimer*>()[0]->isActive());
        // The frequency is in polls per second, the timer's interval in milliseconds: 10 gives
        // 100. The old timer must not stay beside a new one, or the view would poll at both rates.
        view->setPollingFrequency(10);
        const auto timers = view->findChildren<QTimer*>();
        ASSERT_EQ(timers.size(), 1);
        EXPECT_TRUE(timers[0]->isActive());
        EXPECT_EQ(timers[0]->interval(), 100);
        EXPECT_EQ(view->pollingFrequency(), 10);
    }
    // The timer calls the data source.
    FixedSource source;
    circular.setDatasource(&source);
    circular.setPollingFrequency(100);
    QTRY_VERIFY_WITH_TIMEOUT(source.calls >= 2, 3000);
    circular.setDatasource(nullptr);
}

// The margins allow for needle pixels that are slightly blended with the dial.
bool isNeedleRed(const QColor& c) {
    return c.red() > 230 && c.green() < 40 && c.blue() < 40;
}

TEST_F(LevelMeterTest, AnalogNeedlesEndWhereTheLevelPointsThem) {
    QVAnalogVUView view;
    // The coordinates below are given for a dial 220 wide.
    ASSERT_EQ(view.backgroundImage().width(), 220);
    struct Case {
        float level;
        QPointF end;
    };
    // Each needle is 100 long from its pivot at (110, 0), at an angle of 135 degrees minus 60
    // times the level: 135 for 0, 90 for 0.75 and 75 for 1. For level 1 the end is (110 + 100 cos
    // 75, 100 sin 75) = (135.88, 96.59).
    const std::vector<Case> cases = {{0.0f, {39.29, 70.71}}, {0.75f, {110, 100}}, {1.0f, {135.88, 96.59}}};
    FixedSource source;
    for (const Case& c : cases)
        source.levels.push_back(c.level);
    // One dial per level side by side at the picture's own size, so the dials aren't scaled and
    // can be compared pixel by pixel.
    view.resize(220 * int(cases.size()), view.backgroundImage().height());
    view.setDatasource(&source);

    // Before any levels came, nothing is drawn.
    EXPECT_EQ(renderView(view).pixelColor(110, 60).alpha(), 0);

    view.pollForData();
    const QImage image = renderView(view);
    const QImage dial = view.backgroundImage();
    for (size_t i = 0; i < cases.size(); ++i) {
        const double x0 = 220.0 * double(i);
        const QPointF pivot(x0 + 110, 0);
        const QPointF end(x0 + cases[i].end.x(), cases[i].end.y());
        // Unit vector from the pivot to the tip, used to step 1.5 back onto the needle and 2.5
        // past its end.
        const QPointF along = (end - pivot) / std::hypot(end.x() - pivot.x(), end.y() - pivot.y());
        auto at = [&](QPointF q) { return pixelAt(image, int(std::floor(q.x())), int(std::floor(q.y()))); };
        EXPECT_TRUE(isNeedleRed(at(end - 1.5 * along))) << cases[i].level;
        // The 0.01 moves the midpoint off a pixel boundary, so that rounding can't make floor()
        // pick the row before.
        EXPECT_TRUE(isNeedleRed(at((pivot + end) / 2 + QPointF(0, 0.01)))) << cases[i].level;
        EXPECT_FALSE(isNeedleRed(at(end + 2.5 * along))) << cases[i].level;
        // Each dial is the picture, copied unchanged.
        EXPECT_EQ(image.pixelColor(int(x0) + 5, 5), dial.pixelColor(5, 5));
        EXPECT_EQ(image.pixelColor(int(x0) + 200, 60), dial.pixelColor(200, 60));
    }
    view.setDatasource(nullptr);
}

}  // namespace
