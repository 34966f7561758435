#include "convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx::picture {
namespace {

inline uint8_t clamp255(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Packed 4:2:2 (Y0 U Y1 V) to RGB, ITU-R BT.601 studio range.
void yuy2Row(const uint8_t* p, LONG width, Bgr* out) {
    for (LONG x = 0; x + 1 < width + 1; x += 2) {
        int u = p[1] - 128, v = p[3] - 128;
        for (int k = 0; k < 2 && x + k < width; ++k) {
            int c = 298 * (p[k * 2] - 16);
            out[x + k] = Bgr{clamp255((c + 516 * u + 128) >> 8),
                             clamp255((c - 100 * u - 208 * v + 128) >> 8),
                             clamp255((c + 409 * v + 128) >> 8)};
        }
        p += 4;
    }
}

// The same conversion straight into 32-bit rows (B, G, R, 0), eight pixels at
// a time where SSE2 is there: every sum is formed exactly in 32 bits
// (pmaddwd of 16-bit pairs) and clamped as clamp255 does, so both paths give
// the same bytes.
void yuy2RowTo32(const uint8_t* p, LONG width, uint8_t* out) {
    LONG x = 0;
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(128);
    const __m128i yuB = _mm_set1_epi32(298 | (516 << 16));
    const __m128i yuG = _mm_set1_epi32(298 | (uint32_t(-100) << 16));
    const __m128i vG = _mm_set1_epi32(-208 & 0xFFFF);
    const __m128i yvR = _mm_set1_epi32(298 | (409 << 16));
    const __m128i zero = _mm_setzero_si128(), max255 = _mm_set1_epi16(255);
    // (a.lo, b.lo) and (a.hi, b.hi) pairs multiplied and summed, rounded, shifted.
    auto sum = [&](__m128i pairsLo, __m128i pairsHi, __m128i k) {
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairsLo, k), round), 8);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairsHi, k), round), 8);
        return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), max255);
    };
    for (; x + 8 <= width; x += 8, p += 16, out += 32) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i y = _mm_sub_epi16(_mm_and_si128(px, lowBytes), k16);
        const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(px, 8), k128);  // u0 v0 u1 v1 ...
        // Each pair's chroma for both of its pixels.
        const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)),
                                              _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)),
                                              _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
        const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
        const __m128i vzLo = _mm_unpacklo_epi16(v, zero), vzHi = _mm_unpackhi_epi16(v, zero);
        const __m128i b = sum(yuLo, yuHi, yuB);
        const __m128i r = sum(yvLo, yvHi, yvR);
        // G = (298 y - 100 u - 208 v + 128) >> 8, the three terms summed before the shift.
        const __m128i gLo = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yuLo, yuG), _mm_madd_epi16(vzLo, vG)),
                          round),
            8);
        const __m128i gHi = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yuHi, yuG), _mm_madd_epi16(vzHi, vG)),
                          round),
            8);
        const __m128i g = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(gLo, gHi), zero), max255);
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r));
    }
#endif
    // The rest (and everything without SSE2) pixel by pixel.
    std::array<Bgr, 8> rest;
    const LONG left = width - x;
    if (left <= 0) return;
    yuy2Row(p, left, rest.data());
    for (LONG k = 0; k < left; ++k, out += 4) {
        out[0] = rest[size_t(k)].b;
        out[1] = rest[size_t(k)].g;
        out[2] = rest[size_t(k)].r;
        out[3] = 0;
    }
}

// Orders the palette boxes of the median cut.
struct Box {
    int lo[3], hi[3];
    std::vector<uint32_t> colors;  // 5-5-5 keys present in the box
    uint64_t count = 0;
};

}  // namespace

void readRow(const CVxBitmap& source, LONG y, Bgr* out) {
    const uint8_t* p = source.line(y);
    LONG w = source.width();
    switch (source.bits()) {
        case 32:
            for (LONG x = 0; x < w; ++x, p += 4) out[x] = Bgr{p[0], p[1], p[2]};
            return;
        case 24:
            for (LONG x = 0; x < w; ++x, p += 3) out[x] = Bgr{p[0], p[1], p[2]};
            return;
        case 15:
        case 16: {
            if (source.isYuy2()) {
                yuy2Row(p, w, out);
                return;
            }
            // Channels are widened by shifting left; the low bits stay zero.
            bool is565 = source.bits() == 16;
            for (LONG x = 0; x < w; ++x, p += 2) {
                unsigned v = unsigned(p[0] | (p[1] << 8));
                if (is565)
                    out[x] = Bgr{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 63) << 2),
                                 uint8_t(((v >> 11) & 31) << 3)};
                else
                    out[x] = Bgr{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3),
                                 uint8_t(((v >> 10) & 31) << 3)};
            }
            return;
        }
        case 8:
            for (LONG x = 0; x < w; ++x) {
                const RGBQUAD& c = source.colors()[p[x]];
                out[x] = Bgr{c.rgbBlue, c.rgbGreen, c.rgbRed};
            }
            return;
        case 1:
            for (LONG x = 0; x < w; ++x) {
                const RGBQUAD& c = source.colors()[(p[x / 8] >> (7 - (x & 7))) & 1];
                out[x] = Bgr{c.rgbBlue, c.rgbGreen, c.rgbRed};
            }
            return;
    }
}

