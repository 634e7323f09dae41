#include "views/QVFFTView.h"

#include "views/QVWaveFormView.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>

QVFFTView::QVFFTView(QWidget* parent) : QVView(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QVFFTView::setData(const float* data) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (data == nullptr) {
        data_.clear();
        return;
    }
    data_.assign(data, data + size_);
}

std::vector<float> QVFFTView::data() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return data_;
}

void QVFFTView::drawRect(QPainter& painter, const QRectF&) {
    painter.fillRect(bounds(), QColor::fromRgbF(0.14f, 0.21f, 0.28f, 1.0f));
    // Only the values that were really stored are drawn, even if setSize() was called
    // without a following setData().
    const uint64_t n = std::min<uint64_t>(size_, data_.size());
    if (n == 0)
        return;
    const double scale = height() * 0.9;
    const double step = double(width()) / double(size_);
    // One polyline, built in storage kept from one redraw to the next: 30 spectra a second
    // of up to 2048 points each.
    line_.resize(qsizetype(n + 1));
    line_[0] = QPointF(0, 0);
    double x = 0;
    for (uint64_t k = 0; k < n; ++k) {
        x += step;
        line_[qsizetype(k + 1)] = QPointF(x, double(data_[k]) * scale);
    }
    QPen pen(QColor::fromRgbF(0.16f, 0.435f, 0.49f, 1.0f), 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line_);
}

void QVFFTView::drawGradient(QPainter& context) const {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(35, 37, 62));
    gradient.setColorAt(1.0, QColor(36, 54, 71));
    context.fillRect(bounds(), gradient);
}

void QVFFTView::drawGrid(QPainter& context) const {
    QVWaveFormView::strokeGrid(context, width(), height(), 0);
}
