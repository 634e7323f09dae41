/*
 * Fills its whole bounds at each redraw, as WA_OpaquePaintEvent requires: Qt erases nothing
 * beforehand.
 */
#include "views/QVBackgroundBox.h"

#include "views/QVTransportBackgroundView.h"

QVBackgroundBox::QVBackgroundBox(QWidget* parent) : QVView(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QVBackgroundBox::drawRect(QPainter& painter, const QRectF&) {
    QVTransportBackgroundView::drawBar(painter, bounds());
}
