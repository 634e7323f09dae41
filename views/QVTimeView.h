#pragma once
// The current time and the total length, "HH:MM:SS.hh / HH:MM:SS.hh", right-aligned one point
// from the right edge in translucent white Arial 10. The setters only store; showTimes() also
// asks for the redraw the change needs. Main thread.
//
// The text changes at nearly every tick, and laying it out (shaping it) cost more than drawing
// it: when the font gives every character a time text is made of one fixed advance, whatever
// stands beside it (checked once against the font's own layout of every pair of them), the
// text is measured as the sum of those advances and drawn as a run of the font's glyphs at
// those positions, the same pixels as the painter's drawText. Otherwise it is laid out.

#include <QColor>
#include <QFont>
#include <QRawFont>

#include <array>

#include "views/QVView.h"

class QVTimeView : public QVView {
    Q_OBJECT
public:
    explicit QVTimeView(QWidget* parent = nullptr);

    double durationInSeconds() const { return durationInSeconds_; }
    void setDurationInSeconds(double seconds) { QV_ASSERT_MAIN_THREAD(); durationInSeconds_ = seconds; }
    double currentTimeInSeconds() const { return currentTimeInSeconds_; }
    void setCurrentTimeInSeconds(double seconds) { QV_ASSERT_MAIN_THREAD(); currentTimeInSeconds_ = seconds; }

    // Sets both times and, when the text shown changes, asks for the redraw of only the part
    // of the view that the old and the new text cover (nothing else of the view is drawn).
    void showTimes(double currentSeconds, double durationSeconds);

    // t as hours:minutes:seconds.hundredths, every field truncated (never rounded), at least two
    // digits each.
    static QString formatTime(double t);
    // What the view shows: current time " / " duration.
    QString displayText() const;

    const QFont& font() const { return font_; }
    const QColor& color() const { return color_; }
    // Whether the text is drawn from the glyph table (see above) rather than laid out.
    bool drawsFromGlyphTable();

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    // The width of `text` in the view's font, measured once for the text last asked about.
    double textWidth(const QString& text);
    // Where `text`, of that width, is drawn, with a few pixels to spare on its left for the ink
    // of its first glyph; up to the right edge; widget coordinates.
    QRect textArea(double width) const;

    // The glyph and the advance of each character a time text is made of, for the view's font.
    struct GlyphTable {
        static constexpr int kSlots = 15;
        bool built = false;
        bool usable = false;
        QRawFont rawFont;
        std::array<quint32, kSlots> glyph{};
        std::array<double, kSlots> advance{};
        double descent = 0;
    };
    // The slot of a time text's character in the glyph table; -1 for any other.
    static int slotOf(QChar c);
    const GlyphTable& glyphTable();

    // Text attributes: colour and font.
    QColor color_;
    QFont font_;
    double durationInSeconds_ = 0;
    double currentTimeInSeconds_ = 0;
    // The width of the text drawn last, kept for the next redraw of the same text.
    QString measuredText_;
    double measuredWidth_ = 0;
    GlyphTable glyphs_;
};