namespace {

void writeFormatRow(const Bgr* in, LONG width, int bits, uint8_t* p) {
    switch (bits) {
        case 32:
            for (LONG x = 0; x < width; ++x, p += 4) {
                p[0] = in[x].b;
                p[1] = in[x].g;
                p[2] = in[x].r;
            }
            return;
        case 24:
            for (LONG x = 0; x < width; ++x, p += 3) {
                p[0] = in[x].b;
                p[1] = in[x].g;
                p[2] = in[x].r;
            }
            return;
        case 16:
            for (LONG x = 0; x < width; ++x, p += 2) {
                unsigned v = ((in[x].r >> 3) << 11) | ((in[x].g >> 2) << 5) | (in[x].b >> 3);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
            }
            return;
        case 15:
            for (LONG x = 0; x < width; ++x, p += 2) {
                unsigned v = ((in[x].r >> 3) << 10) | ((in[x].g >> 3) << 5) | (in[x].b >> 3);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
            }
            return;
    }
}

// 1 bit: entry 0 white, entry 1 black; black only where all three channels are below 128.
void threshold(const CVxBitmap& source, CVxBitmap& dest) {
    dest.colors()[0] = RGBQUAD{255, 255, 255, 0};
    dest.colors()[1] = RGBQUAD{0, 0, 0, 0};
    std::vector<Bgr> row(static_cast<size_t>(source.width()));
    for (LONG y = 0; y < source.height(); ++y) {
        readRow(source, y, row.data());
        uint8_t* d = dest.line(y);
        std::memset(d, 0, dest.rowBytes());
        for (LONG x = 0; x < source.width(); ++x)
            if (row[x].r < 128 && row[x].g < 128 && row[x].b < 128)
                d[x / 8] |= uint8_t(0x80 >> (x & 7));
    }
}

// Median cut over a 5-5-5 histogram: split the box with the widest channel
// range (weighted by its pixel count) at its median until 256 boxes exist.
std::vector<RGBQUAD> medianCut(const std::vector<uint32_t>& histogram) {
    std::vector<Box> boxes(1);
    for (uint32_t key = 0; key < histogram.size(); ++key)
        if (histogram[key]) {
            boxes[0].colors.push_back(key);
            boxes[0].count += histogram[key];
        }
    auto channel = [](uint32_t key, int c) { return int((key >> (10 - 5 * c)) & 31); };  // r, g, b
    auto shrink = [&](Box& b) {
        for (int c = 0; c < 3; ++c) {
            b.lo[c] = 31;
            b.hi[c] = 0;
        }
        for (uint32_t k : b.colors)
            for (int c = 0; c < 3; ++c) {
                b.lo[c] = std::min(b.lo[c], channel(k, c));
                b.hi[c] = std::max(b.hi[c], channel(k, c));
            }
    };
    if (boxes[0].colors.empty()) return std::vector<RGBQUAD>(256, RGBQUAD{0, 0, 0, 0});
    shrink(boxes[0]);
    while (boxes.size() < 256) {
        int best = -1;
        uint64_t bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].colors.size() < 2) continue;
            int range = 0;
            for (int c = 0; c < 3; ++c) range = std::max(range, boxes[i].hi[c] - boxes[i].lo[c]);
            uint64_t score = uint64_t(range + 1) * boxes[i].count;
            if (score > bestScore) {
                bestScore = score;
                best = int(i);
            }
        }
        if (best < 0) break;
        Box& b = boxes[size_t(best)];
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (b.hi[c] - b.lo[c] > b.hi[axis] - b.lo[axis]) axis = c;
        std::sort(b.colors.begin(), b.colors.end(),
                  [&](uint32_t a, uint32_t c) { return channel(a, axis) < channel(c, axis); });
        uint64_t half = b.count / 2, seen = 0;
        size_t cut = 0;
        while (cut + 1 < b.colors.size() && seen + histogram[b.colors[cut]] <= half)
            seen += histogram[b.colors[cut++]];
        if (cut == 0) cut = 1;
        Box other;
        other.colors.assign(b.colors.begin() + long(cut), b.colors.end());
        b.colors.resize(cut);
        b.count = 0;
        for (uint32_t k : b.colors) b.count += histogram[k];
        for (uint32_t k : other.colors) other.count += histogram[k];
        shrink(b);
        shrink(other);
        boxes.push_back(std::move(other));
    }
    std::vector<RGBQUAD> palette(256, RGBQUAD{0, 0, 0, 0});
    for (size_t i = 0; i < boxes.size(); ++i) {
        uint64_t sum[3] = {0, 0, 0}, n = 0;
        for (uint32_t k : boxes[i].colors)
            for (int c = 0; c < 3; ++c) sum[c] += uint64_t(channel(k, c) * 8 + 4) * histogram[k];
        for (uint32_t k : boxes[i].colors) n += histogram[k];
        if (!n) continue;
        palette[i] = RGBQUAD{BYTE(sum[2] / n), BYTE(sum[1] / n), BYTE(sum[0] / n), 0};
    }
    return palette;
}

