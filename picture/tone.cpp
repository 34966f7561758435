#include "tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convert.h"
#include "transform.h"

namespace vx::picture {
namespace {

inline uint8_t clampByte(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Three byte tables applied to the colour bytes of 32-bit pixels; the fourth byte is 0.
void lut32(const CVxBitmap& source, CVxBitmap& dest, const uint8_t* tb, const uint8_t* tg, const uint8_t* tr) {
    // Blue and green through one 16-bit table: two look-ups a pixel instead of three.
    std::vector<uint16_t> pair(65536);
    for (uint32_t g = 0; g < 256; ++g)
        for (uint32_t b = 0; b < 256; ++b) pair[(g << 8) | b] = uint16_t(tb[b] | (tg[g] << 8));
    for (LONG y = 0; y < source.height(); ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(source.line(y));
        uint32_t* d = reinterpret_cast<uint32_t*>(dest.line(y));
        for (LONG x = 0; x < source.width(); ++x) {
            uint32_t v = s[x];
            d[x] = uint32_t(pair[v & 0xFFFF]) | (uint32_t(tr[(v >> 16) & 255]) << 16);
        }
    }
}

}  // namespace

void filterLightness(const CVxBitmap& sourceIn, CVxBitmap& dest, int value) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder);
    const int v = std::clamp(value, -100, 100);
    // byte + v × 2.55, truncated, computed exactly: floor((20 byte + 51 v) / 20).
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        int num = 20 * i + 51 * v;
        int r = num >= 0 ? num / 20 : -((-num + 19) / 20);
        table[i] = uint8_t(std::clamp(r, 0, 255));
    }
    dest.CreateUncleared(source.width(), source.height(), 32, source.resolution());
    lut32(source, dest, table, table, table);
}

double contrastFactor(int value) {
    const int v = std::clamp(value, -100, 100);
    if (v <= 0) return 1 + v / 100.0;
    if (v <= 75) return 1 + v * 1.3333333333333333 * 4 / 100.0;
    return double((v - 75) * (v - 75)) / 50.0 + 5;
}

void filterContrast(const CVxBitmap& sourceIn, CVxBitmap& dest, double factor, int offset) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder, {24});
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = clampByte(offset + factor * (i - offset));
    if (source.bits() == 32) {
        dest.CreateUncleared(source.width(), source.height(), 32, source.resolution());
        return lut32(source, dest, table, table, table);
    }
    dest.Create(source.width(), source.height(), source.bits(), nullptr, 0, source.resolution());
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < source.width() * 3; ++x) d[x] = table[s[x]];
    }
}

double gammaOf(int value) {
    const int v = std::clamp(value, -100, 100);
    return v >= 0 ? 1 + v / 25.0 : 1 / (1 - v / 25.0);
}

std::array<uint8_t, 256> gammaTable(double gamma) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(std::trunc(255 * std::pow(i / 255.0, 1 / gamma) + 0.5));
    return t;
}

std::array<uint8_t, 256> brightnessTable(float k) {
    // A cubic Bezier through (0,0) … (1,1) (or reversed for k ≤ 0), bent by a = k / 2,
    // in power form; X(t) = i / 255 is solved by Newton steps, single precision.
    const float a = k / 2;
    float x0, y0, x3, y3;
    if (k > 0) {
        x0 = 0; y0 = 0; x3 = 1; y3 = 1;
    } else {
        x0 = 1; y0 = 1; x3 = 0; y3 = 0;
    }
    const float x1 = 0.5f - a, y1 = 0.5f + a, x2 = x3 - a, y2 = y3 + a;
    const float ax = -x0 + 3 * x1 - 3 * x2 + x3, bx = 3 * x0 - 6 * x1 + 3 * x2, cx = -3 * x0 + 3 * x1, dx = x0;
    const float ay = -y0 + 3 * y1 - 3 * y2 + y3, by = 3 * y0 - 6 * y1 + 3 * y2, cy = -3 * y0 + 3 * y1, dy = y0;
    std::array<uint8_t, 256> t{};
    t[0] = 0;
    t[255] = 255;
    for (int i = 1; i < 255; ++i) {
        const float target = float(i) / 255.0f;
        float u = 0.5f;
        for (int step = 0; step < 100; ++step) {
            float xv = ((ax * u + bx) * u + cx) * u + dx;
            float slope = (3 * ax * u + 2 * bx) * u + cx;
            if (slope == 0) break;
            float delta = (xv - target) / slope;
            u -= delta;
            float xn = ((ax * u + bx) * u + cx) * u + dx;
            if (2 * std::fabs(delta) / (std::fabs(u) + 0.00001f) < 0.00001f && std::fabs(xn - target) < 0.00001f)
                break;
        }
        float yv = ((ay * u + by) * u + cy) * u + dy;
        t[size_t(i)] = uint8_t(255 * std::clamp(yv, 0.0f, 1.0f));
    }
    return t;
}

