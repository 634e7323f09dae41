// Renders every view and control of the recorder window in its main states into PNG files,
// for looking at them. Usage: views_gallery OUTPUT_FOLDER (scripts/gallery runs it).

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <vector>

#include "views/QVAnalogVUView.h"
#include "views/QVBackgroundBox.h"
#include "views/QVCircularVUView.h"
#include "views/QVFFTView.h"
#include "views/QVHoverButton.h"
#include "views/QVLeftTransportButtonCell.h"
#include "views/QVOverlayView.h"
#include "views/QVPlaybackMarkerView.h"
#include "views/QVRightTransportButtonCell.h"
#include "views/QVRoundedTransportButton.h"
#include "views/QVTimeView.h"
#include "views/QVTransportBackgroundView.h"
#include "views/QVTransportButton.h"
#include "views/QVTransportButtonCell.h"
#include "views/QVWaveFormView.h"

#include "ViewTestSupport.h"

namespace {

// main() sets the folder before the first picture is drawn; save() reads it and counts into
// written, which the closing message reports.
QString outDir;
int written = 0;

struct Levels : QVVUViewDataSource {
    std::vector<float> levels;
    std::vector<float> dataForVUView(QWidget*) override { return levels; }
};

// Speech-like bursts: a few syllables with noise, as a recording's summary would look.
std::vector<float> recordingLike(size_t n, unsigned seed) {
    // A fixed seed gives the same wave at each run, so two galleries can be compared.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.75f, 1.0f);
    std::vector<float> e(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n);
        // The squared sine makes nine bursts over the whole length and the slow sine scales them
        // by 0.2 to 1. The peak is at most 0.08 + 0.75 = 0.83 and the noise factor at most 1, so
        // the wave stays below full scale.
        const double envelope = 0.08 + 0.75 * std::pow(std::sin(t * 9 * std::numbers::pi), 2) *
                                           (0.6 + 0.4 * std::sin(t * 2.3 * std::numbers::pi));
        e[i] = float(envelope * noise(rng));
    }
    return e;
}

// Draws the widget straight into an image, so it need not be shown. Without DrawWindowBackground a
// widget's window background is painted only if the widget fills it by itself
// (autoFillBackground); otherwise the background given here shows through.
void save(QWidget& w, const QString& name, int scale = 1, const QColor& background = Qt::transparent) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // FastTransformation repeats pixels without smoothing: at scale 2 each becomes a 2 by 2 block,
    // and a 300 by 100 view a 600 by 200 picture.
    if (scale > 1)
        image = image.scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    // A failed picture is named on stderr and left out of the count, and the rest are still drawn.
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        ++written;
}

void waveforms() {
    QVWaveFormView empty;
    empty.resize(600, 150);
    save(empty, "waveform_empty");
    // No summary at all and a summary without values are two separate cases for the view, each
    // with its own picture.
    empty.setWaveForm(std::make_shared<TestSummary>(std::vector<float>{}));
    save(empty, "waveform_empty_summary");

    QVWaveFormView full;
    full.resize(600, 150);
    full.setWaveForm(std::make_shared<TestSummary>(recordingLike(1024, 7)));
    save(full, "waveform_full");

    // Recording: the summary grows and each rendering moves the grid one point to the right.
    QVWaveFormView recording;
    recording.resize(300, 100);
    recording.setScrollBack(true);
    // One wave is made and cut to its first 100, 108 and 116 values, so the frames share their
    // past and grow by eight values each time, as a recording does.
    auto growing = recordingLike(300, 3);
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<float> part(growing.begin(), growing.begin() + 100 + frame * 8);
        recording.setWaveForm(std::make_shared<TestSummary>(part));
        save(recording, QStringLiteral("waveform_recording_scroll_%1").arg(frame + 1), 2);
    }

    QVWaveFormView clipped;
    clipped.resize(200, 80);
    // Rises through full scale (1.0) to twice that and back, to show how levels above it look.
    clipped.setWaveForm(std::make_shared<TestSummary>(std::vector<float>{0.2f, 0.6f, 1.0f, 1.25f, 2.0f, 1.25f, 1.0f, 0.6f, 0.2f, 0.0f}));
    save(clipped, "waveform_levels_0.2_to_2.0", 2);
}

