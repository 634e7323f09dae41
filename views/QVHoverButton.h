#pragma once
// A picture-only button (the spectrum on/off button): no bezel; the on picture while on,
// otherwise the hover picture while the pointer is over it, otherwise the off picture. It
// tracks the mouse like the transport buttons and is a switch by default.
//
// Hovering is tracked over a fixed area: the bounds the button has when it is first shown
// (the size its layout gives it); a later resize does not move that area. Entering and leaving
// are ignored while the button is disabled, so a hover state can outlive a disabled period.
// Main thread.

#include <QByteArray>
#include <QImage>
#include <QPointer>

#include <cstdint>

#include "views/QVView.h"

class QVHoverButton : public QVView {
    Q_OBJECT
public:
    explicit QVHoverButton(QWidget* parent = nullptr);

    void setOnImage(const QString& name);
    void setOffImage(const QString& name);
    void setHoverImage(const QString& name);
    void setOnImage(const QImage& image) { onImage_ = image; }
    void setOffImage(const QImage& image) { offImage_ = image; }
    void setHoverImage(const QImage& image) { hoverImage_ = image; }

    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    QByteArray action() const { return action_; }
    void setAction(const QByteArray& action) { action_ = action; }
    bool isSwitch() const { return isSwitch_; }
    void setIsSwitch(bool isSwitch) { isSwitch_ = isSwitch; }
    bool isOn() const { return isOn_; }
    void setIsOn(bool isOn) { isOn_ = isOn; update(); }
    bool isHighlighted() const { return isHighlighted_; }
    bool isHovering() const { return isHovering_; }

    // The hover area (bottom-up coordinates); empty until the button is first shown.
    QRectF trackingArea() const { return trackingArea_; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void drawImage(QPainter& painter);
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseEntered();
    void mouseExited();

private:
    void createTrackingArea();
    void trackPointer(bool inside);
    bool inTrackingArea(QPointF widgetPoint) const;
    bool insideBounds(const QMouseEvent* event) const;

    QPointer<QObject> target_;
    QByteArray action_;
    bool isHighlighted_ = false;
    bool isHovering_ = false;
    bool isOn_ = false;
    bool isSwitch_ = true;
    bool prevOn_ = false;
    int32_t state_ = 0;
    QImage onImage_;
    QImage offImage_;
    QImage hoverImage_;
    QRectF trackingArea_;
    bool hasTrackingArea_ = false;
    bool pointerInTrackingArea_ = false;
    bool tracking_ = false;
};
