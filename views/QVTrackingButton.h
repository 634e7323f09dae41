#pragma once
// The mouse tracking that the transport buttons and the hover button share. A press
// highlights the button and, for a switch, flips isOn at once (remembering the old state); a
// drag outside the bounds removes the highlight and shows the old state, a drag back inside
// restores both; a release clears the highlight and, inside the bounds, sends the action to
// the target with the button as sender. While the button is disabled nothing happens.
// Main thread.

#include <QByteArray>
#include <QPointer>

#include "views/QVView.h"

class QVTrackingButton : public QVView {
    Q_OBJECT
public:
    QVTrackingButton(bool isSwitch, QWidget* parent);

    bool isOn() const { return isOn_; }
    void setIsOn(bool isOn);  // redraws
    bool isSwitch() const { return isSwitch_; }
    void setIsSwitch(bool isSwitch) { QV_ASSERT_MAIN_THREAD(); isSwitch_ = isSwitch; }
    bool isHighlighted() const { return isHighlighted_; }
    void setIsHighlighted(bool highlighted) { QV_ASSERT_MAIN_THREAD(); isHighlighted_ = highlighted; }  // no redraw
    // The receiver of the action (not owned) and the action: the name of a slot or invokable
    // method taking the sender, `void name(QObject* sender)`.
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { QV_ASSERT_MAIN_THREAD(); target_ = target; }
    QByteArray action() const { return action_; }
    void setAction(const QByteArray& action) { QV_ASSERT_MAIN_THREAD(); action_ = action; }

    // What a click inside does, for keyboard and assistive tools: a switch flips, then the
    // action goes to the target. Nothing while disabled.
    void performClick();

    // The lower-left corner (bottom-up) of a picture centred on a button: a half-point
    // remainder moves it right by half a point horizontally and down by half a point vertically.
    static QPointF pictureOrigin(QSizeF buttonSize, QSizeF pictureSize);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool insideBounds(const QMouseEvent* event) const;

    QPointer<QObject> target_;
    QByteArray action_;
    bool isHighlighted_ = false;
    bool prevOn_ = false;
    bool isOn_ = false;
    bool isSwitch_ = false;
    bool tracking_ = false;
};
