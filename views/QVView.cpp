/*
 * Turns Qt's top-down widget painting into bottom-up drawing: paintEvent flips the painter,
 * converts the dirty region and hands both to the subclass's drawRect. The flip would also turn
 * pictures and text upside down, so drawImage and drawText undo it locally and restore the painter
 * afterwards. Redraw requests take the opposite path, from bottom-up rectangles to widget pixels.
 */
#include "views/QVView.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>

#include <cmath>

#include "views/QVImageNamed.h"
#include "views/QVViewAccessibility.h"

QVView::QVView(QWidget* parent) : QWidget(parent) {
    QV_ASSERT_MAIN_THREAD();
    QVViewAccessibility::install();
}

QRectF QVView::bounds() const {
    return QRectF(0, 0, width(), height());
}

void QVView::setNeedsDisplay(bool flag) {
    QV_ASSERT_MAIN_THREAD();
    if (flag)
        update();
}

void QVView::setNeedsDisplayInRect(const QRectF& rect) {
    QV_ASSERT_MAIN_THREAD();
    if (rect.isEmpty())
        return;
    // At height 100, y = 20.5 with height 10 becomes 69.5 to 79.5 from the top, widened to 69 to
    // 80.
    update(flippedRect(rect).toAlignedRect());
}

QRectF QVView::flippedRect(const QRectF& rect) const {
    // The height is subtracted as well because the corner that names the rectangle changes from
    // lower-left to upper-left.
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF QVView::flippedPoint(const QPointF& point) const {
    return QPointF(point.x(), height() - point.y());
}

void QVView::drawImage(QPainter& painter, const QImage& image, QPointF lowerLeft,
                       QPainter::CompositionMode mode, qreal fraction) {
    if (image.isNull())
        return;
    const QSizeF size = image.deviceIndependentSize();
    painter.save();
    painter.setCompositionMode(mode);
    // Multiplied, so that an opacity set by the caller still counts.
    painter.setOpacity(painter.opacity() * fraction);
    const QTransform world = painter.deviceTransform();
    // Only without rotation, shear or sideways mirroring can the picture be placed by its corner
    // alone.
    if (world.type() <= QTransform::TxScale && world.m11() > 0) {
        // Upright already once the flip is undone: place the top-left corner on a whole
        // device pixel (mapped back through the painter's own base transform).
        QPointF corner = world.map(QPointF(lowerLeft.x(), lowerLeft.y() + size.height()));
        corner = QPointF(std::round(corner.x()), std::round(corner.y()));
        painter.resetTransform();
        // With the view's flip reset, this holds just the device's own scale and offset. Its
        // inverse takes the rounded pixel back to points: at ratio 2 without offset, 10.3 gives
        // 20.6, rounds to 21 and returns as 10.5.
        const QTransform base = painter.deviceTransform();
        painter.drawImage(base.inverted().map(corner), image);
    } else {
        // The origin moves to the picture's top edge and y is turned over, so its rows run
        // downwards; no pixel rounding here.
        painter.translate(lowerLeft.x(), lowerLeft.y() + size.height());
        painter.scale(1, -1);
        painter.drawImage(QPointF(0, 0), image);
    }
    painter.restore();
}

qreal QVView::deviceRatio(QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* target = engine != nullptr && engine->paintDevice() != nullptr
                                     ? engine->paintDevice()
                                     : painter.device();
    return target != nullptr ? target->devicePixelRatio() : 1.0;
}

QImage QVView::pictureForDevice(QPainter& painter, const QString& name, const QImage& fallback) {
    if (name.isEmpty() || painter.device() == nullptr)
        return fallback;
    const QImage picture = QVImageNamed(name, deviceRatio(painter));
    return picture.isNull() ? fallback : picture;
}

void QVView::drawText(QPainter& painter, const QString& text, const QFont& font,
                      const QColor& color, QPointF lowerLeft) {
    // The baseline sits one descent above the box's lower edge: with lowerLeft.y() 10 and descent
    // 3, at 13.
    const QFontMetricsF metrics(font);
    painter.save();
    // Upright text: undo the flip around the baseline.
    painter.translate(lowerLeft.x(), lowerLeft.y() + metrics.descent());
    painter.scale(1, -1);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(0, 0), text);
    painter.restore();
}

void QVView::paintEvent(QPaintEvent* event) {
    QV_ASSERT_MAIN_THREAD();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(0, height());
    painter.scale(1, -1);
    // Filled before drawRect and emptied after it, so the list never carries rectangles from one
    // paint into the next.
    rectsBeingDrawn_.clear();
    for (const QRect& r : event->region())
        rectsBeingDrawn_.push_back(flippedRect(QRectF(r)));
    drawRect(painter, flippedRect(QRectF(event->rect())));
    rectsBeingDrawn_.clear();
}
