#include "views/QVWaveformLineRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool QVWaveformLineRaster::rasterize(int width, int height, const float* elements, uint64_t count, int rowsTop,
                                     int rowsBottom) {
    width_ = width;
    top_ = std::clamp(rowsTop, 0, std::max(0, height));
    bottom_ = std::clamp(rowsBottom, top_, std::max(0, height));
    if (width_ <= 0 || bottom_ <= top_)
        return false;
    rows_ = bottom_ - top_;
    stride_ = (rows_ + 15) / 16 * 16;
    // writeCoverage leaves every entry it read at 1 again: a store of the same size is ready.
    if (clear_.size() != size_t(width_) * size_t(stride_) || !clean_)
        clear_.assign(size_t(width_) * size_t(stride_), kClear);
    clean_ = false;

    if (elements != nullptr && count != 0) {
        const double w = width;
        const double h = height;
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
    return true;
}

namespace {

// A pixel's alpha from the share of the background that shows through it: the covered share
// (65535 − clear, of 65535) in 255ths, rounded.
inline uint8_t alphaOf(uint16_t clear) {
    const uint32_t covered = std::min<uint32_t>(uint32_t(65535 - clear) + 128, 65535);
    return uint8_t((covered * 255) >> 16);
}

#if defined(__SSE2__)
// The alphas of 16 entries, in the bytes of the result (each as alphaOf gives it); the entries
// are cleared again.
inline __m128i takeAlphas(uint16_t* clear) {
    const __m128i all = _mm_set1_epi16(-1);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i levels = _mm_set1_epi16(255);
    __m128i v[2];
    for (int i = 0; i < 2; ++i) {
        __m128i* p = reinterpret_cast<__m128i*>(clear + 8 * i);
        const __m128i covered = _mm_adds_epu16(_mm_sub_epi16(all, _mm_loadu_si128(p)), half);
        v[i] = _mm_mulhi_epu16(covered, levels);
        _mm_storeu_si128(p, all);
    }
    return _mm_packus_epi16(v[0], v[1]);
}

// Transposes 16 × 16 bytes: afterwards v[i] holds byte bitReversed(i) of each former v[0..15]
// (the interleaving steps of a transpose, with the vectors left in bit-reversed order).
inline void transposeBytes(__m128i v[16]) {
    __m128i t[16];
    const auto step = [&](auto lo, auto hi) {
        for (int i = 0; i < 8; ++i) {
            t[i] = lo(v[2 * i], v[2 * i + 1]);
            t[i + 8] = hi(v[2 * i], v[2 * i + 1]);
        }
        std::copy(t, t + 16, v);
    };
    step([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); },
         [](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
    step([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); },
         [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
    step([](__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); },
         [](__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); });
    step([](__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); },
         [](__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); });
}
#endif

}  // namespace

void QVWaveformLineRaster::writeCoverage(uint8_t* out, size_t stride) {
    // The coverage is kept column by column and written row by row: 16 rows of 16 columns at
    // a time, turned over in registers.
    for (int band = 0; band < rows_; band += 16) {
        const int n = std::min(16, rows_ - band);
        int col = 0;
#if defined(__SSE2__)
        static constexpr int kBitReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (; col + 16 <= width_; col += 16) {
            __m128i v[16];
            for (int i = 0; i < 16; ++i)
                v[i] = takeAlphas(&clear_[size_t(col + i) * size_t(stride_) + size_t(band)]);
            transposeBytes(v);
            for (int i = 0; i < 16; ++i)
                if (const int row = kBitReversed[i]; row < n)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(band + row) * stride + size_t(col)), v[i]);
        }
#endif
        for (; col < width_; ++col)
            for (int i = 0; i < 16; ++i) {
                uint16_t& entry = clear_[size_t(col) * size_t(stride_) + size_t(band + i)];
                if (i < n)
                    out[size_t(band + i) * stride + size_t(col)] = alphaOf(entry);
                entry = kClear;
            }
    }
    clean_ = true;
}

void QVWaveformLineRaster::draw(QImage& target, const float* elements, uint64_t count, const QColor& color,
                                int rowsTop, int rowsBottom) {
    if (target.format() != QImage::Format_ARGB32_Premultiplied ||
        !rasterize(target.width(), target.height(), elements, count, rowsTop, rowsBottom))
        return;
    alpha_.resize(size_t(width_) * size_t(rows_));
    writeCoverage(alpha_.data(), size_t(width_));
    // The colour at each of the 256 coverages, premultiplied.
    QRgb shades[256];
    const QRgb rgb = color.rgb();
    for (int alpha = 0; alpha < 256; ++alpha)
        shades[alpha] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
    for (int row = 0; row < rows_; ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(target.scanLine(top_ + row));
        const uint8_t* alpha = &alpha_[size_t(row) * size_t(width_)];
        for (int col = 0; col < width_; ++col)
            line[col] = shades[alpha[col]];
    }
}

