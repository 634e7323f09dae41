#include "views/QVRightTransportButtonCell.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "views/QVTransportBezel.h"

QVRightTransportButtonCell::QVRightTransportButtonCell(QWidget* parent) : QPushButton(parent) {}

void QVRightTransportButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
    // Drawn at the origin with the frame's size.
    QVTransportBezel::drawRightTypeBezel(painter, QRectF(QPointF(0, 0), frame.size()), isDown());
}

void QVRightTransportButtonCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBezelWithFrame(painter, QRectF(rect()));
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}
