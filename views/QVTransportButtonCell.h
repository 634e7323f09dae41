#pragma once
// A standard push button drawn with the rounded-rectangle transport bezel, pressed look while
// it is down; the style draws its title and icon on top. For layouts that use standard buttons.
// Main thread.

#include <QPushButton>

class QVTransportButtonCell : public QPushButton {
    Q_OBJECT
public:
    explicit QVTransportButtonCell(QWidget* parent = nullptr);

    // The bezel for the given frame, in this button's (top-down) coordinates. The pill-shaped
    // cells override it; the title and icon are drawn the same way for all.
    virtual void drawBezelWithFrame(QPainter& painter, const QRectF& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
};
