#include "transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convert.h"

namespace vx::picture {
namespace {

// Copies count pixels of a row at bit offset x of a 1-bit row.
void copyBits(const uint8_t* src, LONG sx, uint8_t* dst, LONG dx, LONG count) {
    for (LONG i = 0; i < count; ++i) {
        int bit = (src[(sx + i) / 8] >> (7 - ((sx + i) & 7))) & 1;
        uint8_t mask = uint8_t(0x80 >> ((dx + i) & 7));
        if (bit) dst[(dx + i) / 8] |= mask;
        else dst[(dx + i) / 8] &= uint8_t(~mask);
    }
}

// The source as 32-bit pixels: itself, or a converted copy in 'holder'.
const CVxBitmap& as32(const CVxBitmap& source, CVxBitmap& holder) {
    if (source.bits() == 32) return source;
    holder.CreateCopy(source, 32);
    return holder;
}

}  // namespace

bool filterGrey(const CVxBitmap& source, CVxBitmap& dest) {
    if (source.bits() == 8 && source.isGrey()) {
        dest.CreateCopy(source, 0);
        return true;
    }
    if (source.bits() != 24 && source.bits() != 32) return false;
    dest.Create(source.width(), source.height(), 8, nullptr, 0, source.resolution());
    const size_t step = source.bytesPerPixel();
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < source.width(); ++x, s += step)
            d[x] = uint8_t((s[2] * 54 + s[1] * 183 + s[0] * 19) >> 8);
    }
    return true;
}

void filterCrop(const CVxBitmap& source, CVxBitmap& dest, LONG x, LONG y, LONG w, LONG h,
                COLORREF background) {
    w = std::clamp<LONG>(w, 2, 20000);
    h = std::clamp<LONG>(h, 2, 20000);
    const LONG W = source.width(), H = source.height();
    dest.Create(w, h, source.bits(), nullptr, 0, source.resolution());
    if (source.bits() == 15 || source.isYuy2()) dest.header().biCompression = source.header().biCompression;
    if (background != 0 && (W < w || H < h)) dest.FillAll(background);
    x = std::clamp<LONG>(x, 0, std::max<LONG>(W - 2, 0));
    y = std::clamp<LONG>(y, 0, std::max<LONG>(H - 2, 0));
    // At least 2 × 2, as the filter always copies; never past the source or the destination.
    LONG cw = std::min({std::max<LONG>(2, std::min(W - x, w)), W - x, w});
    LONG ch = std::min({std::max<LONG>(2, std::min(H - y, h)), H - y, h});
    const int bits = source.bits() == 15 ? 16 : source.bits();
    for (LONG r = 0; r < ch; ++r) {
        if (bits == 1) {
            copyBits(source.line(y + r), x, dest.line(r), 0, cw);
        } else {
            size_t bpp = size_t(bits / 8);
            std::memcpy(dest.line(r), source.line(y + r) + size_t(x) * bpp, size_t(cw) * bpp);
        }
    }
}

void fillRect(CVxBitmap& bitmap, LONG left, LONG top, LONG right, LONG bottom, COLORREF color) {
    const BYTE r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    const int bits = bitmap.bits();
    if (bits != 8 && bits != 24 && bits != 32) return;
    for (LONG y = top; y < bottom; ++y) {
        uint8_t* p = bitmap.line(y);
        for (LONG x = left; x < right; ++x) {
            if (bits == 32) {
                uint8_t* q = p + size_t(x) * 4;
                q[0] = b;
                q[1] = g;
                q[2] = r;
                q[3] = 255;
            } else if (bits == 24) {
                uint8_t* q = p + size_t(x) * 3;
                q[0] = b;
                q[1] = g;
                q[2] = r;
            } else {
                p[x] = uint8_t((r + g + b) / 3);
            }
        }
    }
}

