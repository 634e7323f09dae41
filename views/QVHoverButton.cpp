/*
 * Turns Qt's enter, move and leave events into a hover state, and picks the picture to paint from
 * that state and the on/off state. event() tests the pointer against the area that showEvent()
 * fixed, trackPointer() reduces the results to changes, and mouseEntered() and mouseExited() set
 * the flag and ask for a redraw.
 */
#include "views/QVHoverButton.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include "views/QVImageNamed.h"

QVHoverButton::QVHoverButton(QWidget* parent) : QVTrackingButton(true, parent) {
    // Without this Qt sends moves only while a mouse button is held, and crossing the area's edge
    // inside the widget would go unnoticed.
    setMouseTracking(true);
}

void QVHoverButton::setOnImage(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    onImage_ = QVImageNamed(name);
    // The name is kept only if it gave a picture, so an unknown name leaves both image and name
    // empty.
    onName_ = onImage_.isNull() ? QString() : name;
}

void QVHoverButton::setOffImage(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    offImage_ = QVImageNamed(name);
    offName_ = offImage_.isNull() ? QString() : name;
}

void QVHoverButton::setHoverImage(const QString& name) {
    QV_ASSERT_MAIN_THREAD();
    hoverImage_ = QVImageNamed(name);
    hoverName_ = hoverImage_.isNull() ? QString() : name;
}

void QVHoverButton::showEvent(QShowEvent* event) {
    // Later shows skip this, so hiding and showing a resized button keeps the first area.
    if (!hasTrackingArea_) {
        hasTrackingArea_ = true;
        trackingArea_ = bounds();
    }
    QVTrackingButton::showEvent(event);
}

void QVHoverButton::trackPointer(bool inside) {
    // Repeated moves on the same side of the edge stop here, as does everything before the first
    // show.
    if (!hasTrackingArea_ || inside == pointerInTrackingArea_)
        return;
    // Recorded even while the button is disabled: if it is enabled with the pointer already
    // inside, hovering starts only after the pointer leaves and enters again.
    pointerInTrackingArea_ = inside;
    if (inside)
        mouseEntered();
    else
        mouseExited();
}

bool QVHoverButton::inTrackingArea(QPointF widgetPoint) const {
    // The area keeps its bottom-left anchor; tested on widget pixels like the bounds.
    const QRectF area = flippedRect(trackingArea_);
    // Left and top edges count as inside, right and bottom do not: an area from 0 to 40 holds 39.5
    // but not 40.
    return widgetPoint.x() >= area.left() && widgetPoint.x() < area.right() &&
           widgetPoint.y() >= area.top() && widgetPoint.y() < area.bottom();
}

bool QVHoverButton::event(QEvent* event) {
    // Seen before the base class, which drops mouse events while the button is disabled: the
    // tracking area follows the pointer all the same.
    switch (event->type()) {
    case QEvent::Enter:
        trackPointer(inTrackingArea(static_cast<QEnterEvent*>(event)->position()));
        break;
    case QEvent::MouseMove:
        trackPointer(inTrackingArea(static_cast<QMouseEvent*>(event)->position()));
        break;
    case QEvent::Leave:
        trackPointer(false);
        break;
    default:
        break;
    }
    return QVTrackingButton::event(event);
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
    // The on picture wins over hovering, which shows only while the button is off.
    const QImage picture =
        isOn() ? pictureForDevice(painter, onName_, onImage_)
               : (isHovering_ ? pictureForDevice(painter, hoverName_, hoverImage_)
                              : pictureForDevice(painter, offName_, offImage_));
    if (picture.isNull())
        return;
    const QPointF origin = pictureOrigin(size(), picture.deviceIndependentSize());
    // Plus-darker has no Qt counterpart; multiply is the nearest darkening mode.
    QVView::drawImage(painter, picture, origin,
                      isHighlighted() ? QPainter::CompositionMode_Multiply
                                      : QPainter::CompositionMode_SourceAtop,
                      1.0);
}
