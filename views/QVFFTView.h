#pragma once
// The magnitude spectrum as one polyline over a dark background: bin k at
// x = (k + 1) × width / size, value v at height v × 0.9 × view height (linear axes).
// Callers set the size, then hand over that many values with setData(), then ask for a redraw.
// Main thread (setData() takes the view's own lock).

#include <QPolygonF>

#include <cstdint>
#include <mutex>
#include <vector>

#include "views/QVView.h"

class QVFFTView : public QVView {
    Q_OBJECT
public:
    explicit QVFFTView(QWidget* parent = nullptr);

    uint64_t size() const { return size_; }
    void setSize(uint64_t size) { QV_ASSERT_MAIN_THREAD(); size_ = size; }
    // Copies size() floats from `data` (the caller keeps its array). A null pointer clears
    // the spectrum.
    void setData(const float* data);
    // The stored spectrum.
    std::vector<float> data() const;

    void drawGradient(QPainter& context) const;
    void drawGrid(QPainter& context) const;

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

private:
    mutable std::recursive_mutex lock_;
    std::vector<float> data_;
    uint64_t size_ = 0;
    QPolygonF line_;  // the polyline of the last redraw, reused
};
