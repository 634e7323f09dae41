#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "views/QVFFTView.h"

namespace {

const QColor kBackground = QColor::fromRgbF(0.14f, 0.21f, 0.28f);

class FFTViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

bool onLine(const QColor& c) { return c.green() > kBackground.green() + 15; }

bool onlyBackground(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!sameColor(image.pixelColor(x, y), kBackground, 1))
                return false;
    return true;
}

TEST_F(FFTViewTest, FourBinsDrawOnePolylineFromTheBottomLeftCorner) {
    QVFFTView view;
    view.resize(200, 100);
    const float bins[] = {0.0f, 0.5f, 1.0f, 0.25f};
    view.setSize(4);
    view.setData(bins);
    const QImage image = renderView(view);
    // (0, 0), (50, 0), (100, 45), (150, 90), (200, 22.5): points on the segments are drawn...
    const std::vector<QPointF> on = {{25, 0.2}, {75, 22.5}, {100, 45}, {125, 67.5}, {150, 89.5}, {175, 56.25}};
    for (const QPointF& p : on)
        EXPECT_TRUE(onLine(pixelAt(image, int(p.x()), int(p.y())))) << p.x() << "," << p.y();
    // ...points away from them are not.
    const std::vector<QPointF> off = {{25, 10}, {75, 45}, {125, 40}, {150, 70}, {175, 90}, {190, 60}};
    for (const QPointF& p : off)
        EXPECT_TRUE(sameColor(pixelAt(image, int(p.x()), int(p.y())), kBackground, 1)) << p.x() << "," << p.y();
}

TEST_F(FFTViewTest, NoDataEmptyDataAndShorterSpectraDrawNothingStale) {
    QVFFTView view;
    view.resize(120, 60);
    EXPECT_TRUE(onlyBackground(renderView(view)));  // before the first setData

    const std::vector<float> longer = {0.5f, 0.5f, 0.5f, 0.5f};
    view.setSize(longer.size());
    view.setData(longer.data());
    EXPECT_FALSE(onlyBackground(renderView(view)));

    view.setSize(0);
    view.setData(longer.data());
    EXPECT_TRUE(view.data().empty());
    EXPECT_TRUE(onlyBackground(renderView(view)));

    // A shorter spectrum after the longer one: nothing of the older one is kept or drawn.
    view.setSize(4);
    view.setData(longer.data());
    const std::vector<float> shorter = {0.0f, 0.0f};
    view.setSize(shorter.size());
    view.setData(shorter.data());
    EXPECT_EQ(view.data().size(), 2u);
    EXPECT_TRUE(sameColor(pixelAt(renderView(view), 90, 27), kBackground, 1));

    // A size announced without data draws only what was stored.
    view.setSize(1000);
    EXPECT_NO_FATAL_FAILURE(renderView(view));
}

TEST_F(FFTViewTest, ValuesAboveOnePointOneRunOffTheTop) {
    QVFFTView view;
    view.resize(100, 100);
    const float bins[] = {2.0f};
    view.setSize(1);
    view.setData(bins);
    const QImage image = renderView(view);
    // The line from (0, 0) towards (100, 180) leaves the top edge at x = 55.6.
    EXPECT_TRUE(onLine(pixelAt(image, 55, 99)));
    EXPECT_TRUE(sameColor(pixelAt(image, 80, 99), kBackground, 1));
}

}  // namespace
