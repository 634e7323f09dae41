#include "views/QVView.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>

QVView::QVView(QWidget* parent) : QWidget(parent) {
    QV_ASSERT_MAIN_THREAD();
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
    update(flippedRect(rect).toAlignedRect());
}

QRectF QVView::flippedRect(const QRectF& rect) const {
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

QPointF QVView::flippedPoint(const QPointF& point) const {
    return QPointF(point.x(), height() - point.y());
}

void QVView::drawImage(QPainter& painter, const QImage& image, QPointF lowerLeft,
                       QPainter::CompositionMode mode, qreal fraction) {
    if (image.isNull())
        return;
    painter.save();
    painter.translate(lowerLeft.x(), lowerLeft.y() + image.height());
    painter.scale(1, -1);
    painter.setCompositionMode(mode);
    painter.setOpacity(painter.opacity() * fraction);
    painter.drawImage(QPointF(0, 0), image);
    painter.restore();
}

void QVView::drawText(QPainter& painter, const QString& text, const QFont& font,
                      const QColor& color, QPointF lowerLeft) {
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
    rectsBeingDrawn_.clear();
    for (const QRect& r : event->region())
        rectsBeingDrawn_.push_back(flippedRect(QRectF(r)));
    drawRect(painter, flippedRect(QRectF(event->rect())));
    rectsBeingDrawn_.clear();
}
