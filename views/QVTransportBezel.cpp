/*
 * Paints the bezels as stacks of flat fills and partly transparent vertical grey gradients, each
 * laid over the one before, so the order of the calls decides the final shade. Inside the drawing
 * functions coordinates are relative to the frame's top-left corner. The left pill is built from
 * united paths, and the right one is that same drawing under a mirrored painter, so a change to
 * the left shows in both. The helpers that take a painter save and restore it, which keeps one
 * layer's clip from cutting the next.
 */
#include "views/QVTransportBezel.h"

#include <QLinearGradient>
#include <QPainterPath>

namespace {

QColor grey(double white, double alpha) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

// A vertical gradient from `top` at the rectangle's top to `bottom` at its bottom.
QLinearGradient vertical(const QRectF& rect, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void fillGradient(QPainter& p, const QRectF& rect, const QColor& top, const QColor& bottom) {
    p.save();
    p.fillRect(rect, vertical(rect, top, bottom));
    p.restore();
}

// The gradient spans the path's bounding box, so `top` and `bottom` fall exactly on the path's
// extremes. Intersecting keeps a clip the caller has already set.
void fillGradientClipped(QPainter& p, const QPainterPath& clip, const QColor& top,
                         const QColor& bottom) {
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    const QRectF rect = clip.boundingRect();
    p.fillRect(rect, vertical(rect, top, bottom));
    p.restore();
}

void fillPath(QPainter& p, const QPainterPath& path, const QColor& color) {
    p.save();
    p.fillPath(path, color);
    p.restore();
}

// The line is one point wide and centred on the path: an outline inset by 1.5 covers 1 to 2, so it
// meets fills that start at 2.
void strokePath(QPainter& p, const QPainterPath& path, const QColor& color) {
    p.save();
    QPen pen(color, 1.0);
    pen.setCapStyle(Qt::FlatCap);
    p.strokePath(path, pen);
    p.restore();
}

// The left-type pill: a disc end on the left joined to a rounded rectangle that starts 10
// points from the left edge. `top` and `bottom` are the insets from the frame's top and bottom;
// `discSide` and `bodySide` the sideways insets of the two parts.
QPainterPath pill(double w, double h, double discSide, double bodySide, double top,
                  double bottom) {
    // The disc spans discSide to 26 - discSide and is round only when its height matches: with
    // discSide 2 and insets of 2.5 it is 22 wide, a circle at h = 27.
    QPainterPath disc;
    disc.addEllipse(QRectF(discSide, top, 26 - 2 * discSide, h - top - bottom));
    QPainterPath body = roundedRect(QRectF(10 + bodySide, top, w - 10 - 2 * bodySide,
                                           h - top - bottom), 2.4);
    // United, so that a stroke follows the outer contour alone and not the edges where the two
    // parts overlap.
    return disc.united(body);
}

}  // namespace

void QVTransportBezel::drawTransportBezel(QPainter& p, const QRectF& frame, bool highlighted) {
    p.save();
    p.translate(frame.topLeft());
    const double w = frame.width();
    const double h = frame.height();
    if (!highlighted) {
        fillPath(p, roundedRect(QRectF(2, 2.5, w - 4, h - 7), 3.9), grey(0.9, 1));
        // This band has height only while h is above 12; at h = 24 it runs from 2 to 6.
        fillGradient(p, QRectF(2, 2, w - 4, h / 3 - 4), grey(0.96, 1), grey(1, 0));
        fillGradient(p, QRectF(2, 2, w - 4, h - 4), grey(0.65, 0), grey(0.65, 1));
        fillGradient(p, QRectF(2, h - 3, w - 4, 1), grey(0.45, 0), grey(0.45, 1));
        p.fillRect(QRectF(2, h - 3, w - 4, 1), grey(0.45, 1));
        // The face stops at h - 3.5, which leaves the dark line at h - 3 uncovered. At 0.75 it
        // lets a quarter of the layers below through.
        fillGradientClipped(p, roundedRect(QRectF(2, 2.5, w - 4, h - 6), 3.9), grey(0.89, 0.75),
                            grey(0.8, 0.75));
        // Stroked after the square-cornered gradients to hide their corners: (2, 2) lies about
        // 2.69 from the arc's centre at (3.9, 3.9), within the stroke's 1.9 to 2.9.
        strokePath(p, roundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 2.4), grey(0.45, 1));
        // The gloss still has 0.28 left where it ends at h / 2, so it stops in a visible edge
        // instead of fading out.
        fillGradientClipped(p, roundedRect(QRectF(2, 2, w - 4, h / 2 - 2), 2.4), grey(1, 0.7),
                            grey(1, 0.28));
    } else {
        fillPath(p, roundedRect(QRectF(2, 2.5, w - 4, h - 5), 3.9), grey(0.9, 1));
        // With the next gradient this makes the top darkest: over the 0.9 base, about 0.62 at the
        // top and 0.725 at the bottom, before the gloss.
        fillGradient(p, QRectF(2, 2, w - 4, h - 4), grey(0.55, 0.8), grey(0.55, 0));
        fillGradient(p, QRectF(2, 2, w - 4, h - 4), grey(0.55, 0), grey(0.55, 0.5));
        fillGradient(p, QRectF(2, h - 3, w - 4, 1), grey(0.45, 1), grey(0.45, 0));
        strokePath(p, roundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 2.4), grey(0.45, 1));
        fillGradientClipped(p, roundedRect(QRectF(2, 2, w - 4, h / 2 - 2), 2.4), grey(1, 0.5),
                            grey(1, 0.08));
    }
    p.restore();
}