// Reduces to the palette with a 4 × 4 ordered (Bayer) dither.
void quantise(const CVxBitmap& source, CVxBitmap& dest) {
    const LONG w = source.width(), h = source.height();
    std::vector<uint32_t> histogram(32768, 0);
    std::vector<Bgr> row(static_cast<size_t>(w));
    for (LONG y = 0; y < h; ++y) {
        readRow(source, y, row.data());
        for (LONG x = 0; x < w; ++x)
            ++histogram[((row[x].r >> 3) << 10) | ((row[x].g >> 3) << 5) | (row[x].b >> 3)];
    }
    std::vector<RGBQUAD> palette = medianCut(histogram);
    std::copy(palette.begin(), palette.end(), dest.colors());
    // Inverse colour map over 5-5-5 keys: nearest palette entry.
    std::vector<uint8_t> inverse(32768);
    for (uint32_t key = 0; key < 32768; ++key) {
        int r = int((key >> 10) & 31) * 8 + 4, g = int((key >> 5) & 31) * 8 + 4,
            b = int(key & 31) * 8 + 4;
        int best = 1 << 30, index = 0;
        for (int i = 0; i < 256; ++i) {
            int dr = r - palette[i].rgbRed, dg = g - palette[i].rgbGreen,
                db = b - palette[i].rgbBlue;
            int d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                index = i;
            }
        }
        inverse[key] = uint8_t(index);
    }
    static constexpr int kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (LONG y = 0; y < h; ++y) {
        readRow(source, y, row.data());
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < w; ++x) {
            int offset = (kBayer[y & 3][x & 3] - 8) / 2;  // about ±4: half a 5-bit step
            int r = clamp255(row[x].r + offset), g = clamp255(row[x].g + offset),
                b = clamp255(row[x].b + offset);
            d[x] = inverse[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
        }
    }
}

// The kit's 8-bit copy of a 1-bit bitmap: indices kept, the two colours carried over.
void expandTo8(const CVxBitmap& source, CVxBitmap& dest) {
    for (int i = 0; i < 256; ++i) dest.colors()[i] = RGBQUAD{0, 0, 0, 0};
    dest.colors()[0] = source.colors()[0];
    dest.colors()[1] = source.colors()[1];
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < source.width(); ++x) d[x] = (s[x / 8] >> (7 - (x & 7))) & 1;
    }
}

}  // namespace

const CVxBitmap& ensureDepth(const CVxBitmap& source, int bits, CVxBitmap& holder,
                             std::initializer_list<int> alsoAccepted) {
    if (source.bits() == bits) return source;
    for (int accepted : alsoAccepted)
        if (source.bits() == accepted) return source;
    holder.CreateCopy(source, bits);
    return holder;
}

void convertInto(const CVxBitmap& source, CVxBitmap& dest) {
    const int t = dest.bits();
    if (t == 1) return threshold(source, dest);
    if (t == 8) {
        if (source.bits() == 1) return expandTo8(source, dest);
        return quantise(source, dest);
    }
    if (source.isYuy2() && t == 32) {
        for (LONG y = 0; y < source.height(); ++y)
            yuy2RowTo32(source.line(y), source.width(), dest.line(y));
        return;
    }
    if (source.bits() == 24 && t == 32) {
        // The common widening straight, row by row (the fourth byte 0).
        for (LONG y = 0; y < source.height(); ++y) {
            const uint8_t* p = source.line(y);
            uint8_t* d = dest.line(y);
            for (LONG x = 0; x < source.width(); ++x, p += 3, d += 4) {
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
                d[3] = 0;
            }
        }
        return;
    }
    std::vector<Bgr> row(static_cast<size_t>(source.width()));
    for (LONG y = 0; y < source.height(); ++y) {
        readRow(source, y, row.data());
        writeFormatRow(row.data(), source.width(), t, dest.line(y));
    }
}

}  // namespace vx::picture