void filterTable(const CVxBitmap& sourceIn, CVxBitmap& dest, const std::array<uint8_t, 256>& table) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder, {24, 8});
    if (source.bits() == 32) {
        dest.CreateUncleared(source.width(), source.height(), 32, source.resolution());
        return lut32(source, dest, table.data(), table.data(), table.data());
    }
    dest.Create(source.width(), source.height(), source.bits(), nullptr, 0, source.resolution());
    if (source.bits() == 8) {
        // Indices through the table; the colour table comes along.
        std::memcpy(dest.colors(), source.colors(), 256 * sizeof(RGBQUAD));
        dest.updateGrey();
        for (LONG y = 0; y < source.height(); ++y) {
            const uint8_t* s = source.line(y);
            uint8_t* d = dest.line(y);
            for (LONG x = 0; x < source.width(); ++x) d[x] = table[s[x]];
        }
        return;
    }
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < source.width() * 3; ++x) d[x] = table[s[x]];
    }
}

void filterTint(const CVxBitmap& sourceIn, CVxBitmap& dest, COLORREF tint) {
    CVxBitmap grey;
    const CVxBitmap* levels = &sourceIn;
    if (sourceIn.bits() != 8) {
        CVxBitmap holder;
        filterGrey(ensureDepth(sourceIn, 32, holder, {24}), grey);
        levels = &grey;
    }
    const uint32_t R = GetRValue(tint), G = GetGValue(tint), B = GetBValue(tint);
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) table[i] = ((i * R / 255) << 16) | ((i * G / 255) << 8) | (i * B / 255);
    dest.Create(levels->width(), levels->height(), 32, nullptr, 0, levels->resolution());
    for (LONG y = 0; y < levels->height(); ++y) {
        const uint8_t* s = levels->line(y);
        uint32_t* d = reinterpret_cast<uint32_t*>(dest.line(y));
        for (LONG x = 0; x < levels->width(); ++x) d[x] = table[s[x]];
    }
}

void filterCombine(const CVxBitmap& firstIn, const CVxBitmap& secondIn, CVxBitmap& dest, int mode) {
    dest.Create(firstIn.width(), firstIn.height(), 32, nullptr, 0, firstIn.resolution());
    if (firstIn.bits() < 8 || secondIn.bits() < 8 || firstIn.width() != secondIn.width() ||
        firstIn.height() != secondIn.height())
        return;
    // 15- and 16-bit pictures take part as 32-bit ones.
    CVxBitmap h1, h2;
    const CVxBitmap& first = ensureDepth(firstIn, 32, h1, {8, 24});
    const CVxBitmap& second = ensureDepth(secondIn, 32, h2, {8, 24});
    const size_t s1 = first.bytesPerPixel(), s2 = second.bytesPerPixel();
    if (mode == CO_INVWEIGHT && (s1 < 3 || s2 < 3)) return;
    for (LONG y = 0; y < first.height(); ++y) {
        const uint8_t* p = first.line(y);
        const uint8_t* q = second.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < first.width(); ++x, p += s1, q += s2, d += 4) {
            uint8_t a[3], b[3];
            for (int c = 0; c < 3; ++c) {
                a[c] = s1 >= 3 ? p[c] : p[0];
                b[c] = s2 >= 3 ? q[c] : q[0];
            }
            if (mode == CO_SCREEN) {
                for (int c = 0; c < 3; ++c) d[c] = uint8_t(255 - (((255 - a[c]) * (255 - b[c])) >> 8));
                continue;
            }
            float m1 = float(a[0] + a[1] + a[2]) * 0.333f;
            float m2 = float(b[0] + b[1] + b[2]) * 0.333f;
            if (m1 == 0 || m2 == 0) {
                d[0] = d[1] = d[2] = 0;
                continue;
            }
            float m = (m1 + m2) * 0.5f, w1, w2;
            if (m2 > m1) {
                w1 = m / m1;
                w2 = m2 / m;
            } else {
                w1 = m1 / m;
                w2 = m / m2;
            }
            float s = (w1 + w2) * 0.5f;
            for (int c = 0; c < 3; ++c) d[c] = uint8_t(int((w1 / s) * a[c] + (w2 / s) * b[c]) & 0xFF);
        }
    }
}

}  // namespace vx::picture
