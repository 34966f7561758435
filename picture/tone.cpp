/*
 * Builds 256-entry byte tables for lightness, contrast, gamma and brightness curves and applies
 * them row by row through one kernel. That kernel uses an AVX-512 VBMI permute when the processor
 * has it and a plain loop otherwise. Tint maps grey levels to scaled tint colours, and combine
 * merges two pictures pixel by pixel. Each filter first gets a 32-bit source through ensureDepth,
 * unless the depth is one it handles, then creates a destination of the same size and fills it.
 * Table and tint results have their fourth byte zeroed.
 */
#include "tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "convert.h"
#include "transform.h"

namespace vx::picture {
namespace {

// Clamps before the conversion and then truncates, so 254.9 becomes 254 and −3 becomes 0.
inline uint8_t clampByte(double v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

#if defined(__x86_64__)
#define VX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// 64 bytes at a time: the low seven bits of each byte pick from two 128-byte halves
// of the table (one two-register permute each), the high bit picks the half.
struct VbmiTable {
    __m512i t0, t1, t2, t3, keep;
};

// Both permutes use only the low seven bits of each index byte. The sign bit of each byte, read by
// movepi8_mask, then takes the entry from t2/t3 for indices 128 to 255. The final AND applies the
// per-lane keep mask.
VX_VBMI inline __m512i lookVbmi(const VbmiTable& t, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(t.t0, v, t.t1),
                  high = _mm512_permutex2var_epi8(t.t2, v, t.t3);
    return _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high), t.keep);
}

// table must hold 256 bytes, loaded as four 64-byte registers.
VX_VBMI void tableRowVbmi(const uint8_t* s, uint8_t* d, size_t bytes, const uint8_t* table,
                          uint32_t keep) {
    const VbmiTable t{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                      _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192),
                      _mm512_set1_epi32(int(keep))};
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64)
        _mm512_storeu_si512(d + i, lookVbmi(t, _mm512_loadu_si512(s + i)));
    if (i < bytes) {
        // Builds a mask of the remaining 1 to 63 low bits; for example, 5 bytes left give 0x1F.
        // The masked load reads zeros past them, and the masked store writes only those bytes.
        const __mmask64 m = ~__mmask64(0) >> (64 - (bytes - i));
        _mm512_mask_storeu_epi8(d + i, m, lookVbmi(t, _mm512_maskz_loadu_epi8(m, s + i)));
    }
}

bool haveVbmi() {
    // Checked once and cached. The permute and the masked byte operations need all three
    // extensions.
    static const bool yes = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return yes;
}
#endif

}  // namespace

namespace kernels {
bool tableVectorAvailable() {
#if defined(__x86_64__)
    return haveVbmi();
#else
    return false;
#endif
}

void tableRow(const uint8_t* s, uint8_t* d, size_t bytes, const uint8_t* table, bool alpha,
              bool vector) {
#if defined(__x86_64__)
    // Rows of whole 32-bit pixels keep their fourth byte zero; the mask assumes a
    // 4-byte aligned start, which DIB rows have.
    if (vector && haveVbmi())
        return tableRowVbmi(s, d, bytes, table, alpha ? 0x00FFFFFFu : 0xFFFFFFFFu);
#endif
    (void)vector;
    // Without alpha, every byte is a table index, which covers 8-bit indices and 24-bit channels
    // alike.
    if (!alpha) {
        for (size_t x = 0; x < bytes; ++x) d[x] = table[s[x]];
        return;
    }
    const uint32_t* s32 = reinterpret_cast<const uint32_t*>(s);
    uint32_t* d32 = reinterpret_cast<uint32_t*>(d);
    // Works on bytes / 4 whole pixels. Each pixel's three low bytes go through the table; the
    // fourth byte is left out of the OR and so becomes zero.
    for (size_t x = 0; x < bytes / 4; ++x) {
        const uint32_t v = s32[x];
        d32[x] = uint32_t(table[v & 255]) | uint32_t(table[(v >> 8) & 255]) << 8 |
                 uint32_t(table[(v >> 16) & 255]) << 16;
    }
}
}  // namespace kernels

namespace {
// A destination of the source's size and depth; rows of 32-bit pixels have no
// padding, so only they skip the clearing.
void createLike(const CVxBitmap& source, CVxBitmap& dest) {
    if (source.bits() == 32)
        dest.CreateUncleared(source.width(), source.height(), 32, source.resolution());
    else
        dest.Create(source.width(), source.height(), source.bits(), nullptr, 0,
                    source.resolution());
}

// One byte table over the colour bytes of every row; 32-bit results leave the
// fourth byte zero.
void applyTable(const CVxBitmap& source, CVxBitmap& dest, const uint8_t* table) {
    // Only pixel bytes go through the table, not row padding. The vector path is always requested,
    // and tableRow falls back to the plain loop when the processor lacks it.
    const size_t bytes = size_t(source.width()) * source.bytesPerPixel();
    for (LONG y = 0; y < source.height(); ++y)
        kernels::tableRow(source.line(y), dest.line(y), bytes, table, source.bits() == 32, true);
}

}  // namespace