void QVTransportBezel::drawLeftTypeBezel(QPainter& p, const QRectF& frame, bool highlighted) {
    p.save();
    p.translate(frame.topLeft());
    const double w = frame.width();
    const double h = frame.height();
    const QPainterPath outline = pill(w, h, 1, 1.5, 1.5, 1.5);
    const QPainterPath shape = pill(w, h, 2, 2, 2.5, 2.5);
    const QPainterPath base = pill(w, h, 2, 2, 2.5, 4.5);
    const QPainterPath face = pill(w, h, 2, 2, 2.5, 3.5);
    QPainterPath upper;
    upper.addRect(QRectF(0, 0, w, h / 2 + 2));
    // Cutting the shape at h / 2 + 2 gives the gloss the pill's curved top and a straight lower
    // edge.
    const QPainterPath gloss = shape.intersected(upper);
    QPainterPath sheenArea;
    sheenArea.addRect(QRectF(0, 2, w, h / 3 - 4));

    // The outline can come first here because the gradients that follow are clipped to shapes
    // lying inside it.
    strokePath(p, outline, grey(0.45, 1));
    fillPath(p, base, grey(0.9, 1));
    // Unlike fillGradientClipped, the gradient's rectangle is separate from the clip, so the sheen
    // can fade within its own band while the pill's contour cuts its sides.
    auto clippedGradient = [&](const QPainterPath& clip, const QRectF& rect, const QColor& top,
                               const QColor& bottom) {
        p.save();
        p.setClipPath(clip, Qt::IntersectClip);
        p.fillRect(rect, vertical(rect, top, bottom));
        p.restore();
    };
    const QRectF all = shape.boundingRect();
    if (!highlighted) {
        clippedGradient(shape, all, grey(0.45, 0), grey(0.45, 1));
        clippedGradient(shape, sheenArea.boundingRect(), grey(0.96, 1), grey(1, 0));
        clippedGradient(shape, all, grey(0.65, 0), grey(0.65, 1));
        clippedGradient(face, face.boundingRect(), grey(0.89, 0.75), grey(0.8, 0.75));
        p.fillRect(QRectF(12, h - 3, w - 14, 1), grey(0.45, 1));
        // A lighter step one point higher, where the disc's lower edge starts to curve up from the
        // straight line.
        p.fillRect(QRectF(8, h - 4, 5, 1), grey(0.6, 1));
        clippedGradient(gloss, gloss.boundingRect(), grey(1, 0.7), grey(1, 0.28));
    } else {
        clippedGradient(shape, all, grey(0.45, 1), grey(0.45, 0));
        clippedGradient(shape, sheenArea.boundingRect(), grey(0.76, 1), grey(0.76, 0));
        clippedGradient(shape, all, grey(0.65, 0), grey(0.65, 1));
        fillPath(p, face, grey(0.7, 0.75));
        p.fillRect(QRectF(12, h - 3, w - 14, 1), grey(0.55, 1));
        p.fillRect(QRectF(8, h - 4, 5, 1), grey(0.6, 1));
        clippedGradient(gloss, gloss.boundingRect(), grey(1, 0.45), grey(1, 0.07));
    }
    p.restore();
}

void QVTransportBezel::drawRightTypeBezel(QPainter& p, const QRectF& frame, bool highlighted) {
    p.save();
    // Local x lands at the frame's right edge minus x: in a frame 40 wide at 0, a disc from 2 to
    // 24 appears from 16 to 38. The position is already in the translation, so the frame passed on
    // starts at the origin.
    p.translate(frame.x() + frame.width(), frame.y());
    p.scale(-1, 1);
    drawLeftTypeBezel(p, QRectF(0, 0, frame.width(), frame.height()), highlighted);
    p.restore();
}
