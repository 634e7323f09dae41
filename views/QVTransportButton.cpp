#include "views/QVTransportButton.h"

#include <QMetaObject>
#include <QMouseEvent>

#include <cmath>

#include "views/QVImageNamed.h"
#include "views/QVTransportBezel.h"

QVTransportButton::QVTransportButton(QWidget* parent) : QVView(parent) {}

void QVTransportButton::setOnImage(const QString& name) {
    onImage_ = QVImageNamed(name);
}

void QVTransportButton::setOffImage(const QString& name) {
    offImage_ = QVImageNamed(name);
}

void QVTransportButton::setIsOn(bool isOn) {
    isOn_ = isOn;
    update();
}

void QVTransportButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        update();
    QVView::changeEvent(event);
}

QPointF QVTransportButton::pictureOrigin(QSizeF buttonSize, QSizeF pictureSize) {
    double x = buttonSize.width() / 2 - pictureSize.width() / 2;
    double y = buttonSize.height() / 2 - pictureSize.height() / 2;
    // Odd size differences would put the picture between pixels: move it onto whole points.
    if (x != std::trunc(x))
        x += 0.5;
    if (y != std::trunc(y))
        y -= 0.5;
    return QPointF(x, y);
}

void QVTransportButton::drawRect(QPainter& painter, const QRectF&) {
    painter.save();
    painter.translate(0, height());
    painter.scale(1, -1);
    drawBezel(painter);
    painter.restore();
    drawImage(painter);
}

void QVTransportButton::drawBezel(QPainter& flipped) {
    QVTransportBezel::drawTransportBezel(flipped, QRectF(0, 0, width(), height()), isHighlighted_);
}

void QVTransportButton::drawImage(QPainter& painter) {
    const QImage& picture = isOn_ ? onImage_ : offImage_;
    if (picture.isNull())
        return;
    const QPointF origin = pictureOrigin(size(), picture.size());
    // Plus-darker has no Qt counterpart; multiply is the nearest darkening mode.
    if (isHighlighted_ && isOn_)
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_Multiply, 1.0);
    else if (!isEnabled())
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, 0.5);
    else if (isOn_)
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, alpha_);
    else
        QVView::drawImage(painter, picture, origin, QPainter::CompositionMode_SourceAtop, 1.0);
}

bool QVTransportButton::insideBounds(const QMouseEvent* event) const {
    // Left and bottom edges inside, right and top edges outside. Qt reports the pointer at the
    // top-left corner of its pixel, so the test is made on widget pixels: x in [0, w), and the
    // row counted from the top in [0, h) (the same pixel rows as [0, h) counted from the bottom).
    const QPointF p = event->position();
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
}

void QVTransportButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (!isEnabled())
        return;
    tracking_ = true;
    isHighlighted_ = true;
    if (isSwitch_) {
        prevOn_ = isOn_;
        isOn_ = !isOn_;
    }
    update();
}

void QVTransportButton::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    if (!isEnabled())
        return;
    if (insideBounds(event)) {
        isHighlighted_ = true;
        if (isSwitch_)
            isOn_ = !prevOn_;
    } else {
        isHighlighted_ = false;
        if (isSwitch_)
            isOn_ = prevOn_;
    }
    update();
}

void QVTransportButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tracking_) {
        event->ignore();
        return;
    }
    event->accept();
    tracking_ = false;
    if (!isEnabled())
        return;
    isHighlighted_ = false;
    update();
    if (insideBounds(event))
        sendAction();
}

void QVTransportButton::sendAction() {
    if (target_.isNull() || action_.isEmpty())
        return;
    QMetaObject::invokeMethod(target_.data(), action_.constData(), Qt::DirectConnection,
                              Q_ARG(QObject*, this));
}
