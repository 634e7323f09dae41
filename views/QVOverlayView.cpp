#include "views/QVOverlayView.h"

#include <QPainterPath>

#include <algorithm>

QVOverlayView::QVOverlayView(QWidget* parent) : QVView(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double QVOverlayView::cornerRadius() const {
    return std::min(height() * 0.5, std::min(width() * 0.5, 6.0));
}

void QVOverlayView::drawRect(QPainter& painter, const QRectF&) {
    const QRectF b = bounds();
    const double r = cornerRadius();
    // Four circular corners of radius r; with r at half the height the panel is a pill.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(b, r, r);
    painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.1f));
}