void QVWaveformLineRaster::drawCoverage(uint8_t* coverage, int width, int height, const float* elements,
                                        uint64_t count, int rowsTop, int rowsBottom) {
    if (rasterize(width, height, elements, count, rowsTop, rowsBottom))
        writeCoverage(coverage + size_t(top_) * size_t(width), size_t(width));
}

namespace {

// floor() for the coordinates here (well above −1024), without a library call.
inline int floorOf(double v) {
    return int(v + 1024.0) - 1024;
}

// A share to keep (0 to 1) in 65536ths, at most 65535.
inline uint16_t keepOf(float k) {
    return uint16_t(std::clamp(int(k * 65536.0f + 0.5f), 0, 65535));
}

// An entry times a share kept.
inline uint16_t kept(uint16_t entry, uint16_t keep) {
    return uint16_t((uint32_t(entry) * keep) >> 16);
}

// Multiplies n consecutive entries by keep.
inline void scaleRun(uint16_t* p, int n, uint16_t keep) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi16(int16_t(keep));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(q, _mm_mulhi_epu16(_mm_loadu_si128(q), k));
    }
#endif
    for (; i < n; ++i)
        p[i] = kept(p[i], keep);
}

}  // namespace

void QVWaveformLineRaster::cover(int col, int row, float amount) {
    if (col < 0 || col >= width_ || row < top_ || row >= bottom_)
        return;
    uint16_t& entry = at(col, row);
    entry = kept(entry, keepOf(1.0f - std::min(amount, 1.0f)));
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
                    scaleRun(&at(left, first + 1), n, keepOf(keepLeft));
                    scaleRun(&at(left + 1, first + 1), n, keepOf(keepRight));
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
        // A row's two shares, from the top 16 of the 32 fraction bits: the left pixel keeps
        // the fraction, the right one the rest (65536ths, at most 65535).
        const auto oneRow = [&](int row) {
            const int left = int(x >> 32) - 1024;
            const uint32_t f = uint32_t(x) >> 16;
            if (left >= 0 && left + 1 < width_) {
                uint16_t* c = &at(left, row);
                c[0] = kept(c[0], uint16_t(f));
                c[stride_] = kept(c[stride_], uint16_t(f != 0 ? 65536 - f : 65535));
            } else {
                const float share = float(f) * (1.0f / 65536.0f);
                cover(left, row, 1.0f - share);
                cover(left + 1, row, share);
            }
            x += step;
        };
        int row = first + 1;
#if defined(__SSE2__)
        // Eight rows at once where they share their two pixels (most of a near-vertical
        // segment): eight consecutive entries of each of the two columns.
        const auto fractions = [](int64_t from, int64_t by) {
            const __m128i base = _mm_set1_epi32(int32_t(uint32_t(from)));
            const __m128i a = _mm_srli_epi32(
                _mm_add_epi32(base, _mm_setr_epi32(0, int32_t(uint32_t(by)), int32_t(uint32_t(2 * by)),
                                                   int32_t(uint32_t(3 * by)))), 16);
            const __m128i b = _mm_srli_epi32(
                _mm_add_epi32(base, _mm_setr_epi32(int32_t(uint32_t(4 * by)), int32_t(uint32_t(5 * by)),
                                                   int32_t(uint32_t(6 * by)), int32_t(uint32_t(7 * by)))), 16);
            // 32-bit values below 65536 into 16 bits (the signed pack, shifted by half the range).
            const __m128i bias = _mm_set1_epi32(32768);
            return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                                 _mm_set1_epi16(int16_t(0x8000)));
        };
        while (row + 8 <= last) {
            const int left = int(x >> 32) - 1024;
            if ((x >> 32) != ((x + 7 * step) >> 32) || left < 0 || left + 1 >= width_) {
                oneRow(row++);
                continue;
            }
            const __m128i keepLeft = fractions(x, step);
            const __m128i keepRight = _mm_or_si128(_mm_sub_epi16(_mm_setzero_si128(), keepLeft),
                                                   _mm_cmpeq_epi16(keepLeft, _mm_setzero_si128()));
            __m128i* c = reinterpret_cast<__m128i*>(&at(left, row));
            __m128i* d = reinterpret_cast<__m128i*>(&at(left, row) + stride_);
            _mm_storeu_si128(c, _mm_mulhi_epu16(_mm_loadu_si128(c), keepLeft));
            _mm_storeu_si128(d, _mm_mulhi_epu16(_mm_loadu_si128(d), keepRight));
            row += 8;
            x += 8 * step;
        }
#endif
        for (; row < last; ++row)
            oneRow(row);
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
