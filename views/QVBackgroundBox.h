#pragma once
// A box for grouping areas of the window, painted with the transport bar's grey gradient and
// top line (no bottom line). Opaque. Main thread.

#include "views/QVView.h"

class QVBackgroundBox : public QVView {
    Q_OBJECT
public:
    explicit QVBackgroundBox(QWidget* parent = nullptr);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};
