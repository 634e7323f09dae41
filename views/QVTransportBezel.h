#pragma once
// The glossy grey bezels of the transport controls, drawn into a painter whose y axis points
// down (widget coordinates), inside `frame`. Used by the transport buttons and the three
// button cells. Any thread that may paint with the painter: the main thread for a widget's.

#include <QPainter>
#include <QRectF>

class QVTransportBezel {
public:
    // The rounded-rectangle bezel of record, play, stop and pause; `highlighted` selects the
    // pressed look.
    static void drawTransportBezel(QPainter& painter, const QRectF& frame, bool highlighted);
    // The pill with its disc end on the left (previous) or on the right (next).
    static void drawLeftTypeBezel(QPainter& painter, const QRectF& frame, bool highlighted);
    static void drawRightTypeBezel(QPainter& painter, const QRectF& frame, bool highlighted);
};
