#pragma once
// The current time and the total length, "HH:MM:SS.hh / HH:MM:SS.hh", right-aligned one point
// from the right edge in translucent white Arial 10. The setters only store. Main thread.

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
    // Text attributes: colour and font.
    QColor color_;
    QFont font_;
    double durationInSeconds_ = 0;
    double currentTimeInSeconds_ = 0;
    // The width of the text drawn last, kept for the next redraw of the same text.
    QString measuredText_;
    double measuredWidth_ = 0;
};
