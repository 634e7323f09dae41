#pragma once
// The recorder window's level meter: one circle per channel, in a row when the view is wider
// than high, otherwise in a column (first channel at the bottom); the disc grows more opaque
// with the level. Polls its data source 30 times a second. Main thread.

#include "views/QVLevelMeterView.h"

class QVCircularVUView : public QVLevelMeterView {
    Q_OBJECT
public:
    explicit QVCircularVUView(QWidget* parent = nullptr);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    static constexpr int kRowsPerFill = 8;
};
