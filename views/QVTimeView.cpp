#include "views/QVTimeView.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextLayout>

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

namespace {

// What a time text is made of, in the order of the glyph table's slots.
constexpr char16_t kTimeCharacters[] = u"0123456789:./ -";

}  // namespace

int QVTimeView::slotOf(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    switch (u) {
    case u':': return 10;
    case u'.': return 11;
    case u'/': return 12;
    case u' ': return 13;
    case u'-': return 14;
    default: return -1;
    }
}

const QVTimeView::GlyphTable& QVTimeView::glyphTable() {
    if (glyphs_.built)
        return glyphs_;
    GlyphTable& table = glyphs_;
    table.built = true;
    const QFontMetricsF metrics(font_);
    table.descent = metrics.descent();
    table.rawFont = QRawFont::fromFont(font_);
    if (!table.rawFont.isValid())
        return table;
    // Every ordered pair of the characters side by side, laid out by the font as drawText
    // would: the table is used only if that layout puts each glyph where the sum of the
    // advances before it does, and is as wide as the sum of them all.
    const QString characters = QString::fromUtf16(kTimeCharacters);
    QString pairs;
    for (QChar a : characters)
        for (QChar b : characters)
            pairs += QString(a) + b;
    QTextLayout layout(pairs, font_);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return table;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (const QGlyphRun& run : line.glyphRuns()) {
        if (run.rawFont() != table.rawFont)
            return table;  // a character comes from another font
        glyphs += run.glyphIndexes();
        positions += run.positions();
    }
    if (glyphs.size() != pairs.size())
        return table;
    for (int i = 0; i < characters.size(); ++i) {
        // The first glyph of each character's first pair; its advance is where the next starts.
        const int at = 2 * characters.size() * i;
        table.glyph[size_t(i)] = glyphs[at];
        table.advance[size_t(i)] = positions[at + 1].x() - positions[at].x();
    }
    double x = positions.isEmpty() ? 0 : positions[0].x();
    for (int i = 0; i < pairs.size(); ++i) {
        const int slot = slotOf(pairs[i]);
        if (slot < 0 || glyphs[i] != table.glyph[size_t(slot)] || positions[i].x() != x ||
            positions[i].y() != positions[0].y())
            return table;
        x += table.advance[size_t(slot)];
    }
    table.usable = x - positions[0].x() == metrics.horizontalAdvance(pairs);
    return table;
}

bool QVTimeView::drawsFromGlyphTable() {
    return glyphTable().usable;
}

double QVTimeView::textWidth(const QString& text) {
    if (text != measuredText_) {
        const GlyphTable& table = glyphTable();
        double width = 0;
        bool summed = table.usable;
        for (QChar c : text) {
            const int slot = slotOf(c);
            if (slot < 0) {
                summed = false;
                break;
            }
            width += table.advance[size_t(slot)];
        }
        measuredWidth_ = summed ? width : QFontMetricsF(font_).horizontalAdvance(text);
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
    const QPointF lowerLeft(width() - textWidth(text) - 1, -1);
    const GlyphTable& table = glyphTable();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    if (table.usable) {
        glyphs.reserve(text.size());
        positions.reserve(text.size());
        double x = 0;
        for (QChar c : text) {
            const int slot = slotOf(c);
            if (slot < 0) {
                glyphs.clear();
                break;
            }
            glyphs.append(table.glyph[size_t(slot)]);
            positions.append(QPointF(x, 0));
            x += table.advance[size_t(slot)];
        }
    }
    painter.save();
    // Upright text: undo the flip around the baseline, as drawText does.
    painter.translate(lowerLeft.x(), lowerLeft.y() + table.descent);
    painter.scale(1, -1);
    // The glyphs go the painter's cached-glyph way only when they are moved, not scaled: the
    // same way drawText's go then. Under any other transform the text is laid out.
    if (glyphs.isEmpty() || painter.deviceTransform().type() > QTransform::TxTranslate) {
        painter.restore();
        drawText(painter, text, font_, color_, lowerLeft);
        return;
    }
    QGlyphRun run;
    run.setRawFont(table.rawFont);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.setPen(color_);
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.restore();
}