void markersAndTimes() {
    // The frame is declared before its children so that they are destroyed first and leave it; in
    // the other order its destructor would call delete on stack objects. The same holds for the
    // other parents in this program.
    QWidget frame;
    frame.resize(600, 150);
    QVWaveFormView wave(&frame);
    wave.setGeometry(0, 0, 600, 150);
    wave.setWaveForm(std::make_shared<TestSummary>(recordingLike(1024, 7)));
    const double levels[] = {0.0, 0.3, 0.6, 1.0};
    std::vector<std::unique_ptr<QVPlaybackMarkerView>> markers;
    for (int i = 0; i < 4; ++i) {
        auto m = std::make_unique<QVPlaybackMarkerView>(&frame);
        m->setGeometry(0, 0, 600, 150);
        m->setPosition(0.15 + 0.23 * i);
        m->setAudioLevel(levels[i]);
        markers.push_back(std::move(m));
    }
    QVTimeView time(&frame);
    time.setGeometry(0, 134, 600, 14);
    time.setCurrentTimeInSeconds(3725.5);
    time.setDurationInSeconds(7199.99);
    save(frame, "marker_levels_0_0.3_0.6_1_with_time");

    // Two gaps of lost capture beside the white playback marker.
    QWidget gapped;
    gapped.resize(600, 150);
    QVWaveFormView gapWave(&gapped);
    gapWave.setGeometry(0, 0, 600, 150);
    gapWave.setWaveForm(std::make_shared<TestSummary>(recordingLike(1024, 7)));
    gapWave.setGapMarks({0.3, 0.72});
    QVPlaybackMarkerView gapMarker(&gapped);
    gapMarker.setGeometry(0, 0, 600, 150);
    gapMarker.setPosition(0.5);
    gapMarker.setAudioLevel(0.6);
    save(gapped, "waveform_with_gap_marks", 2);

    QWidget times;
    times.resize(240, 5 * 16);
    QVWaveFormView back(&times);
    back.setGeometry(0, 0, 240, 80);
    // Times where digits easily go wrong: 1.999, 59.995 and 3599.999 lie just under a carry, 0.29
    // times 100 comes out slightly below 29 in binary, and 360000.5 is past 100 hours, which needs
    // a third hour digit.
    const std::pair<double, double> cases[] = {{0, 0}, {1.999, 3599.999}, {0.29, 3725.5}, {3725.5, 360000.5}, {59.995, 60}};
    std::vector<std::unique_ptr<QVTimeView>> views;
    for (int i = 0; i < 5; ++i) {
        auto v = std::make_unique<QVTimeView>(&times);
        v->setGeometry(0, i * 16 + 1, 240, 14);
        v->setCurrentTimeInSeconds(cases[i].first);
        v->setDurationInSeconds(cases[i].second);
        views.push_back(std::move(v));
    }
    save(times, "times", 2);
}

void meters() {
    const float levels[] = {0.0f, 0.3f, 0.7f, 1.0f};
    QWidget row;
    row.resize(4 * 60, 60);
    // save() does not ask for window backgrounds, so the row must fill its own for the dark colour
    // to appear behind the meters.
    row.setAutoFillBackground(true);
    QPalette pal = row.palette();
    pal.setColor(QPalette::Window, QColor(36, 50, 68));
    row.setPalette(pal);
    std::vector<std::unique_ptr<QVCircularVUView>> views;
    // The meters are given plain pointers to these. Owning each by unique_ptr keeps its address
    // fixed while the vector grows.
    std::vector<std::unique_ptr<Levels>> sources;
    for (int i = 0; i < 4; ++i) {
        auto source = std::make_unique<Levels>();
        source->levels = {levels[i], levels[3 - i]};
        auto v = std::make_unique<QVCircularVUView>(&row);
        v->setGeometry(i * 60, 10, 60, 40);
        v->setDatasource(source.get());
        // No event loop runs here, so no timer can fetch the levels; the poll is made by hand
        // before the picture.
        v->pollForData();
        views.push_back(std::move(v));
        sources.push_back(std::move(source));
    }
    save(row, "meter_circular_levels_0-1_1-0.7_0.7-0.3_1-0", 2);

    QWidget column;
    column.resize(60, 120);
    column.setAutoFillBackground(true);
    column.setPalette(pal);
    QVCircularVUView tall(&column);
    tall.setGeometry(0, 0, 60, 120);
    Levels idle;
    tall.setDatasource(&idle);
    save(column, "meter_circular_column_idle", 2);

    QVAnalogVUView analog;
    Levels three;
    three.levels = {0.0f, 0.75f, 1.0f};
    analog.resize(660, analog.backgroundImage().height());
    analog.setDatasource(&three);
    analog.pollForData();
    save(analog, "meter_analog_0_0.75_1");
    // The sources are declared after their meters and so are destroyed first; each meter is
    // detached while both still exist.
    for (QVCircularVUView* v : {&tall})
        v->setDatasource(nullptr);
    for (auto& v : views)
        v->setDatasource(nullptr);
    analog.setDatasource(nullptr);
}

