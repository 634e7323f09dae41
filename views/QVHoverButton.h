#pragma once
// A picture-only button (the spectrum on/off button): no bezel; the on picture while on,
// otherwise the hover picture while the pointer is over it, otherwise the off picture. It
// tracks the mouse like the transport buttons (QVTrackingButton) and is a switch by default.
//
// Hovering is tracked over a fixed area: the bounds the button has when it is first shown
// (the size its layout gives it); a later resize does not change that area. Entering and
// leaving are ignored while the button is disabled, so a hover state can outlive a disabled
// period. A disabled button still shows its pictures at full strength. Main thread.

#include <QImage>

#include "views/QVTrackingButton.h"

class QVHoverButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVHoverButton(QWidget* parent = nullptr);

    void setOnImage(const QString& name);
    void setOffImage(const QString& name);
    void setHoverImage(const QString& name);
    // Pictures at hand, drawn at their own devicePixelRatio(); a named picture is drawn anew
    // for the device pixel ratio of the screen it is painted on.
    void setOnImage(const QImage& image) { QV_ASSERT_MAIN_THREAD(); onImage_ = image; onName_.clear(); }
    void setOffImage(const QImage& image) { QV_ASSERT_MAIN_THREAD(); offImage_ = image; offName_.clear(); }
    void setHoverImage(const QImage& image) { QV_ASSERT_MAIN_THREAD(); hoverImage_ = image; hoverName_.clear(); }

    bool isHovering() const { return isHovering_; }
    // The hover area (bottom-up coordinates); empty until the button is first shown.
    QRectF trackingArea() const { return trackingArea_; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void drawImage(QPainter& painter);
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseEntered();
    void mouseExited();

private:
    void trackPointer(bool inside);
    bool inTrackingArea(QPointF widgetPoint) const;

    bool isHovering_ = false;
    QImage onImage_;
    QImage offImage_;
    QImage hoverImage_;
    QString onName_;
    QString offName_;
    QString hoverName_;
    QRectF trackingArea_;
    bool hasTrackingArea_ = false;
    bool pointerInTrackingArea_ = false;
};
