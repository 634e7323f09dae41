#include "views/QVLevelMeterView.h"

#include <cmath>

QVLevelMeterView::QVLevelMeterView(double pollingFrequency, QWidget* parent) : QVView(parent) {
    pollTimer_ = new QTimer(this);
    pollTimer_->setTimerType(Qt::PreciseTimer);
    connect(pollTimer_, &QTimer::timeout, this, &QVLevelMeterView::pollForData);
    setPollingFrequency(pollingFrequency);
}

void QVLevelMeterView::setPollingFrequency(double f) {
    QV_ASSERT_MAIN_THREAD();
    pollingFrequency_ = f;
    // Restarting the one timer invalidates the old schedule: exactly one timer remains.
    pollTimer_->stop();
    if (!(f > 0) || !std::isfinite(f))
        return;
    const double intervalMs = 1000.0 / f;
    pollTimer_->start(intervalMs >= 1.0 ? int(std::lround(intervalMs)) : 1);
}

void QVLevelMeterView::pollForData() {
    QV_ASSERT_MAIN_THREAD();
    std::vector<float> levels = datasource_ ? datasource_->dataForVUView(this) : std::vector<float>();
    // Levels change once per captured or played buffer, less often than the meter polls, and
    // often by less than a level of colour: what is shown already needs no redraw.
    const bool changed = !drawnAlike(levelData_, levels);
    levelData_ = std::move(levels);
    if (changed && !levelData_.empty())
        update();  // queued: the redraw happens later on the main loop, not within the tick
}
