#include "views/QVWaveFormView.h"

#include "views/QVWaveformLineRaster.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

QPen strokePen(const QColor& color) {
    QPen pen(color, 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

}  // namespace

QVWaveFormView::QVWaveFormView(QWidget* parent) : QVView(parent) {}

QVWaveFormView::~QVWaveFormView() = default;

std::shared_ptr<QVWaveformSummary> QVWaveFormView::waveForm() const {
    std::lock_guard<std::mutex> guard(waveFormLock_);
    return waveForm_;
}

void QVWaveFormView::setWaveForm(std::shared_ptr<QVWaveformSummary> waveForm) {
    std::lock_guard<std::mutex> guard(waveFormLock_);
    waveForm_ = std::move(waveForm);
}

QRegion QVWaveFormView::renderIfNeeded(qreal ratio, bool sizeOnly) {
    const std::shared_ptr<QVWaveformSummary> summary = waveForm();
    const float* data = summary ? summary->data() : nullptr;
    const uint64_t count = summary ? summary->elementCount() : 0;
    const bool regenerating = summary ? summary->isRegenerating() : false;

    if (overrideRegenerationCheck_ || !regenerating) {
        const QSizeF size = bounds().size();
        const bool same = sizeOnly ? !image_.isNull() : prevBufsize == count && !shouldRedrawWaveform_;
        const bool unchanged = same && prevImageSize.width() == size.width() &&
                               prevImageSize.height() == size.height() &&
                               image_.devicePixelRatio() == ratio;
        if (!unchanged)
            return renderPicture(count, data, ratio);
    }
    return QRegion();
}

void QVWaveFormView::displayChanges() {
    QV_ASSERT_MAIN_THREAD();
    // Hidden, or at a ratio where a change repaints the whole view anyway: the paint renders.
    if (!isVisible() || devicePixelRatioF() != 1.0) {
        update();
        return;
    }
    askForRedraw(renderIfNeeded(1.0, false));
}

void QVWaveFormView::askForRedraw(const QRegion& changed) {
    // Each rectangle of a redraw costs more (in clipping, copying and flushing to the window
    // system) than the pixels of a narrow strip: the grid's moved columns, dozens of strips,
    // are redrawn as the one rectangle around them.
    constexpr int kMostRectangles = 8;
    if (changed.rectCount() > kMostRectangles)
        update(changed.boundingRect());
    else if (!changed.isEmpty())
        update(changed);
}

void QVWaveFormView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
    // A rendering that happens in a paint of some other area (a marker's strip, say, before
    // the tick's displayChanges) changes pixels outside it too: those are asked for here.
    // While a take grows at one pixel per point, its line and grid move at the window's tick
    // (displayChanges), not in a paint that comes between two ticks (a pass of the summary
    // ends at any moment): a paint renders then only what a new size needs.
    const qreal ratio = deviceRatio(painter);
    const QRegion changed = renderIfNeeded(ratio, scrollBack_ && ratio == 1.0 && isVisible());
    if (!changed.isEmpty()) {
        QRegion painted;
        for (const QRectF& r : rectsBeingDrawn())
            painted += flippedRect(r).toAlignedRect();
        if (rectsBeingDrawn().empty())
            painted = flippedRect(dirtyRect).toAlignedRect();
        askForRedraw(changed - painted);
    }

    if (image_.isNull())
        return;
    painter.save();
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A region of many strips can span the whole view; it is copied strip by strip, each
    // clipped to its own rectangle, which keeps Qt on its plain blit path (a copy of the whole
    // picture through the region's clip would go through Qt's span clipping and its workers).
    if (dirtyRect == bounds() && rectsBeingDrawn().size() <= 1) {
        copyRows(painter, QPointF(0, 0), image_, image_.rect());  // pixel for pixel
    } else {
        // The piece of the picture under the dirty area, both measured from the bottom-left;
        // rectangle by rectangle, so that two narrow strips far apart cost only their pixels.
        std::vector<QRectF> parts = rectsBeingDrawn();
        if (parts.empty())
            parts.push_back(dirtyRect);
        for (const QRectF& part : parts) {
            const QRectF r = part.intersected(dirtyRect);
            const qreal k = image_.devicePixelRatio();  // picture pixels per point
            const QRectF target = flippedRect(r);
            // The picture's whole pixels under the area (a point at 1.5 may begin inside one),
            // copied to where they lie, so that no piece is copied shifted by part of a pixel.
            const QRect source = QRectF(target.x() * k, target.y() * k, target.width() * k, target.height() * k)
                                     .toAlignedRect()
                                     .intersected(image_.rect());
            // Clipping to the one rectangle keeps Qt on its plain blit path.
            if (parts.size() > 1 || k != 1.0)
                painter.setClipRect(target);
            copyRows(painter, QPointF(source.topLeft()) / k, image_, QRectF(source));
        }
    }
    painter.restore();

    // The marks lie over the picture; the painter is clipped to the dirty region already.
    for (double fraction : gapMarks_) {
        const QRectF r = gapMarkRect(fraction).intersected(dirtyRect);
        if (!r.isEmpty())
            painter.fillRect(r, gapMarkColor());
    }
}

