#pragma once
// A transport button (record, play, stop, pause): a glossy grey bezel with a picture centred on
// it. It tracks the mouse itself: a press highlights it (and flips a switch at once), a drag
// outside shows the old state, and a release inside sends the action to the target, with the
// button as sender, after the switch already holds its new state. A release outside sends
// nothing and leaves a switch as it was. A disabled button ignores the mouse and shows its
// picture at half strength. Main thread.

#include <QByteArray>
#include <QImage>
#include <QPointer>

#include "views/QVView.h"

class QVTransportButton : public QVView {
    Q_OBJECT
public:
    explicit QVTransportButton(QWidget* parent = nullptr);

    // Load the named picture from the application's pictures; an unknown name clears it.
    void setOnImage(const QString& name);
    void setOffImage(const QString& name);
    // The same with a picture at hand.
    void setOnImage(const QImage& image) { onImage_ = image; }
    void setOffImage(const QImage& image) { offImage_ = image; }
    const QImage& onImage() const { return onImage_; }
    const QImage& offImage() const { return offImage_; }

    bool isOn() const { return isOn_; }
    void setIsOn(bool isOn);  // redraws
    bool isSwitch() const { return isSwitch_; }
    void setIsSwitch(bool isSwitch) { isSwitch_ = isSwitch; }
    bool isHighlighted() const { return isHighlighted_; }
    void setIsHighlighted(bool highlighted) { isHighlighted_ = highlighted; }  // no redraw
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    // The receiver of the action (not owned) and the action: the name of a slot or invokable
    // method taking the sender, `void name(QObject* sender)`.
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    QByteArray action() const { return action_; }
    void setAction(const QByteArray& action) { action_ = action; }

    // The picture's lower-left corner for a picture of `size` (bottom-up coordinates).
    static QPointF pictureOrigin(QSizeF buttonSize, QSizeF pictureSize);

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    // The bezel, in a painter whose y axis points down.
    virtual void drawBezel(QPainter& flipped);
    void drawImage(QPainter& painter);
    void flipCoords() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool insideBounds(const QMouseEvent* event) const;
    void sendAction();

    QPointer<QObject> target_;
    QByteArray action_;
    bool isHighlighted_ = false;
    QImage onImage_;
    QImage offImage_;
    bool prevOn_ = false;
    bool isOn_ = false;
    bool isSwitch_ = false;
    double alpha_ = 1.0;
    bool tracking_ = false;
};
