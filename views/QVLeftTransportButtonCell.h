#pragma once
// A standard push button drawn with the pill with its disc end on the left, pressed look while
// it is down; the style draws its title and icon on top. For layouts that use standard buttons.
// Main thread.

#include "views/QVTransportButtonCell.h"

class QVLeftTransportButtonCell : public QVTransportButtonCell {
    Q_OBJECT
public:
    explicit QVLeftTransportButtonCell(QWidget* parent = nullptr);

    // The bezel for the given frame, in this button's (top-down) coordinates.
    void drawBezelWithFrame(QPainter& painter, const QRectF& frame) override;
};
