/*
 * Replaces the push button's painting: the bezel goes down first, then the style adds the label
 * alone, so its own bevel does not cover the bezel.
 */
#include "views/QVTransportButtonCell.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "platform/QVThreadCheck.h"
#include "views/QVTransportBezel.h"

QVTransportButtonCell::QVTransportButtonCell(QWidget* parent) : QPushButton(parent) {
    QV_ASSERT_MAIN_THREAD();
}

void QVTransportButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
    // Drawn at the origin with the frame's size.
    QVTransportBezel::drawTransportBezel(painter, QRectF(QPointF(0, 0), frame.size()), isDown());
}

void QVTransportButtonCell::paintEvent(QPaintEvent*) {
    QV_ASSERT_MAIN_THREAD();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBezelWithFrame(painter, QRectF(rect()));
    QStyleOptionButton option;
    // Copies the button's text, icon and state into the option; without it the style would have no
    // label to draw.
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}