void resampleBilinear(const CVxBitmap& sourceIn, CVxBitmap& dest, LONG width, LONG height) {
    CVxBitmap holder;
    const CVxBitmap& source = as32(sourceIn, holder);
    const LONG sw = source.width(), sh = source.height();
    dest.Create(width, height, 32, nullptr, 0, source.resolution());
    // Sample positions at pixel centres; weights in 1/256.
    std::vector<int> x0(static_cast<size_t>(width)), fx(static_cast<size_t>(width));
    for (LONG x = 0; x < width; ++x) {
        double sx = (x + 0.5) * double(sw) / double(width) - 0.5;
        sx = std::clamp(sx, 0.0, double(sw - 1));
        int ix = std::min<int>(int(sx), int(sw) - 2 < 0 ? 0 : int(sw) - 2);
        x0[size_t(x)] = ix;
        fx[size_t(x)] = sw > 1 ? int(std::lround((sx - ix) * 256)) : 0;
    }
    // Horizontal pass of two source rows at a time, cached across destination rows.
    std::vector<uint16_t> rowA(size_t(width) * 4), rowB(size_t(width) * 4);
    int haveA = -1, haveB = -1;
    auto horizontal = [&](int sy, std::vector<uint16_t>& out) {
        const uint8_t* s = source.line(sy);
        uint16_t* o = out.data();
        const bool single = sw == 1;
        for (LONG x = 0; x < width; ++x, o += 4) {
            const uint8_t* p = s + size_t(x0[size_t(x)]) * 4;
            const uint8_t* q = single ? p : p + 4;
            int f = fx[size_t(x)], g = 256 - f;
            o[0] = uint16_t(p[0] * g + q[0] * f);
            o[1] = uint16_t(p[1] * g + q[1] * f);
            o[2] = uint16_t(p[2] * g + q[2] * f);
        }
    };
    for (LONG y = 0; y < height; ++y) {
        double sy = (y + 0.5) * double(sh) / double(height) - 0.5;
        sy = std::clamp(sy, 0.0, double(sh - 1));
        int iy = std::min<int>(int(sy), std::max<int>(int(sh) - 2, 0));
        int fy = sh > 1 ? int(std::lround((sy - iy) * 256)) : 0;
        int iy1 = std::min<int>(iy + 1, int(sh) - 1);
        if (haveA != iy) {
            if (haveB == iy) {
                std::swap(rowA, rowB);
                std::swap(haveA, haveB);
            } else {
                horizontal(iy, rowA);
                haveA = iy;
            }
        }
        if (haveB != iy1) {
            horizontal(iy1, rowB);
            haveB = iy1;
        }
        uint8_t* d = dest.line(y);
        const uint16_t* a = rowA.data();
        const uint16_t* b = rowB.data();
        const uint32_t gy = uint32_t(256 - fy), fyy = uint32_t(fy);
        for (LONG i = 0; i < width * 4; i += 4) {
            d[i] = uint8_t((a[i] * gy + b[i] * fyy + 32768) >> 16);
            d[i + 1] = uint8_t((a[i + 1] * gy + b[i + 1] * fyy + 32768) >> 16);
            d[i + 2] = uint8_t((a[i + 2] * gy + b[i + 2] * fyy + 32768) >> 16);
            d[i + 3] = 0;
        }
    }
}

void resizeCrop(const CVxBitmap& source, CVxBitmap& result, LONG widthDest, LONG heightDest,
                LONG xSrc, LONG ySrc, LONG widthSrc, LONG heightSrc, int mode, COLORREF background) {
    const LONG W = source.width(), H = source.height();
    LONG dW = widthDest & ~1, dH = heightDest & ~1;
    LONG sW = (widthSrc > 0 ? widthSrc : W) & ~1;
    LONG sH = (heightSrc > 0 ? heightSrc : H) & ~1;
    const bool whole = xSrc == 0 && ySrc == 0 && sW == W && sH == H;
    if (sW == dW && sH == dH) {
        if (whole) result.CreateCopy(source, 0);
        else filterCrop(source, result, xSrc, ySrc, sW, sH, background);
        return;
    }
    if (source.bits() >= 24 && mode >= RC_RESIZE && mode <= RC_RESIZE_RATIOFIT) {
        LONG tW = dW, tH = dH;
        if (mode != RC_RESIZE && sW > 0 && dW > 0) {
            double r = double(sH) / double(sW), q = double(dH) / double(dW);
            if (r < q) tH = LONG(double(dW) * r) & ~1;
            else tW = LONG(double(dH) / r) & ~1;
        }
        tW = std::max<LONG>(tW, 2);
        tH = std::max<LONG>(tH, 2);
        CVxBitmap cut;
        const CVxBitmap* from = &source;
        if (!whole) {
            filterCrop(source, cut, xSrc, ySrc, sW, sH, background);
            from = &cut;
        }
        if ((tW == dW && tH == dH) || mode == RC_RESIZE_RATIOFIT) {
            resampleBilinear(*from, result, tW, tH);
            return;
        }
        CVxBitmap scaled;
        resampleBilinear(*from, scaled, tW, tH);
        filterCrop(scaled, result, 0, 0, dW, dH, background);
        return;
    }
    if (xSrc == 0 && ySrc == 0 && ((W == dW && H == dH) || mode == RC_RESIZE_RATIOFIT)) {
        result.CreateCopy(source, 0);
        return;
    }
    filterCrop(source, result, xSrc, ySrc, dW, dH, background);
}

