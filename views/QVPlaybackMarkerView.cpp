#include "views/QVPlaybackMarkerView.h"

#include <algorithm>
#include <cmath>

QVPlaybackMarkerView::QVPlaybackMarkerView(QWidget* parent) : QVView(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVPlaybackMarkerView::drawRect(QPainter& painter, const QRectF&) {
    double alpha = std::max(0.3, audioLevel_);
    if (!(alpha <= 1.0))  // also catches NaN
        alpha = 1.0;
    QPen pen(QColor::fromRgbF(1, 1, 1, float(alpha)), 2.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const double x = position_ * width();
    if (!std::isfinite(x))
        return;
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
}
