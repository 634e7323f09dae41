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
    const double x = position_ * width();
    if (!std::isfinite(x))
        return;
    // The two-point line with flat ends is exactly the rectangle [x − 1, x + 1] × [0, height].
    // It is filled in pieces of a few rows: a fill of more rows hands its rows to Qt's worker
    // threads, which costs more in waking them than the few pixels do. Pieces meeting at whole
    // rows give the same pixels as one fill (and as the stroke).
    const QColor color = QColor::fromRgbF(1, 1, 1, float(alpha));
    const int h = height();
    for (int y = 0; y < h; y += kRowsPerFill)
        painter.fillRect(QRectF(x - 1.0, y, 2.0, std::min(kRowsPerFill, h - y)), color);
}
