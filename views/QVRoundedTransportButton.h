#pragma once
// The previous and next buttons: a transport button whose bezel is a pill with one disc end,
// on the left for type 1, on the right for any other type. Main thread.

#include <cstdint>

#include "views/QVTransportButton.h"

class QVRoundedTransportButton : public QVTransportButton {
    Q_OBJECT
public:
    explicit QVRoundedTransportButton(QWidget* parent = nullptr);

    int32_t type() const { return type_; }
    void setType(int32_t type) { QV_ASSERT_MAIN_THREAD(); type_ = type; }  // no redraw

    // The two pill bezels, in a painter whose y axis points down.
    void drawLeftTypeButtonWithFrame(QPainter& flipped, const QRectF& frame);
    void drawRightTypeButtonWithFrame(QPainter& flipped, const QRectF& frame);

protected:
    void drawBezel(QPainter& flipped) override;

private:
    int32_t type_ = 0;
};
