#pragma once
// The base of the recorder window's custom views: a widget that draws in bottom-up
// coordinates (origin at the bottom-left corner, y upwards, one unit per point).
//
// paintEvent() prepares a QPainter with that coordinate system and calls drawRect() with the
// dirty rectangle (the bounding rectangle of the region to repaint, in bottom-up coordinates);
// the painter is clipped to the region itself. Main thread only.

#include <QPainter>
#include <QRectF>
#include <QWidget>

#include <vector>

#include "platform/QVThreadCheck.h"

class QImage;

class QVView : public QWidget {
    Q_OBJECT
public:
    explicit QVView(QWidget* parent = nullptr);

    // (0, 0, width, height).
    QRectF bounds() const;

    // Asks for a redraw of the whole view (yes) at the next paint.
    void setNeedsDisplay(bool flag);
    // Asks for a redraw of one rectangle in bottom-up coordinates; the rectangle is widened to
    // whole pixels.
    void setNeedsDisplayInRect(const QRectF& rect);

    // Conversions between widget coordinates (top-down) and the view's bottom-up ones; the
    // same formula works in both directions.
    QRectF flippedRect(const QRectF& rect) const;
    QPointF flippedPoint(const QPointF& point) const;

    // Draws a whole picture with its lower-left corner at `lowerLeft` (bottom-up painter), upright,
    // with the given compositing and strength (0..1). The picture's size in points is its
    // deviceIndependentSize(); its corner is moved onto the nearest device pixel, so that a
    // picture drawn for the device's pixel ratio is copied pixel for pixel.
    static void drawImage(QPainter& painter, const QImage& image, QPointF lowerLeft,
                          QPainter::CompositionMode mode, qreal fraction);
    // The named application picture drawn for the device pixel ratio of the painter's device;
    // `fallback` when there is no name (or no such picture).
    static QImage pictureForDevice(QPainter& painter, const QString& name, const QImage& fallback);
    // The device pixels per point of what the painter paints into: the window's backing store
    // while a widget paints itself, the target of QWidget::render() or grab() otherwise.
    static qreal deviceRatio(QPainter& painter);
    // Draws text upright with the lower-left corner of its line box at `lowerLeft`.
    static void drawText(QPainter& painter, const QString& text, const QFont& font,
                         const QColor& color, QPointF lowerLeft);

protected:
    virtual void drawRect(QPainter& painter, const QRectF& dirtyRect) = 0;
    void paintEvent(QPaintEvent* event) override;
    // While drawRect() runs: the rectangles that make up the dirty region (bottom-up), for
    // views that can limit their work to them.
    const std::vector<QRectF>& rectsBeingDrawn() const { return rectsBeingDrawn_; }

private:
    std::vector<QRectF> rectsBeingDrawn_;
};
