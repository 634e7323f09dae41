#pragma once
// Helpers of the view tests: the application object, offscreen rendering, pixel access in the
// views' bottom-up coordinates, a recorder of what a widget paints, and a waveform summary with
// elements the test sets.

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "waveform/QVWaveformSummary.h"
#include "support/TestApplication.h"

inline void ensureApplication() { testApplication<QApplication>("test_views"); }

// Renders the widget alone (no window background) into a new image filled with `background`.
inline QImage renderView(QWidget& view, const QColor& background = Qt::transparent) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Repaints only `region` (widget coordinates) of the view into the same place of an existing
// image the size of the view.
inline void renderRegion(QWidget& view, QImage& image, const QRegion& region) {
    view.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
}

// The pixel whose lower-left corner is (x, y) in bottom-up coordinates, unpremultiplied.
// Installed as an event filter: the region and the number of the paint events its widget gets.
struct PaintSpy : QObject {
    QRegion painted;
    int events = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++events;
        }
        return false;
    }
};

inline QColor pixelAt(const QImage& image, int x, int y) {
    return image.pixelColor(x, image.height() - 1 - y);
}

inline bool near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

inline bool sameColor(const QColor& a, const QColor& b, int tolerance) {
    return near(a.red(), b.red(), tolerance) && near(a.green(), b.green(), tolerance) &&
           near(a.blue(), b.blue(), tolerance) && near(a.alpha(), b.alpha(), tolerance);
}

class TestSummary : public QVWaveformSummary {
public:
    explicit TestSummary(std::vector<float> elements = {}) : elements_(std::move(elements)) {}

    void setElements(std::vector<float> elements) {
        std::lock_guard<std::mutex> guard(mutex_);
        elements_ = std::move(elements);
    }
    void setRegenerating(bool regenerating) { regenerating_ = regenerating; }
    int lockCount() const { return lockCount_; }

    void lock() override { mutex_.lock(); ++lockCount_; }
    void unlock() override { mutex_.unlock(); }
    const float* data() const override { return elements_.empty() ? nullptr : elements_.data(); }
    uint64_t elementCount() const override { return elements_.size(); }
    bool isRegenerating() const override { return regenerating_; }
    uint64_t readerPos() const override { return 0; }
    void generate() override {}
    void setShouldRegenerateWaveform(bool) override {}
    double powerAtPosition(double p) override {
        if (elements_.empty() || !(p >= 0) || p > 1)
            return 0;
        return elements_[std::min<size_t>(elements_.size() - 1, size_t(p * elements_.size()))];
    }
    double maxAmplitude() const override { return 1.0; }
    std::shared_ptr<QVWaveformSummary> copy() override {
        return std::make_shared<TestSummary>(elements_);
    }

private:
    std::mutex mutex_;
    std::vector<float> elements_;
    std::atomic<bool> regenerating_{false};
    int lockCount_ = 0;
};
