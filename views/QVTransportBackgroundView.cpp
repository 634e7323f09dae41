#include "views/QVTransportBackgroundView.h"

#include <QLinearGradient>

QVTransportBackgroundView::QVTransportBackgroundView(QWidget* parent) : QVView(parent) {}

void QVTransportBackgroundView::drawBar(QPainter& painter, const QRectF& bounds) {
    painter.save();
    // Bottom-up: 0.83 along the bottom edge, 0.9 along the top.
    QLinearGradient gradient(0, bounds.y(), 0, bounds.y() + bounds.height());
    gradient.setColorAt(0, QColor::fromRgbF(0.83f, 0.83f, 0.83f, 1));
    gradient.setColorAt(1, QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1));
    painter.fillRect(bounds, gradient);
    painter.fillRect(QRectF(bounds.x(), bounds.y() + bounds.height() - 1, bounds.width(), 1),
                     QColor::fromRgbF(1, 1, 1, 1));
    painter.restore();
}

void QVTransportBackgroundView::drawRect(QPainter& painter, const QRectF&) {
    // A resize repaints the whole widget in Qt, so the gradient is always drawn whole.
    drawBar(painter, bounds());
    if (renderBottomShadow_)
        painter.fillRect(QRectF(0, 0, width(), 1.3), QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1));
}
