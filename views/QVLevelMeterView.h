#pragma once
// What both level meters share: a repeating timer that asks the data source for the levels
// pollingFrequency times a second and, when levels came back, asks for a redraw of the whole
// view, unless they would be drawn as the levels it shows already (the same levels, or for a
// meter that says so, levels that give the same pixels). An empty answer replaces the levels
// too but asks for no redraw. Main thread.

#include <QTimer>
#include <vector>

#include "views/QVView.h"
#include "views/QVVUViewDataSource.h"

class QVLevelMeterView : public QVView {
    Q_OBJECT
public:
    QVLevelMeterView(double pollingFrequency, QWidget* parent);

    QVVUViewDataSource* datasource() const { return datasource_; }
    void setDatasource(QVVUViewDataSource* datasource) { QV_ASSERT_MAIN_THREAD(); datasource_ = datasource; }
    QVVUViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QVVUViewDelegate* delegate) { QV_ASSERT_MAIN_THREAD(); delegate_ = delegate; }

    double pollingFrequency() const { return pollingFrequency_; }
    // Replaces the running timer by one ticking every 1 / f seconds (f <= 0 stops polling).
    void setPollingFrequency(double f);

    // One tick: fetch the levels, and ask for a redraw when there are any and they changed.
    void pollForData();

    const std::vector<float>& levelData() const { return levelData_; }

protected:
    // Whether `next` would be drawn with the same pixels as `shown`; by default only when they
    // are the same levels.
    virtual bool drawnAlike(const std::vector<float>& shown, const std::vector<float>& next) const {
        return shown == next;
    }

    std::vector<float> levelData_;

private:
    QVVUViewDataSource* datasource_ = nullptr;
    QVVUViewDelegate* delegate_ = nullptr;
    double pollingFrequency_ = 0;
    QTimer* pollTimer_ = nullptr;
};