QRectF QVWaveFormView::gapMarkRect(double fraction) const {
    const int w = width();
    if (std::isnan(fraction) || w <= 0 || height() <= 0)
        return QRectF();
    // Two whole pixel columns around the position: the one left of it and the one right of it.
    const double x = std::clamp(fraction, 0.0, 1.0) * w;
    const int left = std::clamp(int(std::lround(x)) - 1, 0, std::max(0, w - 2));
    return QRectF(left, 0, std::min(2, w - left), height());
}

void QVWaveFormView::setGapMarks(std::vector<double> fractions) {
    if (fractions == gapMarks_)
        return;
    for (double fraction : gapMarks_)
        setNeedsDisplayInRect(gapMarkRect(fraction));
    gapMarks_ = std::move(fractions);
    for (double fraction : gapMarks_)
        setNeedsDisplayInRect(gapMarkRect(fraction));
}

QRegion QVWaveFormView::renderPicture(uint64_t elementCount, const float* data, qreal ratio) {
    shouldRedrawWaveform_ = false;
    prevBufsize = elementCount;
    prevImageSize = bounds().size();

    const int w = width() > 0 ? width() : 0;
    const int h = height() > 0 ? height() : 0;
    // The pictures hold device pixels (ratio per point); the painters below draw in points.
    const QSize size(int(std::ceil(w * ratio - 1e-6)), int(std::ceil(h * ratio - 1e-6)));
    // The pixel-level drawing (the grid written into the pixels, the fast line) works where a
    // point is a pixel; other ratios draw everything with the painter.
    const bool onePixelPerPoint = ratio == 1.0;
    // What differs from the last picture (top-down): everything after a change of size, else
    // the columns of the grid's old and new vertical lines and the rows of the old and the
    // new line where the line was drawn anew.
    const double oldScrollX = bg_scroll_x;
    const QRect oldLineRows = lineShown_ ? lineRows_ : QRect();
    const bool whole = image_.size() != size || image_.isNull() || image_.devicePixelRatio() != ratio;
    bool lineChanged = false;
    // The gradient depends on the size alone, and the waveform line on the size and the
    // summary's elements: each is drawn again only when what it shows has changed. Most
    // renderings while recording only move the grid.
    if (background_.size() != size || background_.devicePixelRatio() != ratio) {
        background_ = QImage(size, QImage::Format_RGB32);
        if (!background_.isNull()) {
            background_.setDevicePixelRatio(ratio);
            background_.fill(Qt::black);
            QPainter context(&background_);
            context.setRenderHint(QPainter::Antialiasing);
            context.translate(0, h);
            context.scale(1, -1);
            drawGradient(context);
        }
        // The gradient runs from top to bottom: when each of its rows is one colour, as the
        // painter draws it, that colour stands for the row, and a rendering writes the rows
        // without reading the gradient's picture (far from the cache by then).
        backgroundRows_.clear();
        if (!background_.isNull() && ratio == 1.0) {
            backgroundRows_.reserve(size_t(size.height()));
            for (int row = 0; row < size.height(); ++row) {
                const QRgb* line = reinterpret_cast<const QRgb*>(background_.constScanLine(row));
                if (std::any_of(line, line + size.width(), [&](QRgb p) { return p != line[0]; })) {
                    backgroundRows_.clear();
                    break;
                }
                backgroundRows_.push_back(line[0]);
            }
        }
        lineOver_.clear();
        if (backgroundRows_.size() == size_t(size.height()))
            lineOver_ = lineOverRows(backgroundRows_);
    }
    const bool hasLine = elementCount != 0 && data != nullptr;
    if (hasLine) {
        copyElements(elementsNow_);
        // A growing take moves every element of its line at nearly every tick: its line is
        // drawn by the fast rasterizer then, and by the painter's stroke once it stands still.
        const bool fast = scrollBack_ && onePixelPerPoint;
        // A fast line over rows of one colour each is kept as its coverage alone, laid over
        // the rows as they are written (below).
        const bool asCoverage = fast && lineOver_.size() == size_t(size.height() + 1) * 256;
        if (lineSize_ != size || lineRatio_ != ratio || elementsNow_ != elementsDrawn_ || fast != lineDrawnFast_ ||
            asCoverage != lineAsCoverage_) {
            // The rows the line covers (it is symmetric around the middle), with a pixel to
            // spare for antialiasing: only they need drawing and blending into the picture.
            float peak = 0.0f;
            for (float e : elementsNow_)
                peak = std::max(peak, std::fabs(e));
            const double reach = std::min(h / 2.0, double(peak) * h / 2.5 + 2.0);
            const int top = std::max(0, int(std::floor((h * 0.5 - reach) * ratio)));
            const int bottom = std::min(size.height(), int(std::ceil((h * 0.5 + reach) * ratio)));
            lineRows_ = QRect(0, top, size.width(), std::max(0, bottom - top));
            lineSize_ = size;
            lineRatio_ = ratio;
            if (!raster_ && fast)
                raster_ = std::make_unique<QVWaveformLineRaster>();
            if (asCoverage) {
                // The coverage the picture holds is kept beside the new one: a rendering then
                // writes only the pixels whose coverage changed.
                std::swap(coverage_, coverageBefore_);
                std::swap(coverageRows_, coverageBeforeRows_);
                coverageBeforeShown_ = pictureHoldsCoverage_ && lineAsCoverage_;
                const size_t bytes = size_t(size.width()) * size_t(size.height());
                if (coverage_.size() != bytes) {
                    coverage_.assign(bytes, 0);
                    coverageRows_ = QRect();
                }
                // Zero outside the line's rows; the rasterizer writes every byte of them.
                for (int row = coverageRows_.top(); row <= coverageRows_.bottom(); ++row)
                    if (row < top || row >= bottom)
                        std::memset(&coverage_[size_t(row) * size_t(size.width())], 0, size_t(size.width()));
                raster_->drawCoverage(coverage_.data(), size.width(), size.height(), elementsNow_.data(),
                                      elementsNow_.size(), top, bottom);
                coverageRows_ = lineRows_;
            } else {
                if (line_.size() != size || line_.format() != QImage::Format_ARGB32_Premultiplied)
                    line_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
                if (!line_.isNull()) {
                    line_.setDevicePixelRatio(ratio);
                    if (fast) {
                        // Every pixel of the line's rows is written; the others are not used.
                        raster_->draw(line_, elementsNow_.data(), elementsNow_.size(), lineColor(1.0), top, bottom);
                    } else {
                        line_.fill(Qt::transparent);
                        QPainter context(&line_);
                        context.setRenderHint(QPainter::Antialiasing);
                        context.translate(0, h);
                        context.scale(1, -1);
                        drawWaveform(context, 1.0);
                    }
                }
            }
            lineDrawnFast_ = fast;
            lineAsCoverage_ = asCoverage;
            elementsDrawn_.swap(elementsNow_);
            lineChanged = true;
        }
    }
    if (hasLine != lineShown_)
        lineChanged = true;
    // The picture is opaque throughout; kept without an alpha channel, in the format of an
    // opaque window, its copies are plain blits. Its storage is reused from one rendering to
    // the next.
    bool fusedLine = false;
    QImage raster = std::move(image_);
    if (raster.size() != size || raster.format() != QImage::Format_RGB32)
        raster = QImage(size, QImage::Format_RGB32);
    if (!raster.isNull() && !background_.isNull()) {
        raster.setDevicePixelRatio(ratio);
        if (onePixelPerPoint) {
            // The gradient and the grid are opaque and lie on whole pixels: written directly,
            // row by row in one pass, they are the same pixels as painted. Where the picture
            // kept is the last rendering at this size, only the rows of the old and the new
            // line are written whole; elsewhere only the grid's vertical lines move.
            // A fast line is laid over them here too, from the colours its coverages give
            // over each row's colour and over the grid's (lineOver_): then a line that stood
            // still changes only where the grid moved.
            advanceGrid();
            fusedLine = hasLine && lineAsCoverage_ && lineOver_.size() == size_t(size.height() + 1) * 256 &&
                        coverage_.size() == size_t(size.width()) * size_t(size.height());
            int rowsFrom = 0;
            int rowsTo = size.height();
            const uint8_t* before = nullptr;
            if (pictureKept_ && !whole && raster.size() == size) {
                const QRect rows = oldLineRows.united(hasLine ? lineRows_ : QRect());
                rowsFrom = rows.isEmpty() ? 0 : rows.top();
                rowsTo = rows.isEmpty() ? 0 : rows.bottom() + 1;
                if (fusedLine && !lineChanged)
                    rowsFrom = rowsTo = 0;
                else if (fusedLine && coverageBeforeShown_ && coverageBefore_.size() == coverage_.size())
                    before = coverageBefore_.data();
            }
            writeBackgroundAndGrid(raster, rowsFrom, rowsTo, oldScrollX, fusedLine, before);
        } else {
            std::memcpy(raster.bits(), background_.constBits(), size_t(background_.sizeInBytes()));
        }
        QPainter context(&raster);
        if (!onePixelPerPoint) {
            context.setRenderHint(QPainter::Antialiasing);
            context.translate(0, h);
            context.scale(1, -1);
            drawGrid(context);
            context.resetTransform();
        }
        if (hasLine && !fusedLine && !line_.isNull() && !lineRows_.isEmpty())
            copyRows(context, QPointF(lineRows_.topLeft()) / ratio, line_, QRectF(lineRows_),
                     QPainter::CompositionMode_SourceOver);
        // From now on every redraw paints every pixel: Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    image_ = std::move(raster);
    lineShown_ = hasLine;
    pictureKept_ = onePixelPerPoint && !image_.isNull() && !background_.isNull();
    pictureHoldsCoverage_ = pictureKept_ && fusedLine;
    coverageBeforeShown_ = false;

    // Antialiased grid lines between device pixels reach past the columns below: at other
    // ratios a change repaints the whole view.
    if (whole || !onePixelPerPoint)
        return QRegion(0, 0, w, h);
    // The grid's old and new columns, dozens of narrow strips, as the one rectangle around them
    // (see askForRedraw).
    QRegion changed;
    if (bg_scroll_x != oldScrollX) {
        int left = w;
        int right = -1;
        for (double x : {oldScrollX, bg_scroll_x}) {
            const int first = int(x);
            if (first < w) {
                left = std::min(left, first);
                right = std::max(right, first + (w - 1 - first) / 24 * 24);
            }
        }
        if (right >= left)
            changed = QRegion(left, 0, right - left + 1, h);
    }
    if (lineChanged) {
        changed += oldLineRows;
        if (hasLine)
            changed += lineRows_;
    }
    return changed;
}

std::vector<QRgb> QVWaveFormView::lineOverRows(const std::vector<QRgb>& rows) {
    // The fast line's pixel of coverage a is its colour at alpha a, premultiplied (as
    // QVWaveformLineRaster writes it); Qt lays each over each colour, exactly as it lays the
    // line's picture over the rows.
    QImage shades(256, 1, QImage::Format_ARGB32_Premultiplied);
    const QRgb rgb = lineColor(1.0).rgb();
    QRgb* shade = reinterpret_cast<QRgb*>(shades.scanLine(0));
    for (int alpha = 0; alpha < 256; ++alpha)
        shade[alpha] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
    const int n = int(rows.size());
    QImage under(256, n + 1, QImage::Format_RGB32);
    if (under.isNull())
        return {};
    for (int row = 0; row <= n; ++row)
        std::fill_n(reinterpret_cast<QRgb*>(under.scanLine(row)), 256,
                    row < n ? rows[size_t(row)] : gridColor().rgb());
    {
        QPainter painter(&under);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (int row = 0; row <= n; ++row)
            painter.drawImage(QPoint(0, row), shades);
    }
    std::vector<QRgb> table(size_t(n + 1) * 256);
    for (int row = 0; row <= n; ++row)
        std::memcpy(&table[size_t(row) * 256], under.constScanLine(row), 256 * sizeof(QRgb));
    return table;
}

namespace {

// Writes the colour over[coverage] into the pixels of a row whose coverage differs from before.
void writeChangedCoverage(QRgb* line, const uint8_t* cover, const uint8_t* before, int w, const QRgb* over) {
    int col = 0;
#if defined(__SSE2__)
    for (; col + 16 <= w; col += 16) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + col));
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + col));
        unsigned changed = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(now, was))) & 0xffffu;
        while (changed != 0) {
            const int i = col + __builtin_ctz(changed);
            line[i] = over[cover[i]];
            changed &= changed - 1;
        }
    }