void filterLightness(const CVxBitmap& sourceIn, CVxBitmap& dest, int value) {
    CVxBitmap holder;
    // The destination is 32-bit whatever the source depth.
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder);
    const int v = std::clamp(value, -100, 100);
    // byte + v × 2.55, truncated, computed exactly: floor((20 byte + 51 v) / 20).
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        // Example: for v = 10 and byte 100, num = 2510 and r = 125, which is floor(100 + 25.5).
        // Negative numerators round toward minus infinity: v = −1 and byte 0 give num = −51 and r
        // = −3, which is clamped to 0.
        int num = 20 * i + 51 * v;
        int r = num >= 0 ? num / 20 : -((-num + 19) / 20);
        table[i] = uint8_t(std::clamp(r, 0, 255));
    }
    dest.CreateUncleared(source.width(), source.height(), 32, source.resolution());
    applyTable(source, dest, table);
}

double contrastFactor(int value) {
    const int v = std::clamp(value, -100, 100);
    // Negative values scale down linearly to 0 at −100. Values 1 to 75 rise linearly to 5 at 75,
    // and above that the factor grows quadratically: 50 gives about 3.67 and 100 gives 17.5.
    if (v <= 0) return 1 + v / 100.0;
    if (v <= 75) return 1 + v * 1.3333333333333333 * 4 / 100.0;
    return double((v - 75) * (v - 75)) / 50.0 + 5;
}

void filterContrast(const CVxBitmap& sourceIn, CVxBitmap& dest, double factor, int offset) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder, {24});
    uint8_t table[256];
    // Bytes are scaled around offset. With factor 2 and offset 128, 100 becomes 72, and 200
    // becomes 255 after clamping.
    for (int i = 0; i < 256; ++i) table[i] = clampByte(offset + factor * (i - offset));
    createLike(source, dest);
    applyTable(source, dest, table);
}

double gammaOf(int value) {
    const int v = std::clamp(value, -100, 100);
    // Positive values give 1 + v / 25 (50 gives 3). Negative values give the reciprocal (−50 gives
    // 1/3). Zero gives 1.
    return v >= 0 ? 1 + v / 25.0 : 1 / (1 - v / 25.0);
}

std::array<uint8_t, 256> gammaTable(double gamma) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(std::trunc(255 * std::pow(i / 255.0, 1 / gamma) + 0.5));
    return t;
}

std::array<uint8_t, 256> brightnessTable(float k) {
    // A cubic Bezier through (0,0) … (1,1) (or reversed for k ≤ 0), bent by a = k / 2,
    // in power form; X(t) = i / 255 is solved by Newton steps, single precision.
    const float a = k / 2;
    float x0, y0, x3, y3;
    if (k > 0) {
        x0 = 0;
        y0 = 0;
        x3 = 1;
        y3 = 1;
    } else {
        x0 = 1;
        y0 = 1;
        x3 = 0;
        y3 = 0;
    }
    // With k = 0, all control points lie on the diagonal, so Y equals X and the table stays close
    // to the identity. A positive k moves the inner points toward the upper left, raising Y above
    // X.
    const float x1 = 0.5f - a, y1 = 0.5f + a, x2 = x3 - a, y2 = y3 + a;
    // These are the power-form coefficients of the cubic, so X and Y are evaluated by Horner's
    // rule below.
    const float ax = -x0 + 3 * x1 - 3 * x2 + x3, bx = 3 * x0 - 6 * x1 + 3 * x2,
                cx = -3 * x0 + 3 * x1, dx = x0;
    const float ay = -y0 + 3 * y1 - 3 * y2 + y3, by = 3 * y0 - 6 * y1 + 3 * y2,
                cy = -3 * y0 + 3 * y1, dy = y0;
    std::array<uint8_t, 256> t{};
    // The two ends are fixed rather than solved.
    t[0] = 0;
    t[255] = 255;
    for (int i = 1; i < 255; ++i) {
        const float target = float(i) / 255.0f;
        // Newton's method starts mid-curve. It stops after 100 steps, on a flat slope, or when
        // both the relative step and the residual fall below 1e-5.
        float u = 0.5f;
        for (int step = 0; step < 100; ++step) {
            float xv = ((ax * u + bx) * u + cx) * u + dx;
            float slope = (3 * ax * u + 2 * bx) * u + cx;
            if (slope == 0) break;
            float delta = (xv - target) / slope;
            u -= delta;
            float xn = ((ax * u + bx) * u + cx) * u + dx;
            if (2 * std::fabs(delta) / (std::fabs(u) + 0.00001f) < 0.00001f &&
                std::fabs(xn - target) < 0.00001f)
                break;
        }
        float yv = ((ay * u + by) * u + cy) * u + dy;
        // The result is clamped and then truncated, so values round down.
        t[size_t(i)] = uint8_t(255 * std::clamp(yv, 0.0f, 1.0f));
    }
    return t;
}

