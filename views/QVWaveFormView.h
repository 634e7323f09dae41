#pragma once
// The recording's waveform over a dark gradient with a grid.
//
// The whole picture is rendered into an offscreen image only when the summary's element count
// or the view's size changed, or when shouldRedrawWaveform is set; every redraw otherwise only
// copies the dirty rectangle of that cached picture (no blending). While scrollBack is set,
// each rendering moves the grid's vertical lines one point to the right (wrapping at 24), and
// the line (which every new element of a growing take moves as a whole) is drawn by a fast
// rasterizer that gives the stroke's picture to within a few levels. displayChanges() renders
// at once and asks for the redraw of the pixels that changed: the rows of the line when only it
// changed, the rectangle around the moved grid columns and the line's rows when the grid moved
// (dozens of narrow strips cost more as separate rectangles than as one). While scrollBack is
// set at one pixel per point, only displayChanges() renders what the summary added (the window
// calls it at its tick, so that it lands in the same paint as the marker and the time); a paint
// in between renders only for a new size.
// Clicks and drags go to the delegate with the horizontal position as a fraction of the width.
// Gap marks (where capture was lost) are drawn over the cached picture at every redraw.
//
// Main thread, except waveForm()/setWaveForm() and setShouldRedrawWaveform(), which any thread
// may call.

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "views/QVView.h"
#include "views/QVWaveFormViewDelegate.h"
#include "waveform/QVWaveformSummary.h"

class QVWaveformLineRaster;

class QVWaveFormView : public QVView {
    Q_OBJECT
public:
    explicit QVWaveFormView(QWidget* parent = nullptr);
    ~QVWaveFormView() override;

    std::shared_ptr<QVWaveformSummary> waveForm() const;
    void setWaveForm(std::shared_ptr<QVWaveformSummary> waveForm);

    bool scrollBack() const { return scrollBack_; }
    // While set (a take growing as it is recorded), the line is drawn by a fast rasterizer
    // (QVWaveformLineRaster) that gives the stroke's picture to within a few levels; clearing
    // it draws the line again by the stroke.
    void setScrollBack(bool scrollBack);
    bool shouldRedrawWaveform() const { return shouldRedrawWaveform_; }
    void setShouldRedrawWaveform(bool redraw) { shouldRedrawWaveform_ = redraw; }
    bool overrideRegenerationCheck() const { return overrideRegenerationCheck_; }
    void setOverrideRegenerationCheck(bool override) { QV_ASSERT_MAIN_THREAD(); overrideRegenerationCheck_ = override; }
    QVWaveFormViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QVWaveFormViewDelegate* delegate) { QV_ASSERT_MAIN_THREAD(); delegate_ = delegate; }

    // Marks of lost capture, as fractions of the width (0 the left edge, 1 the right edge; values
    // outside are held at the edges, NaN is skipped). Each is a 2-point vertical line over the
    // full height in gapMarkColor(), centred on its position and kept inside the view, drawn on
    // top of the cached picture: setting marks redraws only the strips of the old and the new
    // marks and never renders the picture anew. Setting the marks already shown does nothing.
    void setGapMarks(std::vector<double> fractions);
    std::vector<double> gapMarks() const { return gapMarks_; }
    static QColor gapMarkColor() { return QColor(255, 170, 0); }
    // The strip a mark at `fraction` covers (bottom-up coordinates).
    QRectF gapMarkRect(double fraction) const;

    // The last rendered picture (null before the first rendering); rows run top to bottom. It
    // holds device pixels: its devicePixelRatio() is that of the screen it was painted for.
    const QImage& image() const { return image_; }
    // Grid offset of the vertical lines, 0 <= value < 24.
    double bgScrollX() const { return bg_scroll_x; }

    // Renders the picture now if it needs it and asks for the redraw of the pixels that
    // changed (the rows of a line drawn anew; with the moved grid lines, the rectangle around
    // them); a hidden view is only marked for its next paint. Main thread.
    void displayChanges();

    void drawGradient(QPainter& context) const;
    void drawGrid(QPainter& context);
    void drawWaveform(QPainter& context, double alpha) const;
    // The line's colour at the given opacity (0..1).
    static QColor lineColor(double alpha);
    void drawTimescale(QPainter& context) const;
    // The grid's lines (colour, 24-point spacing, half-point offsets) with the vertical lines
    // moved right by scrollX; shared with the spectrum view.
    static void strokeGrid(QPainter& context, double w, double h, double scrollX);
    // The same grid written straight into the pixels of an opaque (RGB32) image of one pixel
    // per point: the pixels strokeGrid paints there.
    static void fillGridPixels(QImage& image, double scrollX);
    static QColor gridColor();

