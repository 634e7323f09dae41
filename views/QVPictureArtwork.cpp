/*
 * Paints small pictures from one table that pairs each name with a size in points and a drawing
 * function. render() finds the entry, makes a transparent image for the requested ratio and runs
 * the function on it; names() lists the same table, so the two agree. The drawing functions work
 * in points from the top left and know nothing of the ratio. The table is built once and then only
 * read, while images are painted anew at each call.
 */
#include "views/QVPictureArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>


namespace {

const QColor kSymbol(58, 60, 64);          // dark grey of the plain symbols
const QColor kSymbolEdge(30, 31, 34);

// The gradient spans the path's own bounding box, so each part of a symbol made of several paths
// runs through all the colours. The edge goes on after the fill, centred on the outline, and
// reaches 0.4 points beyond it.
void fillSymbol(QPainter& p, const QPainterPath& path, const QColor& top, const QColor& bottom,
                const QColor& edge) {
    const QRectF r = path.boundingRect();
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillPath(path, g);
    p.strokePath(path, QPen(edge, 0.8));
}

void plain(QPainter& p, const QPainterPath& path) {
    fillSymbol(p, path, kSymbol.lighter(135), kSymbol, kSymbolEdge);
}

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    // A fill closes the shape by itself, a stroke does not: without this the side from c to a
    // would have no edge line.
    path.closeSubpath();
    return path;
}