#endif
    for (; col < w; ++col)
        if (cover[col] != before[col])
            line[col] = over[cover[col]];
}

// n pixels of one colour, 16 bytes a store.
void fillPixels(QRgb* line, int n, QRgb colour) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(colour));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), four);
#endif
    for (; i < n; ++i)
        line[i] = colour;
}

}  // namespace

void QVWaveFormView::writeBackgroundAndGrid(QImage& raster, int rowsFrom, int rowsTo, double oldScrollX,
                                            bool withLine, const uint8_t* before) const {
    const int w = raster.width();
    const int h = raster.height();
    const QRgb grid = gridColor().rgb();
    const int first = int(bg_scroll_x);
    const int oldFirst = int(oldScrollX);
    const bool rowColours = backgroundRows_.size() == size_t(h);
    const QRgb* overGrid = withLine ? &lineOver_[size_t(h) * 256] : nullptr;
    for (int row = 0; row < h; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(raster.scanLine(row));
        const bool whole = row >= rowsFrom && row < rowsTo;
        // fillGridPixels' lines: the row h − 13 − 24k across, the columns scrollX + 24k down.
        const bool gridRow = h - 13 - row >= 0 && (h - 13 - row) % 24 == 0;
        if (withLine && row >= lineRows_.top() && row <= lineRows_.bottom()) {
            // The line's coverage picks the colour over what lies below.
            const uint8_t* cover = &coverage_[size_t(row) * size_t(w)];
            const QRgb* over = gridRow ? overGrid : &lineOver_[size_t(row) * 256];
            if (whole && before != nullptr) {
                // Only where the coverage changed (the moved grid's columns follow).
                writeChangedCoverage(line, cover, before + size_t(row) * size_t(w), w, over);
                if (!gridRow)
                    for (int col = oldFirst; col < w; col += 24)
                        line[col] = over[cover[col]];
            } else if (whole) {
                for (int col = 0; col < w; ++col)
                    line[col] = over[cover[col]];
            } else if (!gridRow && oldFirst != first) {
                for (int col = oldFirst; col < w; col += 24)
                    line[col] = over[cover[col]];
            } else {
                continue;
            }
            if (!gridRow)
                for (int col = first; col < w; col += 24)
                    line[col] = overGrid[cover[col]];
            continue;
        }
        if (gridRow) {
            if (whole)
                fillPixels(line, w, grid);
            continue;
        }
        const QRgb* background = reinterpret_cast<const QRgb*>(background_.constScanLine(row));
        if (whole) {
            if (rowColours)
                fillPixels(line, w, backgroundRows_[size_t(row)]);
            else
                std::memcpy(line, background, size_t(w) * sizeof(QRgb));
        } else if (oldFirst != first) {
            for (int col = oldFirst; col < w; col += 24)
                line[col] = background[col];
        } else {
            continue;
        }
        for (int col = first; col < w; col += 24)
            line[col] = grid;
    }
}