bool blendAlpha(const CVxBitmap& source, CVxBitmap& dest, int alpha) {
    if (source.width() != dest.width() || source.height() != dest.height() ||
        source.bits() != dest.bits() || source.bits() < 8 || source.bits() == 15 || source.bits() == 16)
        return false;
    // Exact: trunc((s × a + d × (255 − a)) / 255), which is the formula without float error.
    const uint32_t a = uint32_t(((alpha % 256) + 256) % 256), na = 255 - a;
    const size_t step = source.bytesPerPixel();
    const size_t channels = std::min<size_t>(step, 3);
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        uint8_t* d = dest.line(y);
        for (LONG x = 0; x < source.width(); ++x, s += step, d += step)
            for (size_t c = 0; c < channels; ++c) d[c] = uint8_t((s[c] * a + d[c] * na) / 255);
    }
    return true;
}

namespace {

// Interpolation kernels over a 32-bit source with edge replication.
struct Sampler {
    const CVxBitmap& src;
    int mode;
    LONG w, h;

    const uint8_t* at(LONG x, LONG y) const {
        x = std::clamp<LONG>(x, 0, w - 1);
        y = std::clamp<LONG>(y, 0, h - 1);
        return src.line(y) + size_t(x) * 4;
    }
    static double cubic(double t) {  // Catmull-Rom (a = -0.5)
        t = std::fabs(t);
        if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
        if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
        return 0;
    }
    static double lanczos(double t) {  // Lanczos, 3 lobes
        t = std::fabs(t);
        if (t < 1e-9) return 1;
        if (t >= 3) return 0;
        double pt = M_PI * t;
        return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
    }
    // Colour at continuous position (x, y) in pixel units, pixel centres at k + 0.5.
    void sample(double x, double y, double out[3]) const {
        x -= 0.5;
        y -= 0.5;
        if (mode == IN_NEAREST) {
            const uint8_t* p = at(LONG(std::floor(x + 0.5)), LONG(std::floor(y + 0.5)));
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            return;
        }
        LONG ix = LONG(std::floor(x)), iy = LONG(std::floor(y));
        double fx = x - ix, fy = y - iy;
        int radius = mode == IN_BILINEAR ? 1 : mode == IN_CUBIC ? 2 : 3;
        double sum[3] = {0, 0, 0}, total = 0;
        for (int j = 1 - radius; j <= radius; ++j) {
            double wy = mode == IN_BILINEAR ? 1 - std::fabs(j - fy)
                        : mode == IN_CUBIC  ? cubic(j - fy)
                                            : lanczos(j - fy);
            for (int i = 1 - radius; i <= radius; ++i) {
                double wx = mode == IN_BILINEAR ? 1 - std::fabs(i - fx)
                            : mode == IN_CUBIC  ? cubic(i - fx)
                                                : lanczos(i - fx);
                double wgt = wx * wy;
                if (wgt == 0) continue;
                const uint8_t* p = at(ix + i, iy + j);
                sum[0] += p[0] * wgt;
                sum[1] += p[1] * wgt;
                sum[2] += p[2] * wgt;
                total += wgt;
            }
        }
        for (int c = 0; c < 3; ++c) out[c] = total != 0 ? sum[c] / total : 0;
    }
};

}  // namespace

