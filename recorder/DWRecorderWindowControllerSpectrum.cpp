// The recorder window's spectrum: showing and hiding the spectrum view, and the analyses that
// the window's tick runs during playback and recording while the view shows. Main thread.

#include "recorder/DWRecorderWindowController.h"

#include "ui_DNRecorderWindow.h"
#include "views/QVFFTView.h"
#include "views/QVHoverButton.h"
#include "views/QVRecorderWindow.h"
#include "views/QVTransportBackgroundView.h"

#include <QAction>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// How much the window grows to make room for the spectrum view.
constexpr int kSpectrumHeight = 200;

// Whether the window's size is its own to change by `growth` pixels in height: not maximized
// or full screen, and the taller frame still fits the screen's available height. (A Wayland
// client learns neither its position nor whether a compositor tiles it; a tile as tall as the
// screen is told by its height.)
bool windowMayGrow(const QWidget& window, int growth) {
    if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return false;
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return true;
    return window.frameGeometry().height() + growth <= screen->availableGeometry().height();
}
void showSpectrum(DWRecorderWindowController& controller, const std::vector<float>& magnitudes) {
    QVFFTView* view = controller.fftView();
    if (view == nullptr)
        return;
    // The same spectrum again (playback standing still) leaves the view's pixels as they are.
    if (view->size() == magnitudes.size() && view->data() == magnitudes)
        return;
    view->setSize(magnitudes.size());
    view->setData(magnitudes.data());
    controller.setViewNeedsDisplay(view);
}

// The recording spectrum of the window at `window`, from which `available` samples can be read,
// in a chunk of `chunkSamples` samples.
void showRecordingSpectrum(DWRecorderWindowController& controller, const float* window, uint32_t available,
                           uint32_t chunkSamples) {
    QVSpectrumAnalyzer* analyzer = controller.spectrumAnalyzer();
    if (analyzer == nullptr)
        return;
    showSpectrum(controller, analyzer->recordingSpectrum(window, available, chunkSamples));
}

}  // namespace

void DWRecorderWindowController::toggleFFT(QObject* sender) {
    (void)sender;
    if (!ui_ || !window_)
        return;
    const bool show = !spectrumShown_;
    QVTransportBackgroundView* backView = transportBackView();
    const QSize size = window_->size();
    if (show) {
        spectrumShown_ = true;
        if (backView != nullptr)
            backView->setRenderBottomShadow(true);
        // The view below the transport bar appears and the window grows downwards by as much
        // (Qt keeps a window's top-left corner when it resizes). A window whose size the window
        // system sets (maximized, full screen, or already as tall as the screen, as a tiling
        // compositor makes it) keeps its size, and the spectrum takes its room from the
        // waveform: a taller window would reach past what the window system shows of it.
        ui_->fftView->show();
        spectrumGrownHeight_ = 0;
        if (windowMayGrow(*window_, kSpectrumHeight)) {
            spectrumGrownHeight_ = size.height() + kSpectrumHeight;
            window_->resize(size.width(), spectrumGrownHeight_);
        }
    } else {
        spectrumShown_ = false;
        if (backView != nullptr)
            backView->setRenderBottomShadow(false);
        ui_->fftView->hide();
        // Only the growth given for the spectrum is taken back, and only while the window has
        // that height still: a size the user or the window system chose since is kept, and
        // the waveform takes the room.
        if (spectrumGrownHeight_ != 0 && size.height() == spectrumGrownHeight_ && windowMayGrow(*window_, 0))
            window_->resize(size.width(), std::max(size.height() - kSpectrumHeight, window_->minimumHeight()));
        spectrumGrownHeight_ = 0;
    }
    if (backView != nullptr)
        setViewNeedsDisplay(backView);
    // The menu item and the button follow the state, whichever of them (or a caller) switched it.
    {
        const QSignalBlocker blocker(ui_->actionToggleSpectrum);
        ui_->actionToggleSpectrum->setChecked(show);
    }
    if (QVHoverButton* button = fftButton(); button != nullptr && button->isOn() != show)
        button->setIsOn(show);
}

void DWRecorderWindowController::fireFFT() {
    if (closed_ || !ui_)
        return;
    if (isPlaying())
        doFFT();
    if (isRecording()) {
        std::lock_guard<std::mutex> guard(fftDataLock_);
        const uint32_t chunk = uint32_t(std::min<size_t>(fft_data_p_size, fft_data.size()));
        if (chunk != 0) {
            if (fft_data_p >= chunk)
                fft_data_p = 0;
            showRecordingSpectrum(*this, fft_data.data() + fft_data_p, chunk - fft_data_p, chunk);
            // Successive firings on one chunk start a quarter of it further on: 0, ¼, ½, ¾.
            fft_data_p += std::max<uint32_t>(1, chunk / 4);
            if (fft_data_p >= chunk)
                fft_data_p = 0;
        }
    }
    doingfft = false;
}

void DWRecorderWindowController::doFFT() {
    if (spectrum_ && buffer_) {
        const uint64_t byteOffset = playbackPosition() * buffer_->format().mBytesPerFrame;
        showSpectrum(*this, spectrum_->playbackSpectrum(*buffer_, byteOffset));
    }
    doingfft = false;
}

// `size` samples can be read from `samples` on: the window starts at the beginning of a chunk
// of that many samples.
void DWRecorderWindowController::doFFTwithData(const float* samples, uint32_t size) {
    if (size == 0 || samples == nullptr)
        return;
    showRecordingSpectrum(*this, samples, size, size);
    doingfft = false;
}
