#pragma once
// A fast antialiased rasterizer for the waveform view's zig-zag line while a take grows.
//
// The line (a one-point pen along the points (0, middle), then for each element up to
// middle + e × scale and down to middle − e × scale at the element's x) is drawn segment by
// segment: every segment covers, row by row (column by column for a flat one), the one-pixel-
// wide band centred on it, its coverage split between the two pixels the band overlaps, and
// the segments are composited over each other as a painter would (source over). The result is
// the same picture as the painter's antialiased stroke to within a few levels per channel, at
// a fraction of its cost; the view uses it for the renderings of a growing take, where every
// new element moves the whole line and it is drawn anew at nearly every tick.
//
// Any thread; one object per thread.

#include <QColor>
#include <QImage>

#include <cstdint>
#include <vector>

class QVWaveformLineRaster {
public:
    // Draws the line of `count` elements over the whole width of `target` (ARGB32 premultiplied,
    // in pixels), in `color` (opaque): the middle at half the height, element values scaled by
    // height / 2.5, as the view's drawWaveform. Only rows [rowsTop, rowsBottom) of `target`
    // are written, all of their pixels (transparent where the line is not).
    void draw(QImage& target, const float* elements, uint64_t count, const QColor& color,
              int rowsTop, int rowsBottom);
    // The same line's coverage alone: the alpha draw gives each pixel (0 to 255), written into
    // rows [rowsTop, rowsBottom) of `coverage`, a width × height picture of one byte a pixel,
    // row after row. Other rows are not touched.
    void drawCoverage(uint8_t* coverage, int width, int height, const float* elements, uint64_t count,
                      int rowsTop, int rowsBottom);

private:
    // Covers the rows [rowsTop, rowsBottom) of a width × height picture with the line; false
    // when none of them is to be drawn.
    bool rasterize(int width, int height, const float* elements, uint64_t count, int rowsTop, int rowsBottom);
    // Writes each pixel's alpha into `out` (row r of the rows drawn at out + r × stride), and
    // clears the store for the next line.
    void writeCoverage(uint8_t* out, size_t stride);
    void segment(double x0, double y0, double x1, double y1);
    void cover(int col, int row, float amount);

    // The coverage store's entry for a pixel of the rows being drawn.
    uint16_t& at(int col, int row) { return clear_[size_t(col) * size_t(stride_) + size_t(row - top_)]; }

    // Per pixel of the rows being drawn: the share of the background that still shows
    // through (1 − coverage so far, in 65535ths: kClear when nothing covers it), column by
    // column (a column's rows next to each other, stride_ entries a column: the rows rounded
    // up to 16), since most of a dense line's segments run down a column or nearly so.
    static constexpr uint16_t kClear = 65535;
    std::vector<uint16_t> clear_;
    std::vector<uint8_t> alpha_;  // draw's coverage, before it becomes colours
    int width_ = 0;
    int rows_ = 0;
    int stride_ = 0;
    bool clean_ = false;  // every entry of clear_ is 1
    int top_ = 0;
    int bottom_ = 0;
};
