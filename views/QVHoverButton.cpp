#include "views/QVHoverButton.h"

#include <QEnterEvent>
#include <QMetaObject>
#include <QMouseEvent>

#include "views/QVImageNamed.h"
#include "views/QVTransportButton.h"

QVHoverButton::QVHoverButton(QWidget* parent) : QVView(parent) {
    setMouseTracking(true);
    (void)state_;
}

void QVHoverButton::setOnImage(const QString& name) {
    onImage_ = QVImageNamed(name);
}

void QVHoverButton::setOffImage(const QString& name) {
    offImage_ = QVImageNamed(name);
}

void QVHoverButton::setHoverImage(const QString& name) {
    hoverImage_ = QVImageNamed(name);
}

void QVHoverButton::createTrackingArea() {
    if (hasTrackingArea_)
        return;
    hasTrackingArea_ = true;
    trackingArea_ = bounds();
}

void QVHoverButton::showEvent(QShowEvent* event) {
    createTrackingArea();
    QVView::showEvent(event);
}

void QVHoverButton::trackPointer(bool inside) {
    if (!hasTrackingArea_ || inside == pointerInTrackingArea_)
        return;
    pointerInTrackingArea_ = inside;
    if (inside)
        mouseEntered();
    else
        mouseExited();
}

bool QVHoverButton::inTrackingArea(QPointF widgetPoint) const {
    // The area keeps its bottom-left anchor; tested on widget pixels like the bounds.
    const QRectF area = flippedRect(trackingArea_);
    return widgetPoint.x() >= area.left() && widgetPoint.x() < area.right() &&
           widgetPoint.y() >= area.top() && widgetPoint.y() < area.bottom();
}

bool QVHoverButton::event(QEvent* event) {
    // Seen before the base class, which drops mouse events while the button is disabled: the
    // tracking area follows the pointer all the same.
    switch (event->type()) {
    case QEvent::Enter: {
        trackPointer(inTrackingArea(static_cast<QEnterEvent*>(event)->position()));
        break;
    }
    case QEvent::MouseMove: {
        trackPointer(inTrackingArea(static_cast<QMouseEvent*>(event)->position()));
        break;
    }
    case QEvent::Leave:
        trackPointer(false);
        break;
    default:
        break;
    }
    return QVView::event(event);
}

void QVHoverButton::mouseEntered() {
    if (!isEnabled())
        return;
    isHovering_ = true;
    update();
}

void QVHoverButton::mouseExited() {
    if (!isEnabled())
        return;
    isHovering_ = false;
    update();
}

void QVHoverButton::drawRect(QPainter& painter, const QRectF&) {
    drawImage(painter);
}

void QVHoverButton::drawImage(QPainter& painter) {
    const QImage& picture = isOn_ ? onImage_ : (isHovering_ ? hoverImage_ : offImage_);
    if (picture.isNull())
        return;
    const QPointF origin = QVTransportButton::pictureOrigin(size(), picture.size());
    // Plus-darker has no Qt counterpart; multiply is the nearest darkening mode.
    QVView::drawImage(painter, picture, origin,
                      isHighlighted_ ? QPainter::CompositionMode_Multiply
                                     : QPainter::CompositionMode_SourceAtop,
                      1.0);
}

bool QVHoverButton::insideBounds(const QMouseEvent* event) const {
    // Left and bottom edges inside, right and top edges outside. Qt reports the pointer at the
    // top-left corner of its pixel, so the test is made on widget pixels: x in [0, w), and the
    // row counted from the top in [0, h) (the same pixel rows as [0, h) counted from the bottom).
    const QPointF p = event->position();
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
}

void QVHoverButton::mousePressEvent(QMouseEvent* event) {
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

void QVHoverButton::mouseMoveEvent(QMouseEvent* event) {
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

void QVHoverButton::mouseReleaseEvent(QMouseEvent* event) {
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
