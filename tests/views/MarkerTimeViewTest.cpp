#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QTest>

#include <cmath>

#include "ViewTestSupport.h"
#include "views/QVPlaybackMarkerView.h"

#include <QPainter>
#include "views/QVTimeView.h"

namespace {

class MarkerTimeViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

TEST_F(MarkerTimeViewTest, MarkerLineCoversTwoWholePixelColumnsWithLevelAlpha) {
    struct Case {
        double level;
        double alpha;
    };
    const std::vector<Case> cases = {{0, 0.3}, {-2, 0.3}, {0.8, 0.8}, {1.0, 1.0}, {1.5, 1.0}};
    for (const Case& c : cases) {
        QVPlaybackMarkerView view;
        view.resize(400, 50);
        view.setPosition(0.5);
        view.setAudioLevel(c.level);
        const QImage image = renderView(view);
        for (int y : {0, 25, 49}) {
            for (int x : {199, 200}) {
                const QColor p = pixelAt(image, x, y);
                EXPECT_NEAR(p.alphaF(), c.alpha, 0.01) << c.level << " at " << x << "," << y;
                EXPECT_EQ(p.red(), 255);
            }
            EXPECT_EQ(pixelAt(image, 198, y).alpha(), 0);
            EXPECT_EQ(pixelAt(image, 201, y).alpha(), 0);
        }
    }
}

TEST_F(MarkerTimeViewTest, MarkerIsThePixelsOfATwoPointStrokeAtAnyPositionAndHeight) {
    // The line is filled in pieces of rows; it must stay the stroke of one two-point line with
    // flat ends, over the dark picture below it.
    const QColor below(36, 54, 71);
    for (int h : {23, 24, 50, 217})
        for (double p : {0.0, 0.3137, 0.5, 0.777, 1.0})
            for (double level : {0.3, 0.55, 1.0}) {
                QVPlaybackMarkerView view;
                view.resize(333, h);
                view.setPosition(p);
                view.setAudioLevel(level);
                const QImage image = renderView(view, below);
                QImage stroke(view.size(), QImage::Format_ARGB32_Premultiplied);
                stroke.fill(below);
                QPainter painter(&stroke);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.translate(0, h);
                painter.scale(1, -1);
                QPen pen(QColor::fromRgbF(1, 1, 1, float(level)), 2.0);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                painter.drawLine(QPointF(p * 333, 0), QPointF(p * 333, h));
                painter.end();
                EXPECT_EQ(image, stroke) << "height " << h << ", position " << p << ", level " << level;
            }
}

TEST_F(MarkerTimeViewTest, FreshMarkerIsAnOpaqueLineAtTheLeftEdge) {
    QVPlaybackMarkerView view;
    view.resize(100, 20);
    EXPECT_EQ(view.position(), 0);
    EXPECT_EQ(view.audioLevel(), 1.0);
    EXPECT_FALSE(view.isRecordingMarker());
    const QImage image = renderView(view);
    EXPECT_EQ(pixelAt(image, 0, 10), QColor(Qt::white));
    EXPECT_EQ(pixelAt(image, 1, 10).alpha(), 0);
    // Clicks go through the marker to the waveform view beneath.
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(MarkerTimeViewTest, TimesAreTruncatedNeverRounded) {
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "00:00:00.00"},        {3725.5, "01:02:05.50"}, {3599.999, "00:59:59.99"},
        {1.999, "00:00:01.99"},    {0.29, "00:00:00.28"},   {360000.5, "100:00:00.50"},
        {59.995, "00:00:59.99"},   {60, "00:01:00.00"},
        // Fields past two digits, negative fields (each with its own sign), no number at all.
        {1e9, "277777:46:40.00"}, {-3725.5, "-01:-02:-05.-50"}, {-0.5, "00:00:00.-50"},
        {std::nan(""), "00:00:00.00"},
    };
    for (const auto& [t, text] : cases)
        EXPECT_EQ(QVTimeView::formatTime(t).toStdString(), text) << t;
    QVTimeView view;
    EXPECT_EQ(view.displayText().toStdString(), "00:00:00.00 / 00:00:00.00");
    view.setCurrentTimeInSeconds(1.5);
    view.setDurationInSeconds(3725.5);
    EXPECT_EQ(view.displayText().toStdString(), "00:00:01.50 / 01:02:05.50");
}

struct Ink {
    int left = -1, right = -1, bottom = -1, maxAlpha = 0;
};

Ink inkOf(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = pixelAt(image, x, y);
            if (p.alpha() < 40)
                continue;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.bottom = ink.bottom < 0 ? y : std::min(ink.bottom, y);
            ink.maxAlpha = std::max(ink.maxAlpha, p.alpha());
        }
    return ink;
}

