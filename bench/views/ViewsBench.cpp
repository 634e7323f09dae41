// Redraw costs of the waveform view and the dirty regions of a marker move, in a shown
// window on the offscreen platform. Prints each figure beside its reference from the same run.

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string_view>
#include <vector>

#include "views/QVPlaybackMarkerView.h"
#include "views/QVWaveFormView.h"

namespace {

class BenchSummary : public QVWaveformSummary {
public:
    std::vector<float> elements;
    std::mutex mutex;
    void lock() override { mutex.lock(); }
    void unlock() override { mutex.unlock(); }
    const float* data() const override { return elements.data(); }
    uint64_t elementCount() const override { return elements.size(); }
    bool isRegenerating() const override { return false; }
    uint64_t readerPos() const override { return 0; }
    void generate() override {}
    void setShouldRegenerateWaveform(bool) override {}
    double powerAtPosition(double) override { return 0; }
    double maxAmplitude() const override { return 1; }
    std::shared_ptr<QVWaveformSummary> copy() override { return nullptr; }
};

struct PaintRegions : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// Median time of one call, in microseconds.
template <typename F>
double medianMicros(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = 200;
    bool ok = true;
    // "bench_views growing" measures the growing take only (for a profiler).
    const bool growingOnly = argc > 1 && std::string_view(argv[1]) == "growing";

    QWidget window;
    window.resize(1600, 300);
    QVWaveFormView wave(&window);
    wave.setGeometry(0, 0, 1600, 300);
    QVPlaybackMarkerView marker(&window);
    marker.setGeometry(0, 0, 1600, 300);
    auto summary = std::make_shared<BenchSummary>();
    summary->elements.resize(1024);
    for (size_t i = 0; i < 1024; ++i)
        summary->elements[i] = float(0.2 + 0.7 * std::abs(std::sin(double(i) * 0.037)) *
                                               (0.5 + 0.5 * std::sin(double(i) * 0.53)));
    wave.setWaveForm(summary);
    window.show();
    app.processEvents();

    if (!growingOnly) {
    // 1. A redraw that renders the 1024 elements anew against one that copies the picture.
    const double render = medianMicros(runs, [&] {
        wave.setShouldRedrawWaveform(true);
        wave.repaint();
    });
    const qint64 key = wave.image().cacheKey();
    const double copy = medianMicros(runs, [&] { wave.repaint(); });
    const bool copied = wave.image().cacheKey() == key;
    const double ratio = copy / render;
    std::printf("waveform redraw, cached picture copied: %.1f us; reference, 1024 elements "
                "rendered into 1600 x 300: %.1f us; ratio %.3f (target <= 0.100) %s\n",
                copy, render, ratio, ratio <= 0.1 && copied ? "ok" : "MISSED");
    ok = ok && ratio <= 0.1 && copied;

    // 2. A marker move as the window controller makes it: the strips 8 points wide around the
    //    old and the new line are marked, then the position is set.
    PaintRegions waveRegions, markerRegions;
    wave.installEventFilter(&waveRegions);
    marker.installEventFilter(&markerRegions);
    const double W = marker.width(), H = marker.height();
    int moves = 0;
    double maxArea = 0;
    bool onlyStrips = true;
    QElapsedTimer moveTimer;
    moveTimer.start();
    for (int i = 0; i < 100; ++i) {
        const double oldPos = marker.position();
        const double p = double((i * 37) % 100) / 100.0 + 0.0025;
        waveRegions.regions.clear();
        markerRegions.regions.clear();
        marker.setNeedsDisplayInRect(QRectF(oldPos * W - 4.0, 0, 8.0, H));
        marker.setNeedsDisplayInRect(QRectF(p * W - 4.0, 0, 8.0, H));
        marker.setPosition(p);
        app.processEvents();
        ++moves;
        QRegion expected;
        for (double x : {oldPos * W - 4.0, p * W - 4.0})
            expected += QRectF(x, 0, 8.0, H).toAlignedRect() & marker.rect();
        for (const auto* list : {&waveRegions.regions, &markerRegions.regions}) {
            QRegion painted;
            for (const QRegion& r : *list)
                painted += r;
            if (painted != expected)
                onlyStrips = false;
            double area = 0;
            for (const QRect& r : painted)
                area += double(r.width()) * r.height();
            maxArea = std::max(maxArea, area);
        }
    }
    const double moveMicros = double(moveTimer.nsecsElapsed()) / 1000.0 / moves;
    const double strips = 2 * 9.0 * H;  // two strips, 8 points widened to whole pixels at most 9
    std::printf("marker move: repainted area at most %.0f px^2 per view; reference, two strips "
                "of 8 (aligned: 9) x %.0f: %.0f px^2; ratio %.3f (target <= 1.000), regions "
                "exactly the strips: %s\n",
                maxArea, H, strips, maxArea / strips, onlyStrips ? "yes" : "NO");
    // The painting itself, without the event loop: the two strips against the whole window.
    QRegion twoStrips = QRect(396, 0, 8, 300);
    twoStrips += QRect(1196, 0, 8, 300);
    const double stripPaint = medianMicros(runs, [&] { marker.repaint(twoStrips); });
    const double fullPaint = medianMicros(runs, [&] { marker.repaint(); });
    std::printf("marker move: %.1f us per move through the event loop; painting its two strips: "
                "%.1f us; reference, painting both views whole: %.1f us; ratio %.3f\n",
                moveMicros, stripPaint, fullPaint, stripPaint / fullPaint);
    ok = ok && onlyStrips && maxArea <= strips;
    }

    // 3. The ticks of a growing take in a window of the default size: each adds an element
    //    (every 16th the array is full and pairs merge), the grid moves, and the changed pixels
    //    are rendered and painted as the window's tick does it.
    QWidget small;
    small.resize(640, 200);
    QVWaveFormView growing(&small);
    growing.setGeometry(0, 0, 640, 200);
    growing.setScrollBack(true);
    auto take = std::make_shared<BenchSummary>();
    growing.setWaveForm(take);
    small.show();
    app.processEvents();
    size_t element = 0;
    const auto level = [](size_t i) {  // a tone's level with a slow swell, as a voice's take
        return float(0.35 + 0.15 * std::sin(double(i) * 0.011));
    };
    take->elements.assign(512, 0.0f);
    for (size_t i = 0; i < 512; ++i)
        take->elements[i] = level(element++);
    const double tick = medianMicros(runs * 2, [&] {
        {
            std::lock_guard<std::mutex> guard(take->mutex);
            if (take->elements.size() == 1024) {
                for (size_t i = 0; i < 512; ++i)
                    take->elements[i] = std::max(take->elements[2 * i], take->elements[2 * i + 1]);
                take->elements.resize(512);
            }
            take->elements.push_back(level(element++));
        }
        growing.setShouldRedrawWaveform(true);
        growing.displayChanges();
        app.processEvents();
    });
    // A minute into a take an element comes every second or third tick: three ticks, one of
    // them with a new element, per run.
    const double minute = medianMicros(runs, [&] {
        for (int i = 0; i < 3; ++i) {
            if (i == 0) {
                std::lock_guard<std::mutex> guard(take->mutex);
                if (take->elements.size() == 1024) {
                    for (size_t e = 0; e < 512; ++e)
                        take->elements[e] = std::max(take->elements[2 * e], take->elements[2 * e + 1]);
                    take->elements.resize(512);
                }
                take->elements.push_back(level(element++));
            }
            growing.setShouldRedrawWaveform(true);
            growing.displayChanges();
            app.processEvents();
        }
    }) / 3;
    const double whole = medianMicros(runs, [&] {
        growing.setShouldRedrawWaveform(true);
        growing.resize(growing.width() == 640 ? 639 : 640, 200);
        growing.repaint();
    });
    std::printf("growing take, a tick's rendering and paint at 640 x 200: %.1f us; with an element every "
                "third tick: %.1f us; reference, the picture rendered and painted whole: %.1f us; ratio %.3f\n",
                tick, minute, whole, tick / whole);
    return ok ? 0 : 1;
}
