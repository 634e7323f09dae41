#include "views/QVTrackingButton.h"

#include <QMetaObject>
#include <QMouseEvent>

#include <cmath>

QVTrackingButton::QVTrackingButton(bool isSwitch, QWidget* parent)
    : QVView(parent), isSwitch_(isSwitch) {}

void QVTrackingButton::setIsOn(bool isOn) {
    QV_ASSERT_MAIN_THREAD();
    isOn_ = isOn;
    update();
}

void QVTrackingButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        update();
    QVView::changeEvent(event);
}

bool QVTrackingButton::insideBounds(const QMouseEvent* event) const {
    // Left and bottom edges inside, right and top edges outside. Qt reports the pointer at the
    // top-left corner of its pixel, so the test is made on widget pixels: x in [0, w), and the
    // row counted from the top in [0, h) (the same pixel rows as [0, h) counted from the bottom).
    const QPointF p = event->position();
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
}

void QVTrackingButton::mousePressEvent(QMouseEvent* event) {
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

void QVTrackingButton::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    if (!isEnabled())
        return;
    const bool inside = insideBounds(event);
    isHighlighted_ = inside;
    if (isSwitch_)
        isOn_ = inside ? !prevOn_ : prevOn_;
    update();
}

void QVTrackingButton::mouseReleaseEvent(QMouseEvent* event) {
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
    if (insideBounds(event) && !target_.isNull() && !action_.isEmpty())
        QMetaObject::invokeMethod(target_.data(), action_.constData(), Qt::DirectConnection,
                                  Q_ARG(QObject*, this));
}

void QVTrackingButton::performClick() {
    QV_ASSERT_MAIN_THREAD();
    if (!isEnabled())
        return;
    if (isSwitch_)
        isOn_ = !isOn_;
    update();
    if (!target_.isNull() && !action_.isEmpty())
        QMetaObject::invokeMethod(target_.data(), action_.constData(), Qt::DirectConnection,
                                  Q_ARG(QObject*, this));
}

QPointF QVTrackingButton::pictureOrigin(QSizeF buttonSize, QSizeF pictureSize) {
    double x = buttonSize.width() / 2 - pictureSize.width() / 2;
    double y = buttonSize.height() / 2 - pictureSize.height() / 2;
    // Odd size differences would put the picture between pixels: move it onto whole points.
    if (x != std::trunc(x))
        x += 0.5;
    if (y != std::trunc(y))
        y -= 0.5;
    return QPointF(x, y);
}