void QVWaveFormView::copyElements(std::vector<float>& out) const {
    out.clear();
    const std::shared_ptr<QVWaveformSummary> summary = waveForm();
    if (!summary)
        return;
    summary->lock();
    const float* d = summary->data();
    if (d != nullptr)
        out.assign(d, d + summary->elementCount());
    summary->unlock();
}

void QVWaveFormView::drawGradient(QPainter& context) const {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(36, 54, 71));
    gradient.setColorAt(1.0, QColor(35, 37, 62));
    context.fillRect(bounds(), gradient);
}

void QVWaveFormView::drawGrid(QPainter& context) {
    advanceGrid();
    strokeGrid(context, width(), height(), bg_scroll_x);
}

void QVWaveFormView::advanceGrid() {
    if (scrollBack_) {
        bg_scroll_x += 1;
        if (bg_scroll_x < 0)
            bg_scroll_x = 24;
        if (bg_scroll_x >= 24)
            bg_scroll_x = 0;
    }
}

void QVWaveFormView::fillGridPixels(QImage& image, double scrollX) {
    // strokeGrid's rectangles, in rows from the top: the line at y + 12.5 (bottom-up) is the
    // row h − 13 − y; the line at x = scrollX + 0.5 + i is the column scrollX + i.
    const QRgb color = gridColor().rgb();
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < h; y += 24) {
        const int row = h - 13 - y;
        if (row >= 0 && row < h)
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(row)), w, color);
    }
    const int first = int(scrollX);
    for (int row = 0; row < h; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = first; col < w; col += 24)
            line[col] = color;
    }
}