TEST_F(MarkerTimeViewTest, TimeTextIsRightAlignedOnePointFromTheEdge) {
    int firstRight = -1;
    for (double duration : {0.0, 360000.5}) {
        QVTimeView view;
        view.resize(220, 14);
        view.setDurationInSeconds(duration);
        const QImage image = renderView(view);
        const Ink ink = inkOf(image);
        ASSERT_GE(ink.right, 0) << "no text drawn";
        // The text's advance ends one point before the right edge; the last digit's ink ends
        // within a point or two of that.
        EXPECT_LE(ink.right, 218);
        EXPECT_GE(ink.right, 215);
        if (firstRight < 0)
            firstRight = ink.right;
        EXPECT_EQ(ink.right, firstRight);  // a longer text grows to the left
        const double advance = QFontMetricsF(view.font()).horizontalAdvance(view.displayText());
        EXPECT_NEAR(ink.left, 220 - 1 - advance, 2.5);
        // Digits sit on the baseline, a little above the view's bottom; white at alpha 0.6.
        EXPECT_LE(ink.bottom, 3);
        EXPECT_LE(ink.maxAlpha, 155);
        EXPECT_GE(ink.maxAlpha, 120);
    }
}

// The time text as the painter lays it out and draws it: the pixels the view must give.
class LaidOutTimeText : public QVView {
public:
    LaidOutTimeText(const QString& text, const QFont& font, const QColor& color)
        : text_(text), font_(font), color_(color) {}

protected:
    void drawRect(QPainter& painter, const QRectF&) override {
        const double advance = QFontMetricsF(font_).horizontalAdvance(text_);
        drawText(painter, text_, font_, color_, QPointF(width() - advance - 1, -1));
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
};

TEST_F(MarkerTimeViewTest, TimeTextHasThePixelsOfTheLaidOutText) {
    // Every digit in every field, negative and many-digit fields, over no background and over
    // an opaque one, at widths that put the text at different pixel offsets.
    const std::vector<std::pair<double, double>> times = {
        {0, 0},           {1.5, 10},          {12.34, 56.78},         {3599.99, 3600},
        {7265.43, 86399.98}, {-1.25, 2.01},   {360000.5, 1e7},        {4001.11, 1111.11},
        {5432.1, 9876.54},   {777.77, 88.88}, {60.06, 6.6},           {99.99, 0.09},
    };
    for (const QColor& background : {QColor(Qt::transparent), QColor(40, 44, 52)})
        for (int width : {220, 301}) {
            for (const auto& [current, duration] : times) {
                QVTimeView view;
                view.resize(width, 14);
                view.setCurrentTimeInSeconds(current);
                view.setDurationInSeconds(duration);
                ASSERT_TRUE(view.drawsFromGlyphTable()) << "the view's font kerns the characters of a time text";
                LaidOutTimeText reference(view.displayText(), view.font(), view.color());
                reference.resize(view.size());
                const QImage drawn = renderView(view, background);
                const QImage expected = renderView(reference, background);
                EXPECT_EQ(drawn, expected) << view.displayText().toStdString() << " width " << width;
                EXPECT_GT(inkOf(drawn).maxAlpha, 100) << "nothing drawn";
            }
        }
}

TEST_F(MarkerTimeViewTest, ShowingTimesRedrawsOnlyWhereTheTextIsAndOnlyWhenItChanges) {
    QVTimeView view;
    view.resize(300, 14);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(20);
    PaintSpy spy;
    view.installEventFilter(&spy);
    // The ink of the text two times give, drawn whole.
    const auto inkFor = [](double current, double duration) {
        QVTimeView whole;
        whole.resize(300, 14);
        whole.setCurrentTimeInSeconds(current);
        whole.setDurationInSeconds(duration);
        return inkOf(renderView(whole));
    };
    struct Step {
        const char* what;
        double current, duration;
        bool redraws;
    };
    const std::vector<Step> steps = {
        {"a new time", 1.5, 10, true},
        {"the same hundredth", 1.504, 10, false},
        {"the next hundredth", 1.51, 10, true},
        {"a longer text", 1.51, 360000.5, true},
        {"a shorter text again", 1.51, 10, true},
        {"the same text", 1.519, 10.001, false},
    };
    double current = 0, duration = 0;
    for (const Step& step : steps) {
        spy.painted = QRegion();
        spy.events = 0;
        const Ink before = inkFor(current, duration);
        const Ink after = inkFor(step.current, step.duration);
        view.showTimes(step.current, step.duration);
        current = step.current;
        duration = step.duration;
        EXPECT_EQ(view.currentTimeInSeconds(), step.current) << step.what;
        EXPECT_EQ(view.durationInSeconds(), step.duration) << step.what;
        if (!step.redraws) {
            QTest::qWait(30);
            EXPECT_EQ(spy.events, 0) << step.what;
            continue;
        }
        QTRY_VERIFY_WITH_TIMEOUT(spy.events > 0, 2000);
        // Both texts' ink is drawn again (the old one to be cleared), from a few pixels left of
        // the wider one to the right edge, not the empty part of the view.
        const int left = std::min(before.left, after.left);
        const QRect inks(left, 0, 300 - left, 14);
        EXPECT_TRUE((QRegion(inks) - spy.painted).isEmpty()) << step.what;
        EXPECT_GE(spy.painted.boundingRect().left(), left - 6) << step.what;
    }
    view.removeEventFilter(&spy);
}

}  // namespace
