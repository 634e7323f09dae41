/*
 * Chooses the pill from type_ each time drawBezel() runs and leaves the painting to
 * QVTransportBezel, passing isHighlighted() so the look follows the button's current state.
 */
#include "views/QVRoundedTransportButton.h"

#include "views/QVTransportBezel.h"

QVRoundedTransportButton::QVRoundedTransportButton(QWidget* parent) : QVTransportButton(parent) {}

void QVRoundedTransportButton::drawBezel(QPainter& flipped) {
    const QRectF frame(0, 0, width(), height());
    // A new button has type 0 and so gets the right pill until setType(1).
    if (type_ == 1)
        drawLeftTypeButtonWithFrame(flipped, frame);
    else
        drawRightTypeButtonWithFrame(flipped, frame);
}

void QVRoundedTransportButton::drawLeftTypeButtonWithFrame(QPainter& flipped, const QRectF& frame) {
    QVTransportBezel::drawLeftTypeBezel(flipped, frame, isHighlighted());
}

void QVRoundedTransportButton::drawRightTypeButtonWithFrame(QPainter& flipped, const QRectF& frame) {
    QVTransportBezel::drawRightTypeBezel(flipped, frame, isHighlighted());
}