QPainterPath rect(double x, double y, double w, double h, double r = 1.0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath disc(QPointF c, double r) {
    QPainterPath path;
    path.addEllipse(c, r, r);
    return path;
}

// Level → angle from the vertical in radians (the dial's needle geometry).
double needleAngle(double level) {
    // Level 0 is 45° left of the vertical, 0.75 upright, 1 at 15° and 1.25 at 30° right.
    return (level * 60 - 45) * std::numbers::pi / 180;
}

// The pivot is the middle of the dial's bottom edge; the cosine is subtracted because y grows
// downwards. Level 0.75 at radius 88 gives (110, 32).
QPointF dialPoint(double level, double radius) {
    const double a = needleAngle(level);
    return QPointF(110 + radius * std::sin(a), 120 - radius * std::cos(a));
}

void drawDial(QPainter& p) {
    // Must match the vumeter.png entry in the table and the pivot in dialPoint().
    const int w = 220, h = 120;
    // Face: warm cream, slightly darker towards the bottom, with a dark frame.
    QLinearGradient face(0, 0, 0, h);
    face.setColorAt(0, QColor(250, 244, 222));
    face.setColorAt(1, QColor(232, 222, 190));
    p.fillRect(QRectF(0, 0, w, h), face);
    p.setPen(QPen(QColor(70, 64, 52), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, w - 2, h - 2));

    // Scale arc from level 0 to 1.25, everything above 1 in a deep red band.
    const QPointF centre(110, 120);
    auto arc = [&](double from, double to, double radius, const QPen& pen) {
        QPainterPath path;
        const int steps = 64;
        for (int i = 0; i <= steps; ++i) {
            const QPointF q = dialPoint(from + (to - from) * i / steps, radius);
            if (i == 0)
                path.moveTo(q);
            else
                path.lineTo(q);
        }
        p.strokePath(path, pen);
    };
    arc(0, 1.0, 88, QPen(QColor(40, 38, 34), 1.5));
    // Flat ends start the band exactly at level 1; Qt's default square cap would reach 3.5 points
    // back over the dark arc. Width 7 at radius 91 covers 87.5 to 94.5, so the inner edge sits on
    // that arc.
    arc(1.0, 1.25, 91, QPen(QColor(178, 40, 36), 7, Qt::SolidLine, Qt::FlatCap));

    // Ticks: long every 0.25, short every 0.05.
    for (int i = 0; i <= 25; ++i) {
        // Computed from the integer, so no rounding error builds up: 20 gives exactly 1.0 and
        // stays dark, 21 is the first red tick.
        const double level = i * 0.05;
        const bool major = i % 5 == 0;
        const QColor c = level > 1.0 ? QColor(150, 30, 28) : QColor(40, 38, 34);
        p.setPen(QPen(c, major ? 2.0 : 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(dialPoint(level, 88), dialPoint(level, major ? 99 : 94));
    }
    // Labels at the long ticks.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    const char* labels[] = {"0", "25", "50", "75", "100", "125"};
    for (int i = 0; i <= 5; ++i) {
        const QPointF q = dialPoint(i * 0.25, 78);
        const QRectF box(q.x() - 12, q.y() - 6, 24, 12);
        p.setPen(i == 5 ? QColor(150, 30, 28) : QColor(40, 38, 34));
        p.drawText(box, Qt::AlignCenter, QString::fromLatin1(labels[i]));
    }
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(70, 64, 52));
    p.drawText(QRectF(0, 62, w, 20), Qt::AlignCenter, QStringLiteral("VU"));
    // The needle's pivot cover.
    QRadialGradient cap(centre, 14);
    cap.setColorAt(0, QColor(90, 86, 78));
    cap.setColorAt(1, QColor(40, 38, 34));
    p.setPen(Qt::NoPen);
    p.setBrush(cap);
    p.drawEllipse(centre, 14, 14);
}

void drawSpectrumIcon(QPainter& p, const QColor& bar, const QColor& edge) {
    const double heights[] = {5, 9, 14, 11, 7, 12, 6, 4};
    for (int i = 0; i < 8; ++i) {
        const double h = heights[i];
        // Bars stand on y = 16 with gaps of 0.75; the last ends at 26.25 of the 28 points and the
        // tallest starts at y = 2.
        fillSymbol(p, rect(1 + i * 3.25, 16 - h, 2.5, h, 0.6), bar.lighter(130), bar, edge);
    }
    p.fillRect(QRectF(0, 16.5, 28, 1.5), edge);
}

using Draw = std::function<void(QPainter&)>;

struct Picture {
    const char* name;
    int width;
    int height;
    Draw draw;
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all = [] {
        const int s = 18;  // transport pictures are 18 x 18 points
        const QPainterPath play = triangle(QPointF(5, 2.5), QPointF(15.5, 9), QPointF(5, 15.5));
        std::vector<Picture> list;
        list.push_back({"rec_off.png", s, s, [](QPainter& p) { plain(p, disc(QPointF(9, 9), 6.5)); }});
        list.push_back({"rec_on.png", s, s, [](QPainter& p) {
            QRadialGradient g(QPointF(7.5, 7), 8);
            g.setColorAt(0, QColor(255, 120, 100));
            g.setColorAt(0.55, QColor(226, 36, 28));
            g.setColorAt(1, QColor(150, 14, 10));
            p.setPen(QPen(QColor(110, 8, 6), 0.8));
            p.setBrush(g);
            p.drawEllipse(QPointF(9, 9), 6.5, 6.5);
        }});
        // The path is captured by value: it is local to the initialiser, which has returned by the
        // time these functions run.
        list.push_back({"play_off.png", s, s, [play](QPainter& p) { plain(p, play); }});
        list.push_back({"play_on.png", s, s, [play](QPainter& p) {
            fillSymbol(p, play, QColor(96, 214, 104), QColor(28, 150, 48), QColor(14, 90, 26));
        }});
        list.push_back({"stop.png", s, s, [](QPainter& p) { plain(p, rect(3.5, 3.5, 11, 11, 1.2)); }});
        list.push_back({"pause.png", s, s, [](QPainter& p) {
            plain(p, rect(4, 3, 3.8, 12, 0.8));
            plain(p, rect(10.2, 3, 3.8, 12, 0.8));
        }});
        list.push_back({"prev.png", s, s, [](QPainter& p) {
            plain(p, rect(2.5, 3.5, 2.2, 11, 0.5));
            plain(p, triangle(QPointF(10, 3.5), QPointF(4.8, 9), QPointF(10, 14.5)));
            plain(p, triangle(QPointF(15.5, 3.5), QPointF(10.3, 9), QPointF(15.5, 14.5)));
        }});
        // Mirror image of prev.png, each x becoming 18 - x: the bar from 2.5 to 4.7 lands on 13.3
        // to 15.5.
        list.push_back({"next.png", s, s, [](QPainter& p) {
            plain(p, rect(13.3, 3.5, 2.2, 11, 0.5));
            plain(p, triangle(QPointF(8, 3.5), QPointF(13.2, 9), QPointF(8, 14.5)));
            plain(p, triangle(QPointF(2.5, 3.5), QPointF(7.7, 9), QPointF(2.5, 14.5)));
        }});
        list.push_back({"vumeter.png", 220, 120, drawDial});
        list.push_back({"spectrum_off.png", 28, 18, [](QPainter& p) {
            drawSpectrumIcon(p, QColor(120, 122, 126), QColor(80, 82, 86));
        }});
        list.push_back({"spectrum_hover.png", 28, 18, [](QPainter& p) {
            drawSpectrumIcon(p, QColor(60, 62, 66), QColor(30, 31, 34));
        }});
        list.push_back({"spectrum_on.png", 28, 18, [](QPainter& p) {
            drawSpectrumIcon(p, QColor(40, 150, 172), QColor(20, 90, 104));
        }});
        return list;
    }();
    return all;
}

}  // namespace

QStringList QVPictureArtwork::names() {
    QStringList list;
    for (const Picture& picture : pictures())
        list << QString::fromLatin1(picture.name);
    return list;
}

QImage QVPictureArtwork::render(const QString& name, qreal ratio) {
    // The negated test refuses NaN too. At ratio 16 the dial, the largest picture, takes 3520 x
    // 1920 pixels.
    if (!(ratio > 0) || !std::isfinite(ratio) || ratio > 16)
        return QImage();
    for (const Picture& picture : pictures()) {
        if (name != QLatin1String(picture.name))
            continue;
        // Whole device pixels; the drawing keeps its coordinates in points.
        const QSize pixels(int(std::ceil(picture.width * ratio - 1e-6)),
                           int(std::ceil(picture.height * ratio - 1e-6)));
        // Subtracting 1e-6 absorbs rounding error: 220 * 1.1 comes out just above 242 and would
        // otherwise become 243.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // Null when memory runs out or a tiny ratio rounds a side to 0 pixels; no painter could
        // begin on it.
        if (image.isNull())
            return image;
        image.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, and most drawings leave part of the area untouched.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        picture.draw(p);
        return image;
    }
    return QImage();
}
