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

namespace {

// One field as "%.2i" prints it: at least two digits, a minus sign before a negative value.
void appendField(QChar*& out, int32_t v) {
    uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    if (v < 0)
        *out++ = QLatin1Char('-');
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 2)
        digits[n++] = '0';
    while (n > 0)
        *out++ = QLatin1Char(digits[--n]);
}

}  // namespace

QString QVTimeView::formatTime(double t) {
    const int32_t hours = truncated(t / 3600);
    const int32_t minutes = truncated(t / 60 - double(hours) * 60);
    const int32_t seconds = truncated(std::fmod(t, 60));
    const int32_t hundredths = truncated((t - double(truncated(t))) * 100);
    // Written digit by digit: this runs at every tick of the window.
    QChar text[48];
    QChar* out = text;
    appendField(out, hours);
    *out++ = QLatin1Char(':');
    appendField(out, minutes);
    *out++ = QLatin1Char(':');
    appendField(out, seconds);
    *out++ = QLatin1Char('.');
    appendField(out, hundredths);
    return QString(text, out - text);
}

QString QVTimeView::displayText() const {
    return formatTime(currentTimeInSeconds_) + QLatin1String(" / ") + formatTime(durationInSeconds_);
}

double QVTimeView::textWidth(const QString& text) {
    if (text != measuredText_) {
        measuredWidth_ = QFontMetricsF(font_).horizontalAdvance(text);
        measuredText_ = text;
    }
    return measuredWidth_;
}

QRect QVTimeView::textArea(double textWidth) const {
    const int left = int(std::floor(width() - textWidth - 1)) - 3;
    return QRect(left, 0, width() - left, height());
}

void QVTimeView::showTimes(double currentSeconds, double durationSeconds) {
    QV_ASSERT_MAIN_THREAD();
    const QString before = displayText();
    currentTimeInSeconds_ = currentSeconds;
    durationInSeconds_ = durationSeconds;
    const QString after = displayText();
    if (after == before)
        return;
    const QRect old = textArea(textWidth(before));
    update(old | textArea(textWidth(after)));
}

void QVTimeView::drawRect(QPainter& painter, const QRectF&) {
    const QString text = displayText();
    drawText(painter, text, font_, color_, QPointF(width() - textWidth(text) - 1, -1));
}
