#pragma once
// The light grey bar behind the transport buttons: a gradient from grey 0.83 at the bottom to
// 0.9 at the top, a white line along the top edge and, while renderBottomShadow is set, a dark
// line along the bottom edge. Main thread.

#include "views/QVView.h"

class QVTransportBackgroundView : public QVView {
    Q_OBJECT
public:
    explicit QVTransportBackgroundView(QWidget* parent = nullptr);

    bool renderBottomShadow() const { return renderBottomShadow_; }
    void setRenderBottomShadow(bool render) { QV_ASSERT_MAIN_THREAD(); renderBottomShadow_ = render; }  // no redraw

    // The gradient and the top line over `bounds` (bottom-up painter); shared with the
    // background box.
    static void drawBar(QPainter& painter, const QRectF& bounds);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    bool renderBottomShadow_ = false;
};
