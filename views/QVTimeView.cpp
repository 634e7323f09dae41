#include "views/QVTimeView.h"

#include <QFontMetricsF>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Truncation toward zero into 32 bits; values outside the range (and NaN) would be undefined
// behaviour in a plain conversion, so they are pinned.
int32_t truncated(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

QVTimeView::QVTimeView(QWidget* parent) : QVView(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    color_ = QColor::fromRgbF(1, 1, 1, 0.6f);
    font_ = QFont(QStringLiteral("Arial"));
    font_.setPixelSize(10);
}

QString QVTimeView::formatTime(double t) {
    const int32_t hours = truncated(t / 3600);
    const int32_t minutes = truncated(t / 60 - double(hours) * 60);
    const int32_t seconds = truncated(std::fmod(t, 60));
    const int32_t hundredths = truncated((t - double(truncated(t))) * 100);
    return QString::asprintf("%.2i:%.2i:%.2i.%.2i", hours, minutes, seconds, hundredths);
}

QString QVTimeView::displayText() const {
    return QStringLiteral("%1 / %2").arg(formatTime(currentTimeInSeconds_),
                                         formatTime(durationInSeconds_));
}

void QVTimeView::drawRect(QPainter& painter, const QRectF&) {
    const QString text = displayText();
    if (text != measuredText_) {
        measuredWidth_ = QFontMetricsF(font_).horizontalAdvance(text);
        measuredText_ = text;
    }
    drawText(painter, text, font_, color_, QPointF(width() - measuredWidth_ - 1, -1));
}
