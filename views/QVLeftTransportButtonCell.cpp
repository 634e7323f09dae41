#include "views/QVLeftTransportButtonCell.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "views/QVTransportBezel.h"

QVLeftTransportButtonCell::QVLeftTransportButtonCell(QWidget* parent) : QPushButton(parent) {}

void QVLeftTransportButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
    // Drawn at the origin with the frame's size.
    QVTransportBezel::drawLeftTypeBezel(painter, QRectF(QPointF(0, 0), frame.size()), isDown());
}

void QVLeftTransportButtonCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBezelWithFrame(painter, QRectF(rect()));
    QStyleOptionButton option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}
