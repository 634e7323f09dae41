#include "views/QVWaveformLineRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void QVWaveformLineRaster::draw(QImage& target, const float* elements, uint64_t count, const QColor& color,
                                int rowsTop, int rowsBottom) {
    width_ = target.width();
    top_ = std::clamp(rowsTop, 0, target.height());
    bottom_ = std::clamp(rowsBottom, top_, target.height());
    if (width_ <= 0 || bottom_ <= top_ || target.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    rows_ = bottom_ - top_;
    clear_.assign(size_t(width_) * size_t(rows_), 1.0f);

    if (elements != nullptr && count != 0) {
        const double w = target.width();
        const double h = target.height();
        const double step = w / static_cast<double>(count);
        const double scale = h / 2.5;
        const double middle = h * 0.5;
        // Bottom-up values turned into image rows: up is towards row 0.
        double px = 0;
        double py = middle;
        double x = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const double d = elements[i];
            x += step;
            const double up = h - (middle + d * scale);
            const double down = h - (middle - d * scale);
            segment(px, py, x, up);
            segment(x, up, x, down);
            px = x;
            py = down;
        }
    }

    // The colour at each of the 256 coverages, premultiplied.
    QRgb shades[256];
    const QRgb rgb = color.rgb();
    for (int alpha = 0; alpha < 256; ++alpha)
        shades[alpha] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
    // The coverage is kept column by column; the pixels are written in bands of rows, so that
    // each column's piece of a band is one read from the cache.
    constexpr int kBand = 16;
    for (int band = 0; band < rows_; band += kBand) {
        const int n = std::min(kBand, rows_ - band);
        QRgb* lines[kBand];
        for (int i = 0; i < n; ++i)
            lines[i] = reinterpret_cast<QRgb*>(target.scanLine(top_ + band + i));
        const float* clear = clear_.data() + band;
        for (int col = 0; col < width_; ++col, clear += rows_) {
            for (int i = 0; i < n; ++i) {
                const int alpha = int((1.0f - clear[i]) * 255.0f + 0.5f);
                lines[i][col] = shades[std::clamp(alpha, 0, 255)];
            }
        }
    }
}

namespace {

// floor() for the coordinates here (well above −1024), without a library call.
inline int floorOf(double v) {
    return int(v + 1024.0) - 1024;
}

// Multiplies n consecutive entries by k.
inline void scaleRun(float* p, int n, float k) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 kk = _mm_set1_ps(k);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), kk));
#endif
    for (; i < n; ++i)
        p[i] *= k;
}

}  // namespace

void QVWaveformLineRaster::cover(int col, int row, float amount) {
    if (col < 0 || col >= width_ || row < top_ || row >= bottom_)
        return;
    at(col, row) *= 1.0f - std::min(amount, 1.0f);
}

void QVWaveformLineRaster::segment(double x0, double y0, double x1, double y1) {
    if (std::fabs(y1 - y0) >= std::fabs(x1 - x0)) {
        // Steep: row by row, the band [x − ½, x + ½] at the middle of the row's stretch.
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        if (y1 <= y0)
            return;
        const double slope = (x1 - x0) / (y1 - y0);
        const int first = std::max(top_, floorOf(y0));
        const int last = std::min(bottom_ - 1, floorOf(y1));
        if (x1 == x0 && first < last) {
            // Vertical, as every element's own stroke: the same two pixels in every row, the
            // whole row covered but in the first and the last.
            const int left = floorOf(x0 - 0.5);
            const float f = float(x0 - 0.5 - left);
            if (left >= 0 && left + 1 < width_) {
                const float keepLeft = f;
                const float keepRight = 1.0f - f;
                // Two runs down the columns, each contiguous.
                if (const int n = last - first - 1; n > 0) {
                    scaleRun(&at(left, first + 1), n, keepLeft);
                    scaleRun(&at(left + 1, first + 1), n, keepRight);
                }
                for (int row : {first, last}) {
                    const float len = float(std::min(y1, double(row) + 1.0) - std::max(y0, double(row)));
                    if (len > 0) {
                        cover(left, row, (1.0f - f) * len);
                        cover(left + 1, row, f * len);
                    }
                }
                return;
            }
        }
        // The rows wholly inside the segment, with x at each row's middle stepping by the
        // slope; the first and the last row by the share of them the segment covers.
        const auto partRow = [&](int row) {
            const double a = std::max(y0, double(row));
            const double b = std::min(y1, double(row) + 1.0);
            const float len = float(b - a);
            if (len <= 0)
                return;
            const double x = x0 + slope * ((a + b) * 0.5 - y0) - 0.5;
            const int left = floorOf(x);
            const float f = float(x - left);
            cover(left, row, (1.0f - f) * len);
            cover(left + 1, row, f * len);
        };
        partRow(first);
        if (last > first)
            partRow(last);
        // x in fixed point (32 fractional bits, offset as floorOf's): one integer add a row,
        // and its floor and fraction are its two halves.
        constexpr double kOne = 4294967296.0;
        const double start = x0 + slope * (double(first + 1) + 0.5 - y0) - 0.5;
        int64_t x = int64_t((start + 1024.0) * kOne);
        const int64_t step = std::llround(slope * kOne);
        for (int row = first + 1; row < last; ++row, x += step) {
            const int left = int(x >> 32) - 1024;
            const float f = float(uint32_t(x)) * float(1.0 / kOne);
            if (left >= 0 && left + 1 < width_) {
                float* c = &at(left, row);
                c[0] *= f;
                c[rows_] *= 1.0f - f;
            } else {
                cover(left, row, 1.0f - f);
                cover(left + 1, row, f);
            }
        }
    } else {
        // Flat: column by column, the band [y − ½, y + ½].
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double slope = (y1 - y0) / (x1 - x0);
        const int first = std::max(0, floorOf(x0));
        const int last = std::min(width_ - 1, floorOf(x1));
        for (int col = first; col <= last; ++col) {
            const double a = std::max(x0, double(col));
            const double b = std::min(x1, double(col) + 1.0);
            const float len = float(b - a);
            if (len <= 0)
                continue;
            const double y = y0 + slope * ((a + b) * 0.5 - x0) - 0.5;
            const int upper = floorOf(y);
            const float f = float(y - upper);
            cover(col, upper, (1.0f - f) * len);
            cover(col, upper + 1, f * len);
        }
    }
}
