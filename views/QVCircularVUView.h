#pragma once
// The recorder window's level meter: one circle per channel, in a row when the view is wider
// than high, otherwise in a column (first channel at the bottom); the disc grows more opaque
// with the level. Polls its data source 30 times a second. Main thread.

#include "views/QVLevelMeterView.h"

class QVCircularVUView : public QVLevelMeterView {
    Q_OBJECT
public:
    explicit QVCircularVUView(QWidget* parent = nullptr);

    // The colours a disc of this level is filled and ringed with.
    static QColor fillColor(float level);
    static QColor ringColor(float level);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    // Alike when every disc gets the same fill and ring colour once reduced to the 8-bit
    // premultiplied colour the painter blends into the window's pixels.
    bool drawnAlike(const std::vector<float>& shown, const std::vector<float>& next) const override;

private:
    static constexpr int kRowsPerFill = 8;
};