void spectrum() {
    QVFFTView view;
    view.resize(600, 200);
    save(view, "spectrum_empty");
    std::vector<float> bins(2048);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(0.0f, 0.03f);
    for (size_t k = 0; k < bins.size(); ++k) {
        // Noise below 0.03 on a slope that starts at 0.25 and has dropped to about 0.09 at bin
        // 300.
        float v = noise(rng) + 0.25f * std::exp(-float(k) / 300.0f);
        // Six peaks, 40 bins apart from bin 40 to 240, with heights 0.8, 0.4, 0.27 and so on down
        // to 0.13; each falls to 1/e of its height 2.5 bins from its centre. The tallest reaches
        // about 1.05 with slope and noise.
        for (int harmonic = 1; harmonic <= 6; ++harmonic) {
            const double centre = 40.0 * harmonic;
            v += float(0.8 / harmonic * std::exp(-std::pow((double(k) - centre) / 2.5, 2)));
        }
        bins[k] = v;
    }
    // setData() takes a bare pointer, so the length has to be set first.
    view.setSize(bins.size());
    view.setData(bins.data());
    save(view, "spectrum_2048_bins");
}

// The order must match the names in states[], since the loop casts its index to this type.
enum class State { Normal, Pressed, On, OnPressed, Disabled };

void transportButtons() {
    const char* states[] = {"normal", "pressed", "on", "on_pressed", "disabled"};
    for (int s = 0; s < 5; ++s) {
        const State state = State(s);
        QVTransportBackgroundView bar;
        // Six buttons of 44 from x = 4 end at 268; the spectrum button lies from 280 to 320,
        // inside the width of 332.
        bar.resize(8 + 6 * 44 + 60, 44);
        struct ButtonLook {
            const char* on;
            const char* off;
            int type;  // -1 plain, 0/1 rounded
            bool isSwitch;
        };
        const ButtonLook looks[] = {{"prev.png", "prev.png", 1, false}, {"next.png", "next.png", 0, false},
                              {"stop.png", "stop.png", -1, false}, {"play_on.png", "play_off.png", -1, true},
                              {"rec_on.png", "rec_off.png", -1, true}, {"pause.png", "pause.png", -1, false}};
        std::vector<std::unique_ptr<QVTransportButton>> buttons;
        int x = 4;
        for (const ButtonLook& look : looks) {
            std::unique_ptr<QVTransportButton> b;
            if (look.type >= 0) {
                auto r = std::make_unique<QVRoundedTransportButton>(&bar);
                r->setType(look.type);
                b = std::move(r);
            } else {
                b = std::make_unique<QVTransportButton>(&bar);
            }
            b->setGeometry(x, 7, 44, 30);
            x += 44;
            b->setOnImage(QString::fromLatin1(look.on));
            b->setOffImage(QString::fromLatin1(look.off));
            b->setIsSwitch(look.isSwitch);
            // All six get the on state, but prev, next, stop and pause use one file for both
            // pictures, so the picture changes for play and record.
            b->setIsOn(state == State::On || state == State::OnPressed);
            b->setIsHighlighted(state == State::Pressed || state == State::OnPressed);
            b->setEnabled(state != State::Disabled);
            buttons.push_back(std::move(b));
        }
        QVHoverButton fft(&bar);
        fft.setGeometry(x + 12, 7, 40, 30);
        fft.setOffImage(QStringLiteral("spectrum_off.png"));
        fft.setOnImage(QStringLiteral("spectrum_on.png"));
        fft.setHoverImage(QStringLiteral("spectrum_hover.png"));
        // Follows the on state alone, so in the pressed and disabled pictures this button is set
        // up as in normal; its hover and pressed looks come in the next picture.
        fft.setIsOn(state == State::On || state == State::OnPressed);
        save(bar, QStringLiteral("buttons_%1").arg(QString::fromLatin1(states[s])), 3);
    }

    // The spectrum button: off, hover, on, pressed.
    QVTransportBackgroundView bar;
    bar.resize(4 * 44, 44);
    bar.show();
    std::vector<std::unique_ptr<QVHoverButton>> hovers;
    for (int i = 0; i < 4; ++i) {
        auto h = std::make_unique<QVHoverButton>(&bar);
        h->setGeometry(i * 44 + 2, 7, 40, 30);
        h->setOffImage(QStringLiteral("spectrum_off.png"));
        h->setOnImage(QStringLiteral("spectrum_on.png"));
        h->setHoverImage(QStringLiteral("spectrum_hover.png"));
        // A child made after its parent was shown stays hidden until it is shown itself, and
        // render() leaves hidden children out.
        h->show();
        hovers.push_back(std::move(h));
    }
    // (20, 15) is the middle of a 40 by 30 button. sendEvent() delivers before it returns, so the
    // button has handled the event when the picture is taken.
    QEnterEvent enter(QPointF(20, 15), QPointF(20, 15), QPointF(20, 15));
    QApplication::sendEvent(hovers[1].get(), &enter);
    hovers[2]->setIsOn(true);
    // No release follows, so the fourth button is still held down in the picture.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 15), QPointF(20, 15), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hovers[3].get(), &press);
    save(bar, "spectrum_button_off_hover_on_pressed", 3);

    // Standard buttons with the three cells' bezels.
    QVBackgroundBox box;
    box.resize(3 * 84 + 8, 2 * 34 + 8);
    std::vector<std::unique_ptr<QPushButton>> cells;
    for (int down = 0; down < 2; ++down) {
        cells.push_back(std::make_unique<QVLeftTransportButtonCell>(&box));
        cells.push_back(std::make_unique<QVTransportButtonCell>(&box));
        cells.push_back(std::make_unique<QVRightTransportButtonCell>(&box));
        for (int i = 0; i < 3; ++i) {
            QPushButton* c = cells[size_t(down * 3 + i)].get();
            c->setText(down ? "Down" : "Cell");
            c->setGeometry(4 + i * 84, 4 + down * 34, 80, 30);
            c->setDown(down == 1);
        }
    }
    save(box, "button_cells_normal_and_down", 2);
}

