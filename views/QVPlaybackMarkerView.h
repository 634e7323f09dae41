#pragma once
// The position marker over the waveform view: a vertical white line, two points wide, at
// position × width, whose opacity follows the audio level (at least 0.3). Transparent elsewhere
// and to the mouse (clicks reach the waveform view below). The setters only store; callers ask
// for the redraw (usually two 8-point strips around the old and the new line). Main thread.

#include "views/QVView.h"

class QVPlaybackMarkerView : public QVView {
    Q_OBJECT
public:
    explicit QVPlaybackMarkerView(QWidget* parent = nullptr);

    double position() const { return position_; }
    void setPosition(double position) { QV_ASSERT_MAIN_THREAD(); position_ = position; }
    double audioLevel() const { return audioLevel_; }
    void setAudioLevel(double level) { QV_ASSERT_MAIN_THREAD(); audioLevel_ = level; }
    bool isRecordingMarker() const { return isRecordingMarker_; }
    void setIsRecordingMarker(bool isRecordingMarker) { QV_ASSERT_MAIN_THREAD(); isRecordingMarker_ = isRecordingMarker; }

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    static constexpr int kRowsPerFill = 24;
    double position_ = 0;
    double audioLevel_ = 1.0;
    bool isRecordingMarker_ = false;
};
