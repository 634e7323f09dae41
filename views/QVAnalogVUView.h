#pragma once
// A needle meter: one dial ("vumeter.png", 220 points wide) per channel side by side, with a
// red needle 100 points long whose angle from the vertical is level × 60 − 45 degrees.
// Polls its data source 60 times a second; draws nothing until levels came. Main thread.

#include <QImage>

#include "views/QVLevelMeterView.h"

class QVAnalogVUView : public QVLevelMeterView {
    Q_OBJECT
public:
    explicit QVAnalogVUView(QWidget* parent = nullptr);

    const QImage& backgroundImage() const { return backgroundImage_; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    QImage backgroundImage_;
};