void backgrounds() {
    QVTransportBackgroundView bar;
    bar.resize(400, 40);
    save(bar, "transport_bar");
    bar.setRenderBottomShadow(true);
    save(bar, "transport_bar_bottom_shadow", 2);

    QVBackgroundBox box;
    box.resize(200, 60);
    save(box, "background_box");

    QVWaveFormView wave;
    wave.resize(300, 100);
    wave.setWaveForm(std::make_shared<TestSummary>(recordingLike(1024, 11)));
    QVOverlayView a(&wave), b(&wave), c(&wave);
    a.setGeometry(10, 10, 100, 12);
    b.setGeometry(130, 10, 40, 40);
    c.setGeometry(190, 10, 100, 80);
    save(wave, "overlay_panels", 2);
}

void window() {
    // The views put together the way the recorder window arranges them.
    QWidget w;
    w.resize(640, 244);
    // Siblings are drawn in the order they are made: the wave first, then the marker over it, then
    // the time in the strip from 184 to 198.
    QVWaveFormView wave(&w);
    wave.setGeometry(0, 0, 640, 200);
    wave.setWaveForm(std::make_shared<TestSummary>(recordingLike(1024, 7)));
    QVPlaybackMarkerView marker(&w);
    marker.setGeometry(0, 0, 640, 200);
    marker.setPosition(0.42);
    marker.setAudioLevel(0.8);
    QVTimeView time(&w);
    time.setGeometry(0, 184, 640, 14);
    time.setCurrentTimeInSeconds(25.37);
    time.setDurationInSeconds(60.4);
    QVTransportBackgroundView bar(&w);
    bar.setGeometry(0, 200, 640, 44);
    QVRoundedTransportButton prev(&bar), next(&bar);
    prev.setType(1);
    next.setType(0);
    QVTransportButton stop(&bar), play(&bar), rec(&bar), pause(&bar);
    QVTransportButton* all[] = {&prev, &next, &stop, &play, &rec, &pause};
    const char* pictures[][2] = {{"prev.png", "prev.png"}, {"next.png", "next.png"}, {"stop.png", "stop.png"},
                                 {"play_on.png", "play_off.png"}, {"rec_on.png", "rec_off.png"}, {"pause.png", "pause.png"}};
    for (int i = 0; i < 6; ++i) {
        all[i]->setGeometry(8 + i * 44, 7, 44, 30);
        all[i]->setOnImage(QString::fromLatin1(pictures[i][0]));
        all[i]->setOffImage(QString::fromLatin1(pictures[i][1]));
    }
    play.setIsOn(true);
    rec.setEnabled(false);
    QVCircularVUView vu(&bar);
    vu.setGeometry(300, 7, 60, 30);
    Levels levels;
    levels.levels = {0.55f, 0.4f};
    vu.setDatasource(&levels);
    vu.pollForData();
    QVHoverButton fft(&bar);
    fft.setGeometry(590, 7, 40, 30);
    fft.setOffImage(QStringLiteral("spectrum_off.png"));
    save(w, "recorder_window_views");
    // levels is destroyed before vu, having been declared later.
    vu.setDatasource(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Made before the arguments are counted: QApplication takes Qt's own options out of argc and
    // argv, so with "-platform offscreen" and a folder the count tested next is 2.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    waveforms();
    markersAndTimes();
    meters();
    spectrum();
    transportButtons();
    backgrounds();
    window();
    std::printf("%d pictures in %s\n", written, qPrintable(QDir(outDir).absolutePath()));
    return 0;
}
