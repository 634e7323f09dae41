/*
 * Draws the bezel under a painter flipped to y-down, then the picture under the bottom-up painter
 * that QVView supplies. A picture set by name is kept with its name, which drawing uses to fetch a
 * version for the device, with the stored one as fallback. The setters ask for no redraw.
 */
#include "views/QVTransportButton.h"

#include "views/QVImageNamed.h"
#include "views/QVTransportBezel.h"

QVTransportButton::QVTransportButton(QWidget* parent) : QVTrackingButton(false, parent) {}

void QVTransportButton::setOnImage(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    onImage_ = QVImageNamed(name);
    // An unknown name is dropped too, so drawing finds neither name nor picture and leaves the
    // bezel bare.
    onName_ = onImage_.isNull() ? QString() : name;
}

void QVTransportButton::setOffImage(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    offImage_ = QVImageNamed(name);
    offName_ = offImage_.isNull() ? QString() : name;
}

void QVTransportButton::drawRect(QPainter& painter, const QRectF&) {
    painter.save();
    // This cancels QVView's flip: at height 24, y = 2 becomes 22 and then 2 again.
    painter.translate(0, height());
    painter.scale(1, -1);
    drawBezel(painter);
    painter.restore();
    drawImage(painter);
}

void QVTransportButton::drawBezel(QPainter& flipped) {
    QVTransportBezel::drawTransportBezel(flipped, QRectF(0, 0, width(), height()), isHighlighted());
}

void QVTransportButton::drawImage(QPainter& painter) {
    const QImage picture = QVView::pictureForDevice(painter, isOn() ? onName_ : offName_,
                                                    isOn() ? onImage_ : offImage_);
    if (picture.isNull())
        return;
    // The first matching case below wins, so alpha_ counts only for an enabled button that is on
    // and not highlighted.
    const QPointF origin = pictureOrigin(size(), picture.deviceIndependentSize());
    // Plus-darker has no Qt counterpart; multiply is the nearest darkening mode.
    if (isHighlighted() && isOn())
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_Multiply, 1.0);
    else if (!isEnabled())
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, 0.5);
    else if (isOn())
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, alpha_);
    else
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, 1.0);
}
