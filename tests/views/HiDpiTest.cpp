// The views on screens of 1, 1.5 and 2 device pixels per point: each is rendered into an image of
// that ratio (as the window's backing store on such a screen) and checked by its pixels: the
// bezels' outlines have sharp edges, the pictures are drawn for the ratio and lie on whole device
// pixels (a scaled copy of a one-pixel-per-point picture differs from that along every edge),
// and the waveform has a column of its own for every device pixel. A picture of the transport
// strip over the waveform is kept at each ratio (QUON_HIDPI_SHOTS, default hidpi-shots in the
// working folder). Run once more under QT_SCALE_FACTOR=1.5: the screen's own ratio reaches the
// views through grab() as it does through a window.

#include <gtest/gtest.h>

#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "ViewTestSupport.h"
#include "views/QVCircularVUView.h"
#include "views/QVHoverButton.h"
#include "views/QVPictureArtwork.h"
#include "views/QVRoundedTransportButton.h"
#include "views/QVTimeView.h"
#include "views/QVTransportBackgroundView.h"
#include "views/QVTransportButton.h"
#include "views/QVWaveFormView.h"

namespace {

const qreal kRatios[] = {1.0, 1.5, 2.0};

class HiDpiTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

QSize devicePixels(QSize points, qreal ratio) {
    return QSize(int(std::ceil(points.width() * ratio - 1e-6)),
                 int(std::ceil(points.height() * ratio - 1e-6)));
}

// The widget and its children into an image of `ratio` device pixels per point, as a screen of
// that ratio shows it.
QImage renderAt(QWidget& widget, qreal ratio, const QColor& background) {
    QImage image(devicePixels(widget.size(), ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.setDevicePixelRatio(1.0);  // read by device pixels from here on
    return image;
}

int grey(QRgb p) { return qGray(p); }

int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// From the outside inwards along one line of pixels (`at(i)`, i = 0 first) across an outline
// within the first `count` pixels: the number of pixels between the last one still as light as
// the outside and the first one as dark as the darkest of the outline (within a tolerance). A
// sharp edge has at most one such pixel.
int edgeBlur(const std::function<QRgb(int)>& at, int count) {
    const int outside = grey(at(0));
    int darkest = outside;
    int darkestAt = 0;
    if (qEnvironmentVariableIsSet("QUON_HIDPI_DEBUG")) {
        QString line;
        for (int i = 0; i < count; ++i)
            line += QString::number(grey(at(i))) + QLatin1Char(' ');
        fprintf(stderr, "%s\n", qPrintable(line));
    }
    for (int i = 0; i < count; ++i)
        if (grey(at(i)) < darkest) {
            darkest = grey(at(i));
            darkestAt = i;
        }
    int lastLight = 0;
    for (int i = 0; i < darkestAt; ++i)
        if (grey(at(i)) >= outside - 4)
            lastLight = i;
    int firstDark = darkestAt;
    for (int i = darkestAt; i > lastLight; --i)
        if (grey(at(i)) <= darkest + 4)
            firstDark = i;
    return firstDark - lastLight - 1;
}

// Where `picture` (device pixels, premultiplied) shows in `withPicture` over `without` (the same
// view drawn without it), searched around `expected` (device pixels): the largest channel error
// at the best placement, and that placement.
std::pair<int, QPoint> bestPlacement(const QImage& withPicture, const QImage& without,
                                     const QImage& picture, QPoint expected) {
    std::pair<int, QPoint> best{256, expected};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint at = expected + QPoint(dx, dy);
            int worst = 0;
            for (int y = 0; y < withPicture.height() && worst < best.first; ++y)
                for (int x = 0; x < withPicture.width(); ++x) {
                    const QPoint q(x - at.x(), y - at.y());
                    QRgb expect = without.pixel(x, y);
                    if (picture.rect().contains(q)) {
                        // Source over an opaque bezel: premultiplied picture + (1 - a) bezel.
                        const QRgb s = picture.pixel(q);
                        const int a = qAlpha(s);
                        auto mix = [&](int src, int dst) { return src + dst * (255 - a) / 255; };
                        expect = qRgba(mix(qRed(s), qRed(expect)), mix(qGreen(s), qGreen(expect)),
                                       mix(qBlue(s), qBlue(expect)), 255);
                    }
                    worst = std::max(worst, channelDifference(withPicture.pixel(x, y), expect));
                }
            if (worst < best.first)
                best = {worst, at};
        }
    return best;
}

// The transport strip of a recorder window over its waveform, sized and laid out as there.
struct Strip {
    QWidget window;
    QVWaveFormView* wave = nullptr;
    QVTimeView* time = nullptr;
    QVTransportBackgroundView* bar = nullptr;
    std::vector<QVTransportButton*> buttons;
    QVHoverButton* spectrum = nullptr;
    QVCircularVUView* meter = nullptr;

    Strip() {
        window.resize(641, 145);  // an odd width: half device pixels at 1.5
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        wave = new QVWaveFormView(&window);
        wave->setMinimumHeight(100);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> level(0.05f, 0.9f);
        std::vector<float> elements(1024);
        for (float& e : elements)
            e = level(rng);
        wave->setWaveForm(std::make_shared<TestSummary>(elements));
        auto* overlay = new QVBoxLayout(wave);
        overlay->setContentsMargins(0, 0, 0, 0);
        overlay->addStretch();
        time = new QVTimeView(wave);
        time->setFixedHeight(14);
        time->setCurrentTimeInSeconds(83.25);
        time->setDurationInSeconds(3725.5);
        overlay->addWidget(time);
        column->addWidget(wave);
        bar = new QVTransportBackgroundView(&window);
        bar->setFixedHeight(44);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(9, 7, 9, 7);
        row->setSpacing(3);
        const char* pictures[][2] = {{"prev.png", "prev.png"}, {"next.png", "next.png"},
                                     {"stop.png", "stop.png"}, {"play_on.png", "play_off.png"},
                                     {"rec_on.png", "rec_off.png"}, {"pause.png", "pause.png"}};
        for (int i = 0; i < 6; ++i) {
            QVTransportButton* button;
            if (i < 2) {
                auto* rounded = new QVRoundedTransportButton(bar);
                rounded->setType(i == 0 ? 1 : 2);
                button = rounded;
            } else {
                button = new QVTransportButton(bar);
            }
            button->setFixedSize(44, 30);
            button->setOnImage(QString::fromLatin1(pictures[i][0]));
            button->setOffImage(QString::fromLatin1(pictures[i][1]));
            row->addWidget(button);
            buttons.push_back(button);
        }
        buttons[4]->setIsOn(true);  // recording
        row->addSpacing(28);
        meter = new QVCircularVUView(bar);
        meter->setFixedSize(60, 30);
        row->addWidget(meter);
        row->addStretch();
        spectrum = new QVHoverButton(bar);
        spectrum->setFixedSize(40, 30);
        spectrum->setOnImage(QStringLiteral("spectrum_on.png"));
        spectrum->setOffImage(QStringLiteral("spectrum_off.png"));
        spectrum->setHoverImage(QStringLiteral("spectrum_hover.png"));
        row->addWidget(spectrum);
        column->addWidget(bar);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();  // lays out and polishes; offscreen anyway
        meter->setPollingFrequency(0);
    }
};

QString shotFolder() {
    const QString folder = qEnvironmentVariableIsSet("QUON_HIDPI_SHOTS")
                               ? qEnvironmentVariable("QUON_HIDPI_SHOTS")
                               : QDir::current().filePath(QStringLiteral("hidpi-shots"));
    QDir().mkpath(folder);
    return folder;
}

TEST_F(HiDpiTest, TheStripAtEachRatioKeepsItsPicture) {
    Strip strip;
    for (qreal ratio : kRatios) {
        const QImage shot = renderAt(strip.window, ratio, Qt::black);
        EXPECT_EQ(shot.size(), devicePixels(strip.window.size(), ratio));
        const QString path = QDir(shotFolder()).filePath(QStringLiteral("strip_%1x.png").arg(ratio));
        EXPECT_TRUE(shot.save(path)) << qPrintable(path);
    }
}

TEST_F(HiDpiTest, BezelOutlinesHaveSharpEdges) {
    Strip strip;
    for (qreal ratio : kRatios) {
        SCOPED_TRACE(ratio);
        for (QVTransportButton* button : strip.buttons) {
            const QImage image = renderAt(*button, ratio, Qt::white);
            const int w = image.width(), h = image.height();
            // Clear of the picture in the middle; the outline lies 1 to 2 points in.
            const int midX = int(8 * ratio), midY = h / 2;
            const int reach = int(std::ceil(3 * ratio));
            // Inwards from the middle of each side; the pills' round ends only from above and
            // below and from their straight side.
            const auto* rounded = qobject_cast<QVRoundedTransportButton*>(button);
            const bool roundLeft = rounded != nullptr && rounded->type() == 1;
            const bool roundRight = rounded != nullptr && rounded->type() != 1;
            EXPECT_LE(edgeBlur([&](int i) { return image.pixel(w - 1 - midX, i); }, reach), 1) << "top";
            EXPECT_LE(edgeBlur([&](int i) { return image.pixel(midX, h - 1 - i); }, reach), 1) << "bottom";
            if (!roundLeft) {
                EXPECT_LE(edgeBlur([&](int i) { return image.pixel(i, midY); }, reach), 1) << "left";
            }
            if (!roundRight) {
                EXPECT_LE(edgeBlur([&](int i) { return image.pixel(w - 1 - i, midY); }, reach), 1) << "right";
            }
        }
    }
}

TEST_F(HiDpiTest, PicturesAreDrawnForTheRatioOnWholeDevicePixels) {
    Strip strip;
    struct Shown {
        QWidget* view;
        QString picture;
        std::function<void()> hide;
        std::function<void()> show;
    };
    std::vector<Shown> shown;
    const char* names[] = {"prev.png", "next.png", "stop.png", "play_off.png", "rec_on.png", "pause.png"};
    for (int i = 0; i < 6; ++i) {
        QVTransportButton* b = strip.buttons[size_t(i)];
        const bool on = b->isOn();
        const QString name = QString::fromLatin1(names[i]);
        shown.push_back({b, name,
                         [b, on] { on ? b->setOnImage(QImage()) : b->setOffImage(QImage()); },
                         [b, on, name] { on ? b->setOnImage(name) : b->setOffImage(name); }});
    }
    QVHoverButton* s = strip.spectrum;
    shown.push_back({s, QStringLiteral("spectrum_off.png"), [s] { s->setOffImage(QImage()); },
                     [s] { s->setOffImage(QStringLiteral("spectrum_off.png")); }});
    for (qreal ratio : kRatios) {
        SCOPED_TRACE(ratio);
        for (Shown& item : shown) {
            SCOPED_TRACE(qPrintable(item.picture));
            // The spectrum button has no bezel: it is seen over the bar behind it.
            QWidget& target = item.view == s ? static_cast<QWidget&>(*strip.bar) : *item.view;
            const QPoint offset = item.view == s ? item.view->pos() : QPoint();
            const QImage with = renderAt(target, ratio, Qt::white);
            item.hide();
            const QImage without = renderAt(target, ratio, Qt::white);
            item.show();
            const QImage picture = QVPictureArtwork::render(item.picture, ratio)
                                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_FALSE(picture.isNull());
            const QSizeF points = picture.deviceIndependentSize();
            const QPointF centre = QPointF(offset) + QPointF(item.view->width(), item.view->height()) / 2;
            const QPoint expected((centre - QPointF(points.width(), points.height()) / 2).toPoint() * ratio);
            QImage area = with.copy(QRect(offset * ratio, devicePixels(item.view->size(), ratio)));
            QImage under = without.copy(QRect(offset * ratio, devicePixels(item.view->size(), ratio)));
            const auto [error, at] = bestPlacement(area, under, picture, expected - offset * ratio);
            // The picture drawn for the ratio, copied pixel for pixel; a scaled picture of
            // another ratio misses it by far along its edges.
            EXPECT_LE(error, 3) << "best at " << at.x() << "," << at.y();
        }
    }
}

TEST_F(HiDpiTest, TheWaveformHasAColumnForEveryDevicePixel) {
    for (qreal ratio : kRatios) {
        SCOPED_TRACE(ratio);
        QVWaveFormView view;
        view.resize(321, 100);
        const int columns = devicePixels(view.size(), ratio).width();
        // One element per device column, each of a height of its own.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> level(0.05f, 1.0f);
        std::vector<float> elements(static_cast<size_t>(columns));
        for (float& e : elements)
            e = level(rng);
        view.setWaveForm(std::make_shared<TestSummary>(elements));
        const QImage image = renderAt(view, ratio, Qt::black);
        EXPECT_EQ(view.image().width(), columns);
        EXPECT_EQ(view.image().devicePixelRatio(), ratio);
        // A picture of fewer columns scaled up repeats columns: every other one at 2.
        int repeated = 0;
        for (int x = 1; x < image.width(); ++x) {
            bool same = true;
            for (int y = 0; y < image.height() && same; ++y)
                same = image.pixel(x, y) == image.pixel(x - 1, y);
            repeated += same ? 1 : 0;
        }
        EXPECT_LT(repeated, columns / 20) << repeated << " of " << columns << " columns repeat";
    }
}

TEST_F(HiDpiTest, TheScreensRatioReachesTheViewsThroughGrab) {
    const qreal screen = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (qEnvironmentVariableIsSet("QUON_EXPECT_RATIO")) {
        EXPECT_DOUBLE_EQ(screen, qEnvironmentVariable("QUON_EXPECT_RATIO").toDouble());
    }
    Strip strip;
    const QPixmap grabbed = strip.window.grab();
    EXPECT_DOUBLE_EQ(grabbed.devicePixelRatio(), screen);
    EXPECT_EQ(grabbed.size(), devicePixels(strip.window.size(), screen));
    EXPECT_DOUBLE_EQ(strip.wave->image().devicePixelRatio(), screen);
    EXPECT_EQ(strip.wave->image().width(), devicePixels(strip.wave->size(), screen).width());
    const QString path = QDir(shotFolder()).filePath(QStringLiteral("strip_grab_%1x.png").arg(screen));
    EXPECT_TRUE(grabbed.save(path));
}

}  // namespace
