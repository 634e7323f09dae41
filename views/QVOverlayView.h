#pragma once
// A faint white rounded panel (white at alpha 0.1, corner radius at most 6 points and at most
// half the shorter side) to lay over other views. Transparent to the mouse. Main thread.

#include "views/QVView.h"

class QVOverlayView : public QVView {
    Q_OBJECT
public:
    explicit QVOverlayView(QWidget* parent = nullptr);

    // The corner radius for the current size.
    double cornerRadius() const;

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};