protected:
    void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Renders the picture when the summary's count, the size or shouldRedrawWaveform say so
    // (with sizeOnly, when there is none or the size or ratio changed); the area that changed
    // (widget coordinates), empty when nothing was rendered.
    QRegion renderIfNeeded(qreal ratio, bool sizeOnly);
    QRegion renderPicture(uint64_t elementCount, const float* data, qreal ratio);
    // Writes the gradient and the grid (at the current offset) into the picture, as
    // fillGridPixels over the gradient gives them: rows [rowsFrom, rowsTo) whole; the others
    // held them with the grid at oldScrollX, and only its vertical lines move. One pixel per
    // point.
    // With withLine, the fast line (coverage_, over lineRows_) is laid over them as it is
    // written, from lineOver_; with `before` (the coverage the picture holds, laid the same way),
    // only the pixels of the whole rows whose coverage changed are written.
    void writeBackgroundAndGrid(QImage& raster, int rowsFrom, int rowsTo, double oldScrollX,
                                bool withLine, const uint8_t* before) const;
    // For each of `rows` (colours) and then for the grid's colour, the 256 colours the fast
    // line's pixels of each coverage give laid over it, as Qt lays them.
    static std::vector<QRgb> lineOverRows(const std::vector<QRgb>& rows);
    // The summary's elements, copied under its lock.
    void copyElements(std::vector<float>& out) const;
    // update() for the changed area, as one rectangle around it when it has many.
    void askForRedraw(const QRegion& changed);
    // Moves the grid's vertical lines one point on while scrollBack is set.
    void advanceGrid();
    // Draws `from` (the image's pixels) of `image` at `to` (the painter's coordinates), pixel
    // for pixel at the image's device pixel ratio, in pieces of rows that Qt copies on this
    // thread.
    static void copyRows(QPainter& painter, QPointF to, const QImage& image, QRectF from,
                         QPainter::CompositionMode mode = QPainter::CompositionMode_Source);
    void mouseEvent(QMouseEvent* event, bool isDrag);

    mutable std::mutex waveFormLock_;
    std::shared_ptr<QVWaveformSummary> waveForm_;
    double bg_scroll_x = 0;
    bool scrollBack_ = false;
    uint64_t prevBufsize = 0;
    QImage image_;
    QSizeF prevImageSize{0, 0};
    QImage background_;                 // the gradient, for the current size
    std::vector<QRgb> backgroundRows_;  // its colour in each row, when each row is one colour
    std::vector<QRgb> lineOver_;        // lineOverRows(backgroundRows_), when it has every row
    QImage line_;                       // the waveform line over transparency
    std::vector<uint8_t> coverage_;     // or, for a fast line that is laid over the rows, its
                                        // coverage (a byte a pixel, 0 outside coverageRows_)
    QRect coverageRows_;
    std::vector<uint8_t> coverageBefore_;  // the coverage before it, the same way
    QRect coverageBeforeRows_;
    bool coverageBeforeShown_ = false;  // the picture holds coverageBefore_'s line
    bool pictureHoldsCoverage_ = false; // the picture holds coverage_'s line
    QSize lineSize_;                    // the size and ratio the line was drawn for
    qreal lineRatio_ = 0;
    bool lineAsCoverage_ = false;       // the line is in coverage_, not line_
    std::vector<float> elementsDrawn_;  // the elements the line shows
    QRect lineRows_;                    // the rows of line_ that hold the line (top-down)
    std::vector<float> elementsNow_;    // scratch for the comparison
    bool lineShown_ = false;            // the picture holds a line (in lineRows_)
    bool pictureKept_ = false;          // image_ is a whole rendering at one pixel per point
    bool lineDrawnFast_ = false;        // line_ came from raster_
    std::unique_ptr<QVWaveformLineRaster> raster_;
    std::atomic<bool> shouldRedrawWaveform_{true};
    QVWaveFormViewDelegate* delegate_ = nullptr;
    std::atomic<bool> overrideRegenerationCheck_{false};
    std::vector<double> gapMarks_;
};
