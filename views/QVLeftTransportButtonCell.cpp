#include "views/QVLeftTransportButtonCell.h"

#include "views/QVTransportBezel.h"

QVLeftTransportButtonCell::QVLeftTransportButtonCell(QWidget* parent) : QVTransportButtonCell(parent) {}

void QVLeftTransportButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
    // Drawn at the origin with the frame's size.
    QVTransportBezel::drawLeftTypeBezel(painter, QRectF(QPointF(0, 0), frame.size()), isDown());
}
