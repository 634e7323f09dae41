/*
 * Each redraw walks levelData_ once per channel, painting a dial and then its needle on top. The
 * dial picture is loaded in the constructor and passed through pictureForDevice() at each redraw
 * to suit the painter's device.
 */
#include "views/QVAnalogVUView.h"

#include <cmath>
#include <numbers>

#include "views/QVImageNamed.h"

QVAnalogVUView::QVAnalogVUView(QWidget* parent) : QVLevelMeterView(60, parent) {
    backgroundImage_ = QVImageNamed(QStringLiteral("vumeter.png"));
}

void QVAnalogVUView::drawRect(QPainter& painter, const QRectF&) {
    if (levelData_.empty())
        return;
    const QImage dial = pictureForDevice(painter, QStringLiteral("vumeter.png"), backgroundImage_);
    const double imageWidth = dial.deviceIndependentSize().width();
    QPen pen(QColor::fromRgbF(1, 0, 0, 1), 3.0);
    pen.setCapStyle(Qt::FlatCap);
    for (size_t i = 0; i < levelData_.size(); ++i) {
        const float level = levelData_[i];
        const double x0 = double(i) * imageWidth;
        drawImage(painter, dial, QPointF(x0, 0), QPainter::CompositionMode_Source, 1.0);
        // Level 0 leans the needle 45 degrees left, 0.75 points it straight along +y and 1 leans
        // it 15 degrees right.
        const double a = (double(level) * 60 - 45) * std::numbers::pi / 180;
        const QPointF pivot(x0 + imageWidth * 0.5, 0);
        const QPointF end(x0 + 110 + 100 * std::sin(a), 100 * std::cos(a));
        // A NaN or infinite level gives no usable end point; that channel keeps its dial without a
        // needle.
        if (!std::isfinite(end.x()) || !std::isfinite(end.y()))
            continue;
        painter.setPen(pen);
        painter.drawLine(pivot, end);
    }
}
