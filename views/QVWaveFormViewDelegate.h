#pragma once
// Receives the clicks and drags of a waveform view (the recorder window controller).
// Called on the main thread. The timeline position is x / view width, not limited to 0..1.

#include <QPointF>

class QVWaveFormView;

class QVWaveFormViewDelegate {
public:
    virtual ~QVWaveFormViewDelegate() = default;
    virtual void waveFormViewReceivedClick(QVWaveFormView* view, QPointF position,
                                           double timeLinePosition) = 0;
    virtual void waveFormViewReceivedDrag(QVWaveFormView* view, QPointF position,
                                          double timeLinePosition) = 0;
};
