#pragma once
// A transport button (record, play, stop, pause): a glossy grey bezel with a picture centred on
// it, and the mouse tracking of QVTrackingButton: the action fires on a release inside, after a
// switch already holds its new state; a release outside sends nothing and leaves a switch as it
// was. A disabled button ignores the mouse and shows its picture at half strength. Main thread.

#include <QImage>

#include "views/QVTrackingButton.h"

class QVTransportButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVTransportButton(QWidget* parent = nullptr);

    // Load the named picture from the application's pictures; an unknown name clears it. A
    // named picture is drawn anew for the device pixel ratio of the screen it is painted on.
    void setOnImage(const QString& name);
    void setOffImage(const QString& name);
    // The same with a picture at hand (drawn at its own devicePixelRatio()).
    void setOnImage(const QImage& image) { QV_ASSERT_MAIN_THREAD(); onImage_ = image; onName_.clear(); }
    void setOffImage(const QImage& image) { QV_ASSERT_MAIN_THREAD(); offImage_ = image; offName_.clear(); }
    // The pictures at one device pixel per point.
    const QImage& onImage() const { return onImage_; }
    const QImage& offImage() const { return offImage_; }

    // Strength of the picture while on.
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { QV_ASSERT_MAIN_THREAD(); alpha_ = alpha; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    // The bezel, in a painter whose y axis points down.
    virtual void drawBezel(QPainter& flipped);
    void drawImage(QPainter& painter);

private:
    QImage onImage_;
    QImage offImage_;
    QString onName_;
    QString offName_;
    double alpha_ = 1.0;
};