QColor QVWaveFormView::gridColor() {
    return QColor::fromRgbF(0.145f, 0.32f, 0.356f, 1.0f);
}

void QVWaveFormView::copyRows(QPainter& painter, QPointF to, const QImage& image, QRectF from,
                              QPainter::CompositionMode mode) {
    // Where Qt copies through span clipping, it hands more than about a hundred spans (one a
    // row) to its worker threads, whose waking costs more than copying a view's rows does.
    // Pieces of at most 64 rows stay on this thread either way; a plain blit is not split.
    constexpr double kRows = 64;
    const qreal k = image.devicePixelRatio();  // the image's pixels per unit of the painter
    painter.setCompositionMode(mode);
    if (k != 1.0) {
        // Pieces would end between device pixels: one copy, as the picture's pixels lie.
        painter.drawImage(QRectF(to, from.size() / k), image, from);
        return;
    }
    for (double y = 0; y < from.height(); y += kRows) {
        const double n = std::min(kRows, from.height() - y);
        painter.drawImage(QRectF(to.x(), to.y() + y / k, from.width() / k, n / k), image,
                          QRectF(from.x(), from.y() + y, from.width(), n));
    }
}

void QVWaveFormView::strokeGrid(QPainter& context, double w, double h, double scrollX) {
    // One-point lines along the axes are exactly these rectangles (flat ends); filling them is
    // far cheaper than stroking.
    const QColor color = gridColor();
    std::vector<QRectF> lines;
    for (double y = 0; y < h; y += 24)
        lines.emplace_back(0, y + 12.0, w + 0.5, 1.0);  // the line at y + 12.5 to x = w + 0.5
    for (double i = 0; i < w; i += 24)
        lines.emplace_back(scrollX + i, 0, 1.0, h);  // the line at x = scrollX + 0.5 + i
    // The colour is opaque, so painting the crossings twice changes nothing.
    for (const QRectF& r : lines)
        context.fillRect(r, color);
}