void filterTable(const CVxBitmap& sourceIn, CVxBitmap& dest,
                 const std::array<uint8_t, 256>& table) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder, {24, 8});
    createLike(source, dest);
    if (source.bits() == 8) {
        // Indices through the table; the colour table comes along.
        std::memcpy(dest.colors(), source.colors(), 256 * sizeof(RGBQUAD));
        dest.updateGrey();
    }
    applyTable(source, dest, table.data());
}

void filterTint(const CVxBitmap& sourceIn, CVxBitmap& dest, COLORREF tint) {
    CVxBitmap grey;
    const CVxBitmap* levels = &sourceIn;
    // Other depths become grey levels first. An 8-bit source's indices are used as levels
    // directly, whatever its colour table holds.
    if (sourceIn.bits() != 8) {
        CVxBitmap holder;
        filterGrey(ensureDepth(sourceIn, 32, holder, {24}), grey);
        levels = &grey;
    }
    const uint32_t R = GetRValue(tint), G = GetGValue(tint), B = GetBValue(tint);
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = ((i * R / 255) << 16) | ((i * G / 255) << 8) | (i * B / 255);
    dest.Create(levels->width(), levels->height(), 32, nullptr, 0, levels->resolution());
    for (LONG y = 0; y < levels->height(); ++y) {
        const uint8_t* s = levels->line(y);
        uint32_t* d = reinterpret_cast<uint32_t*>(dest.line(y));
        for (LONG x = 0; x < levels->width(); ++x) d[x] = table[s[x]];
    }
}

void filterCombine(const CVxBitmap& firstIn, const CVxBitmap& secondIn, CVxBitmap& dest, int mode) {
    // The destination is created before the checks. On a depth below 8 or a size mismatch, it is
    // returned as created, with nothing combined.
    dest.Create(firstIn.width(), firstIn.height(), 32, nullptr, 0, firstIn.resolution());
    if (firstIn.bits() < 8 || secondIn.bits() < 8 || firstIn.width() != secondIn.width() ||
        firstIn.height() != secondIn.height())
        return;
    // 15- and 16-bit pictures take part as 32-bit ones.
    CVxBitmap h1, h2;
    const CVxBitmap& first = ensureDepth(firstIn, 32, h1, {8, 24});
    const CVxBitmap& second = ensureDepth(secondIn, 32, h2, {8, 24});
    const size_t s1 = first.bytesPerPixel(), s2 = second.bytesPerPixel();
    // The weighted mode needs three colour bytes in both pictures; an 8-bit picture leaves the
    // destination as created.
    if (mode == CO_INVWEIGHT && (s1 < 3 || s2 < 3)) return;
    for (LONG y = 0; y < first.height(); ++y) {
        const uint8_t* p = first.line(y);
        const uint8_t* q = second.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < first.width(); ++x, p += s1, q += s2, d += 4) {
            uint8_t a[3], b[3];
            for (int c = 0; c < 3; ++c) {
                // 8-bit pixels repeat their one byte as all three channels.
                a[c] = s1 >= 3 ? p[c] : p[0];
                b[c] = s2 >= 3 ? q[c] : q[0];
            }
            if (mode == CO_SCREEN) {
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(255 - (((255 - a[c]) * (255 - b[c])) >> 8));
                continue;
            }
            // Any mode other than CO_SCREEN takes this weighted path.
            float m1 = float(a[0] + a[1] + a[2]) * 0.333f;
            float m2 = float(b[0] + b[1] + b[2]) * 0.333f;
            // A black pixel in either picture gives black, which also avoids dividing by a zero
            // mean.
            if (m1 == 0 || m2 == 0) {
                d[0] = d[1] = d[2] = 0;
                continue;
            }
            float m = (m1 + m2) * 0.5f, w1, w2;
            // Example: means of 100 and 200 give m = 150, w1 = 1.5, w2 ≈ 1.33 and s ≈ 1.42, so
            // each channel is about 1.06 a + 0.94 b. Only the low eight bits of the sum are kept.
            if (m2 > m1) {
                w1 = m / m1;
                w2 = m2 / m;
            } else {
                w1 = m1 / m;
                w2 = m / m2;
            }
            float s = (w1 + w2) * 0.5f;
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t(int((w1 / s) * a[c] + (w2 / s) * b[c]) & 0xFF);
        }
    }
}

}  // namespace vx::picture
