#pragma once
// The current time and the total length, "HH:MM:SS.hh / HH:MM:SS.hh", right-aligned one point
// from the right edge in translucent white Arial 10. The setters only store; showTimes() also
// asks for the redraw the change needs. Main thread.

#include <QColor>
#include <QFont>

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

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    // The width of `text` in the view's font, measured once for the text last asked about.
    double textWidth(const QString& text);
    // Where `text`, of that width, is drawn, with a few pixels to spare on its left for the ink
    // of its first glyph; up to the right edge; widget coordinates.
    QRect textArea(double width) const;

    // Text attributes: colour and font.
    QColor color_;
    QFont font_;
    double durationInSeconds_ = 0;
    double currentTimeInSeconds_ = 0;
    // The width of the text drawn last, kept for the next redraw of the same text.
    QString measuredText_;
    double measuredWidth_ = 0;
};