void rotate(const CVxBitmap& sourceIn, CVxBitmap& dest, double angleDegrees, LONG centerX,
            LONG centerY, bool smoothEdges, bool resize, int interpolation, COLORREF background) {
    CVxBitmap holder;
    const CVxBitmap& src = as32(sourceIn, holder);
    const LONG W = src.width(), H = src.height();
    double angle = std::fmod(angleDegrees, 360.0);
    if (angle < 0) angle += 360;
    const double quarter = angle / 90.0;
    const bool exact = std::fabs(quarter - std::round(quarter)) < 1e-9;
    // Centre in doubled coordinates, so that pixel centres stay integers.
    const bool defaultCentre = centerX == 0 && centerY == 0;
    const int64_t c2x = defaultCentre ? W : 2 * int64_t(centerX) + 1;
    const int64_t c2y = defaultCentre ? H : 2 * int64_t(centerY) + 1;
    double cs, sn;
    if (exact) {
        static constexpr int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
        int k = int(std::lround(quarter)) % 4;
        cs = kCos[k];
        sn = kSin[k];
    } else {
        cs = std::cos(angle * M_PI / 180.0);
        sn = std::sin(angle * M_PI / 180.0);
    }
    // Forward rotation on screen (y down): x' = x cos + y sin, y' = −x sin + y cos.
    LONG outW = W, outH = H;
    double o2x = double(c2x), o2y = double(c2y);  // the centre in the output, doubled
    if (resize) {
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (auto [px, py] : {std::pair<double, double>{0, 0}, {2.0 * W, 0}, {0, 2.0 * H}, {2.0 * W, 2.0 * H}}) {
            double dx = px - double(c2x), dy = py - double(c2y);
            double rx = dx * cs + dy * sn, ry = -dx * sn + dy * cs;
            minX = std::min(minX, rx);
            maxX = std::max(maxX, rx);
            minY = std::min(minY, ry);
            maxY = std::max(maxY, ry);
        }
        const double eps = 1e-7;
        outW = std::max<LONG>(1, LONG(std::ceil((maxX - minX) / 2 - eps)));
        outH = std::max<LONG>(1, LONG(std::ceil((maxY - minY) / 2 - eps)));
        o2x = -minX + (2.0 * outW - (maxX - minX)) / 2;
        o2y = -minY + (2.0 * outH - (maxY - minY)) / 2;
    }
    dest.Create(outW, outH, 32, nullptr, 0, src.resolution());
    const uint8_t bg[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    Sampler sampler{src, interpolation, W, H};
    for (LONG v = 0; v < outH; ++v) {
        uint8_t* d = dest.line(v);
        for (LONG u = 0; u < outW; ++u, d += 4) {
            // Inverse rotation of the output pixel centre, in doubled coordinates.
            double px = 2.0 * u + 1 - o2x, py = 2.0 * v + 1 - o2y;
            double sx2 = px * cs - py * sn + double(c2x), sy2 = px * sn + py * cs + double(c2y);
            if (exact) {
                // Whole-pixel moves: the source pixel whose centre lands here, no blending.
                LONG sx = LONG(std::floor((sx2 - 1) / 2 + 1e-9)), sy = LONG(std::floor((sy2 - 1) / 2 + 1e-9));
                if (sx >= 0 && sy >= 0 && sx < W && sy < H) {
                    const uint8_t* p = src.line(sy) + size_t(sx) * 4;
                    d[0] = p[0];
                    d[1] = p[1];
                    d[2] = p[2];
                } else {
                    d[0] = bg[0];
                    d[1] = bg[1];
                    d[2] = bg[2];
                }
                continue;
            }
            double sx = sx2 / 2, sy = sy2 / 2;  // continuous source position
            // Coverage: 1 inside the source, 0 outside; a one-pixel ramp across the border
            // when the edges are smoothed.
            double inside = std::min({sx, sy, double(W) - sx, double(H) - sy});
            double coverage = smoothEdges ? std::clamp(inside + 0.5, 0.0, 1.0) : (inside >= 0 ? 1.0 : 0.0);
            if (coverage <= 0) {
                d[0] = bg[0];
                d[1] = bg[1];
                d[2] = bg[2];
                continue;
            }
            double c[3];
            sampler.sample(sx, sy, c);
            for (int k = 0; k < 3; ++k)
                d[k] = uint8_t(std::clamp(std::lround(c[k] * coverage + bg[k] * (1 - coverage)), 0L, 255L));
        }
    }
}

}  // namespace vx::picture
