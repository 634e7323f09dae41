#include "views/QVCircularVUView.h"

#include <algorithm>
#include <cmath>

namespace {

float unitAlpha(double a) {
    if (!(a >= 0))
        return 0;
    return float(std::min(a, 1.0));
}

}  // namespace

QVCircularVUView::QVCircularVUView(QWidget* parent) : QVLevelMeterView(30, parent) {}

QColor QVCircularVUView::fillColor(float level) {
    return QColor::fromRgbF(89 / 255.f, 156 / 255.f, 171 / 255.f, unitAlpha(level + 0.3f));
}

QColor QVCircularVUView::ringColor(float level) {
    return QColor::fromRgbF(1, 1, 1, unitAlpha(std::max(0.3, double(level) / 1.3)));
}

bool QVCircularVUView::drawnAlike(const std::vector<float>& shown, const std::vector<float>& next) const {
    // The view draws two idle discs for no levels; the number of discs must match as well.
    if (shown.size() != next.size())
        return false;
    // Solid colours reach the window's 8-bit pixels as this premultiplied value (deeper
    // formats blend in 16 bits, where a change below one 8-bit step is not visible either).
    const auto pixel = [](const QColor& c) { return qPremultiply(c.rgba64()).toArgb32(); };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (pixel(fillColor(shown[i])) != pixel(fillColor(next[i])) ||
            pixel(ringColor(shown[i])) != pixel(ringColor(next[i])))
            return false;
    }
    return true;
}

void QVCircularVUView::drawRect(QPainter& painter, const QRectF&) {
    if (levelData_.empty())
        levelData_ = {0.0f, 0.0f};
    const double w = width();
    const double h = height();
    const double n = double(levelData_.size());
    const double r = std::min(w, h) * 0.7 * 0.5;
    for (size_t i = 0; i < levelData_.size(); ++i) {
        const float level = levelData_[i];
        QPointF centre;
        if (w > h)
            centre = QPointF((w / 2) / n + double(i) * w / n, h / 2);
        else
            centre = QPointF(w / 2, (h / 2) / n + double(i) * h / n);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColor(level));
        // The disc is filled a few whole rows at a time: filled at once, its rows would be
        // handed to Qt's worker threads, whose waking costs more than the disc's pixels. A clip
        // on whole rows leaves every pixel as one fill gives it.
        const double bottom = std::floor(centre.y() - r);
        const double top = std::ceil(centre.y() + r);
        for (double y = bottom; y < top; y += kRowsPerFill) {
            painter.save();
            painter.setClipRect(QRectF(0, y, w, std::min(double(kRowsPerFill), top - y)), Qt::IntersectClip);
            painter.drawEllipse(centre, r, r);
            painter.restore();
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ringColor(level), 1.0));
        painter.drawEllipse(centre, r, r);
    }
}
