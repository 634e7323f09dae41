#include "views/QVRightTransportButtonCell.h"

#include "views/QVTransportBezel.h"

QVRightTransportButtonCell::QVRightTransportButtonCell(QWidget* parent) : QVTransportButtonCell(parent) {}

void QVRightTransportButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
    // Drawn at the origin with the frame's size.
    QVTransportBezel::drawRightTypeBezel(painter, QRectF(QPointF(0, 0), frame.size()), isDown());
}