void QVWaveFormView::drawWaveform(QPainter& context, double alpha) const {
    const std::shared_ptr<QVWaveformSummary> summary = waveForm();
    if (!summary)
        return;
    summary->lock();
    const float* data = summary->data();
    const uint64_t n = summary->elementCount();
    if (data != nullptr && n != 0) {
        const double w = width();
        const double h = height();
        const double step = w / static_cast<double>(n);
        const double scale = h / 2.5;
        const double middle = h * 0.5;
        // One continuous zig-zag: up and down at each element, then on to the next.
        QPolygonF path;
        path.reserve(qsizetype(2 * n + 1));
        path.append(QPointF(0, middle));
        double x = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const double d = data[i];
            x += step;
            path.append(QPointF(x, middle + d * scale));
            path.append(QPointF(x, middle - d * scale));
        }
        context.setBrush(Qt::NoBrush);
        context.setPen(strokePen(lineColor(alpha)));
        context.drawPolyline(path);
    }
    summary->unlock();
}

QColor QVWaveFormView::lineColor(double alpha) {
    return QColor::fromRgbF(0.16f, 0.435f, 0.49f, float(std::clamp(alpha, 0.0, 1.0)));
}

void QVWaveFormView::setScrollBack(bool scrollBack) {
    QV_ASSERT_MAIN_THREAD();
    scrollBack_ = scrollBack;
    // A line drawn by the fast rasterizer is drawn by the stroke once the take stands still.
    if (!scrollBack_ && lineDrawnFast_) {
        shouldRedrawWaveform_ = true;
        update();
    }
}

void QVWaveFormView::drawTimescale(QPainter& context) const {
    const double w = width();
    QPainterPath path;
    if (w > 0) {
        for (double x = 0; x < w; x += w / 20) {
            const double tick = static_cast<double>(static_cast<int64_t>(x) % 20 / 2) + 5;
            path.moveTo(x + 0.5, 0);
            path.lineTo(x + 0.5, tick);
        }
    }
    path.moveTo(w - 0.5, 0);
    path.lineTo(w - 0.5, 10);
    context.strokePath(path, strokePen(QColor::fromRgbF(1, 1, 1, 0.6f)));
}

void QVWaveFormView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    mouseEvent(event, false);
}

void QVWaveFormView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    mouseEvent(event, true);
}

void QVWaveFormView::mouseEvent(QMouseEvent* event, bool isDrag) {
    event->accept();
    if (!isEnabled() || delegate_ == nullptr || width() <= 0)
        return;
    const QPointF point = flippedPoint(event->position());
    const double timeLinePosition = point.x() / width();
    if (isDrag)
        delegate_->waveFormViewReceivedDrag(this, point, timeLinePosition);
    else
        delegate_->waveFormViewReceivedClick(this, point, timeLinePosition);
}
