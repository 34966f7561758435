/*
 * Geometric and pixel filters over CVxBitmap rows: grey conversion, cropping with a background
 * fill, rectangle filling, bilinear resampling, combined resize and crop, alpha blending and
 * rotation. resizeCrop chooses between filterCrop and resampleBilinear by depth and mode.
 * resampleBilinear and rotate get a 32-bit source through ensureDepth and write 32-bit results;
 * resampling switches to an exact 2 × 2 average when both sides are halved. SSE2 intrinsics carry
 * the inner loops of resampling, halving and blending, each with a scalar tail that computes the
 * same values. Sampler supplies rotate with nearest, bilinear, Catmull-Rom and Lanczos samples,
 * replicating edge pixels.
 */
#include "transform.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convert.h"

namespace vx::picture {
namespace {

// Copies count pixels of a row at bit offset x of a 1-bit row.
void copyBits(const uint8_t* src, LONG sx, uint8_t* dst, LONG dx, LONG count) {
    // Bits run most significant first: position 10 is byte 1, shift 7 − 2 = 5. Each destination
    // bit is either set or cleared, so bits around the copied run keep their values.
    for (LONG i = 0; i < count; ++i) {
        int bit = (src[(sx + i) / 8] >> (7 - ((sx + i) & 7))) & 1;
        uint8_t mask = uint8_t(0x80 >> ((dx + i) & 7));
        if (bit)
            dst[(dx + i) / 8] |= mask;
        else
            dst[(dx + i) / 8] &= uint8_t(~mask);
    }
}

}  // namespace

// For any depth other than 8-bit grey, 24 or 32, returns false and leaves dest untouched.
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
    // The output size is held to 2 to 20000 on each side, whatever is requested.
    w = std::clamp<LONG>(w, 2, 20000);
    h = std::clamp<LONG>(h, 2, 20000);
    const LONG W = source.width(), H = source.height();
    dest.Create(w, h, source.bits(), nullptr, 0, source.resolution());
    // Keeps the compression field, so 15-bit and YUY2 layouts read the copied bytes the same way.
    if (source.bits() == 15 || source.isYuy2())
        dest.header().biCompression = source.header().biCompression;
    // A zero background colour skips the fill, leaving whatever Create put there. The fill is
    // needed only when the destination is larger than the source in some direction.
    if (background != 0 && (W < w || H < h)) dest.FillAll(background);
    // The start is pulled inward so that at least two source columns and rows remain, when the
    // source has them.
    x = std::clamp<LONG>(x, 0, std::max<LONG>(W - 2, 0));
    y = std::clamp<LONG>(y, 0, std::max<LONG>(H - 2, 0));
    // At least 2 × 2, as the filter always copies; never past the source or the destination.
    LONG cw = std::min({std::max<LONG>(2, std::min(W - x, w)), W - x, w});
    LONG ch = std::min({std::max<LONG>(2, std::min(H - y, h)), H - y, h});
    // 15-bit pixels take two bytes, like 16-bit ones.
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

// Fills the half-open rectangle [left, right) × [top, bottom) with no clipping against the bitmap,
// so coordinates must lie inside it. 1-, 15- and 16-bit bitmaps are left unchanged.
void fillRect(CVxBitmap& bitmap, LONG left, LONG top, LONG right, LONG bottom, COLORREF color) {
    const BYTE r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    const int bits = bitmap.bits();
    if (bits != 8 && bits != 24 && bits != 32) return;
    for (LONG y = top; y < bottom; ++y) {
        uint8_t* p = bitmap.line(y);
        for (LONG x = left; x < right; ++x) {
            // 32-bit pixels get a fourth byte of 255, unlike the filters that zero it.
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
                // An 8-bit bitmap gets the plain mean of red, green and blue as its byte, with no
                // palette lookup.
                p[x] = uint8_t((r + g + b) / 3);
            }
        }
    }
}

namespace {

// Exact 2:1 in both directions: every output pixel is the rounded mean of a 2 × 2
// block, which is what the bilinear weights of one half give.
void box2x2(const CVxBitmap& src, CVxBitmap& dst) {
    // dst must be 32-bit and exactly half the size of src in each direction. Output pixel x reads
    // source bytes 8x to 8x + 7 of rows 2y and 2y + 1.
    const LONG w = dst.width(), h = dst.height();
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (LONG y = 0; y < h; ++y) {
        const uint8_t* r0 = src.line(2 * y);
        const uint8_t* r1 = src.line(2 * y + 1);
        uint8_t* d = dst.line(y);
        LONG x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i out[2];
            for (int half = 0; half < 2; ++half) {
                // Each half covers four source pixels, which make two output pixels. lo holds the
                // column sums of the first two source pixels and hi those of the next two. The
                // 64-bit unpacks line up pixels 0 and 2 against 1 and 3, so sum holds the four
                // channel totals of two output pixels, at most 1020 each.
                const size_t at = size_t(x + 2 * half) * 8;
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + at));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + at));
                __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
                __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
                __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
                out[half] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            }
            // Packs four output pixels into 16 bytes and zeroes each fourth byte.
            __m128i packed = _mm_and_si128(_mm_packus_epi16(out[0], out[1]), colour);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4), packed);
        }
        for (; x < w; ++x) {
            const uint8_t* p = r0 + size_t(x) * 8;
            const uint8_t* q = r1 + size_t(x) * 8;
            for (int c = 0; c < 3; ++c)
                d[x * 4 + c] = uint8_t((p[c] + p[c + 4] + q[c] + q[c + 4] + 2) >> 2);
            d[x * 4 + 3] = 0;
        }
    }
}

}  // namespace

// Bilinear resampling with sample positions at pixel centres and 7-bit weights:
// a horizontal pass into 16-bit rows (cached across output rows), then a vertical
// blend rounded to 8 bits. The vector and scalar parts compute the same values.
void resampleBilinear(const CVxBitmap& sourceIn, CVxBitmap& dest, LONG width, LONG height) {
    CVxBitmap holder;
    const CVxBitmap& source = ensureDepth(sourceIn, 32, holder);
    const LONG sw = source.width(), sh = source.height();
    dest.CreateUncleared(width, height, 32, source.resolution());  // every byte is written below
    if (sw == 2 * width && sh == 2 * height) return box2x2(source, dest);
    // Maps output index i to a source coordinate with pixel centres aligned, then clamps it to [0,
    // from − 1]. The index is capped at from − 2 so that index + 1 stays inside; the weight, 0 to
    // 128, reaches 128 at the last pixel. Example, from 3 to 2: i = 0 gives s = 0.25, index 0,
    // weight 32; i = 1 gives s = 1.75, index 1, weight 96.
    auto position = [](LONG i, LONG from, LONG to, int& index, int& weight) {
        double s = (i + 0.5) * double(from) / double(to) - 0.5;
        s = std::clamp(s, 0.0, double(from - 1));
        index = std::min<int>(int(s), std::max<int>(int(from) - 2, 0));
        weight = from > 1 ? int(std::lround((s - index) * 128)) : 0;
    };
    // Horizontal positions are the same for every row, so they are computed once.
    std::vector<int> x0(static_cast<size_t>(width)), fx(static_cast<size_t>(width));
    for (LONG x = 0; x < width; ++x) position(x, sw, width, x0[size_t(x)], fx[size_t(x)]);
    std::vector<int16_t> rowA(size_t(width) * 4 + 8), rowB(size_t(width) * 4 + 8);
    // These hold the source row numbers whose horizontal pass is in rowA and rowB; −1 means none
    // yet.
    int haveA = -1, haveB = -1;
    const __m128i zero = _mm_setzero_si128();
    auto horizontal = [&](int sy, std::vector<int16_t>& out) {
        const uint8_t* s = source.line(sy);
        int16_t* o = out.data();
        LONG x = 0;
        if (sw > 1) {
            for (; x < width; ++x, o += 4) {
                // Pixels p and q side by side, weighted (128 − f, f), summed per channel.
                __m128i pq = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                                                   s + size_t(x0[size_t(x)]) * 4)),
                                               zero);
                const int f = fx[size_t(x)], g = 128 - f;
                // set_epi16 lists lanes from high to low, so the left pixel gets 128 − f and the
                // right pixel f. Totals reach at most 255 · 128 = 32640, within int16.
                __m128i weighted =
                    _mm_mullo_epi16(pq, _mm_set_epi16(short(f), short(f), short(f), short(f),
                                                      short(g), short(g), short(g), short(g)));
                __m128i sum = _mm_add_epi16(weighted, _mm_srli_si128(weighted, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), sum);
            }
        } else {
            // A source one column wide is copied at the same scale of 128.
            for (; x < width; ++x, o += 4)
                for (int c = 0; c < 4; ++c) o[c] = int16_t(s[c] * 128);
        }
    };
    for (LONG y = 0; y < height; ++y) {
        int iy, fy;
        position(y, sh, height, iy, fy);
        int iy1 = std::min<int>(iy + 1, int(sh) - 1);
        // When the output moves down one source row, the old lower row becomes the upper one by a
        // swap instead of being recomputed.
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
        const int16_t* a = rowA.data();
        const int16_t* b = rowB.data();
        // Each 32-bit lane holds the pair (128 − fy, fy). madd over interleaved a and b gives a ·
        // (128 − fy) + b · fy, at most 32640 · 128, which fits in 32 bits.
        const __m128i weights = _mm_set1_epi32(int32_t((uint32_t(fy) << 16) | uint32_t(128 - fy)));
        // Both passes scale by 128, for 16384 in total, so adding 8192 before the shift by 14
        // rounds to the nearest value.
        const __m128i round = _mm_set1_epi32(8192);
        const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
        LONG i = 0;
        const LONG n = width * 4;
        // Each step handles sixteen int16 values, which is four pixels. packs then packus saturate
        // to bytes, and the mask zeroes each fourth byte.
        for (; i + 16 <= n; i += 16) {
            __m128i r[2];
            for (int k = 0; k < 2; ++k) {
                __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8 * k));
                __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8 * k));
                __m128i lo = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), weights), round), 14);
                __m128i hi = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), weights), round), 14);
                r[k] = _mm_packs_epi32(lo, hi);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_and_si128(_mm_packus_epi16(r[0], r[1]), colour));
        }
        for (; i < n; ++i)
            d[i] = (i & 3) == 3 ? 0 : uint8_t((a[i] * (128 - fy) + b[i] * fy + 8192) >> 14);
    }
}

void resizeCrop(const CVxBitmap& source, CVxBitmap& result, LONG widthDest, LONG heightDest,
                LONG xSrc, LONG ySrc, LONG widthSrc, LONG heightSrc, int mode,
                COLORREF background) {
    const LONG W = source.width(), H = source.height();
    // Sizes are rounded down to even, so a width of 301 becomes 300. A source size of zero or less
    // means the whole source.
    LONG dW = widthDest & ~1, dH = heightDest & ~1;
    LONG sW = (widthSrc > 0 ? widthSrc : W) & ~1;
    LONG sH = (heightSrc > 0 ? heightSrc : H) & ~1;
    const bool whole = xSrc == 0 && ySrc == 0 && sW == W && sH == H;
    // When both sides keep their size, no scaling is needed: the source is copied if the region is
    // all of it, and cropped otherwise.
    if (sW == dW && sH == dH) {
        if (whole)
            result.CreateCopy(source, 0);
        else
            filterCrop(source, result, xSrc, ySrc, sW, sH, background);
        return;
    }
    // Resampling is used only for sources of 24 bits or more in the resize modes; anything else is
    // copied or cropped below.
    if (source.bits() >= 24 && mode >= RC_RESIZE && mode <= RC_RESIZE_RATIOFIT) {
        LONG tW = dW, tH = dH;
        if (mode != RC_RESIZE && sW > 0 && dW > 0) {
            // Modes that keep the aspect ratio fit the source shape into the destination. A 400 ×
            // 200 source into 300 × 300 has r = 0.5 < q = 1, so tH = 150 and tW = 300.
            double r = double(sH) / double(sW), q = double(dH) / double(dW);
            if (r < q)
                tH = LONG(double(dW) * r) & ~1;
            else
                tW = LONG(double(dH) / r) & ~1;
        }
        tW = std::max<LONG>(tW, 2);
        tH = std::max<LONG>(tH, 2);
        CVxBitmap cut;
        const CVxBitmap* from = &source;
        if (!whole) {
            filterCrop(source, cut, xSrc, ySrc, sW, sH, background);
            from = &cut;
        }
        // RC_RESIZE_RATIOFIT returns the fitted size itself. Other aspect-keeping modes scale to
        // that size and then crop to the full destination from the top-left; in the example, 150
        // rows are left to the background fill when it is nonzero.
        if ((tW == dW && tH == dH) || mode == RC_RESIZE_RATIOFIT) {
            resampleBilinear(*from, result, tW, tH);
            return;
        }
        CVxBitmap scaled;
        resampleBilinear(*from, scaled, tW, tH);
        filterCrop(scaled, result, 0, 0, dW, dH, background);
        return;
    }
    // Low depths and other modes get no scaling. The source is copied when it starts at the origin
    // and already fits, or for RC_RESIZE_RATIOFIT; otherwise it is cropped to the destination
    // size.
    if (xSrc == 0 && ySrc == 0 && ((W == dW && H == dH) || mode == RC_RESIZE_RATIOFIT)) {
        result.CreateCopy(source, 0);
        return;
    }
    filterCrop(source, result, xSrc, ySrc, dW, dH, background);
}

bool blendAlpha(const CVxBitmap& source, CVxBitmap& dest, int alpha) {
    // This is the in-place form: dest is both the lower picture and the output.
    return blendAlpha(source, dest, dest, alpha);
}

bool blendAlpha(const CVxBitmap& source, const CVxBitmap& dest, CVxBitmap& out, int alpha) {
    // Both pictures must match in size and depth. 15-bit, 16-bit and sub-8-bit depths are refused
    // with false, and nothing is written.
    if (source.width() != dest.width() || source.height() != dest.height() ||
        source.bits() != dest.bits() || source.bits() < 8 || source.bits() == 15 ||
        source.bits() == 16)
        return false;
    if (&out != &dest)
        out.CreateUncleared(dest.width(), dest.height(), dest.bits(), dest.resolution());
    // A separate 8-bit output takes dest's colour table, since the blend works on the indices.
    if (dest.bits() == 8 && &out != &dest) {
        std::memcpy(out.colors(), dest.colors(), 256 * sizeof(RGBQUAD));
        out.updateGrey();
    }
    // Exact: trunc((s × a + d × (255 − a)) / 255), the formula without float error;
    // t / 255 is (t + 1 + (t >> 8)) >> 8 for every t up to 255 × 255.
    const uint32_t a = uint32_t(((alpha % 256) + 256) % 256), na = 255 - a;
    const size_t step = source.bytesPerPixel();
    // At most three bytes per pixel are blended; a fourth byte, if present, keeps dest's value.
    const size_t channels = std::min<size_t>(step, 3);
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i wa = _mm_set1_epi16(short(a)), wna = _mm_set1_epi16(short(na));
    // The fourth byte of 32-bit pixels is kept: blend everything, then restore it.
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    const size_t bytes = size_t(source.width()) * step;
    for (LONG y = 0; y < source.height(); ++y) {
        const uint8_t* s = source.line(y);
        const uint8_t* d = dest.line(y);
        uint8_t* o = out.line(y);
        // A separate 8- or 24-bit output starts each row as a copy of dest's row, padding
        // included.
        if (&out != &dest && step != 4) std::memcpy(o, d, out.stride());  // padding and kept bytes
        size_t i = 0;
        // 24-bit rows take only the scalar loop below.
        if (step != 3) {
            for (; i + 16 <= bytes; i += 16) {
                __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                __m128i halves[2];
                for (int k = 0; k < 2; ++k) {
                    __m128i s16 = k ? _mm_unpackhi_epi8(vs, zero) : _mm_unpacklo_epi8(vs, zero);
                    __m128i d16 = k ? _mm_unpackhi_epi8(vd, zero) : _mm_unpacklo_epi8(vd, zero);
                    // The products and their sum stay below 65536, so unsigned 16-bit lanes and
                    // logical shifts hold them exactly.
                    __m128i t = _mm_add_epi16(_mm_mullo_epi16(s16, wa), _mm_mullo_epi16(d16, wna));
                    halves[k] = _mm_srli_epi16(
                        _mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
                }
                __m128i blended = _mm_packus_epi16(halves[0], halves[1]);
                if (step == 4)
                    blended =
                        _mm_or_si128(_mm_andnot_si128(keep, blended), _mm_and_si128(keep, vd));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), blended);
            }
        }
        for (; i < bytes; ++i) {
            if (i % step >= channels) continue;
            uint32_t t = s[i] * a + d[i] * na;
            o[i] = uint8_t((t + 1 + (t >> 8)) >> 8);
        }
    }
    return true;
}

namespace {

// Interpolation kernels over a 32-bit source with edge replication.
struct Sampler {
    const CVxBitmap& src;
    int mode;
    LONG w, h;

    // Clamps coordinates outside the picture to the nearest edge pixel.
    const uint8_t* at(LONG x, LONG y) const {
        x = std::clamp<LONG>(x, 0, w - 1);
        y = std::clamp<LONG>(y, 0, h - 1);
        return src.line(y) + size_t(x) * 4;
    }
    // The weights at distances 0, 1 and 2 are 1, 0 and 0, so a sample at a pixel centre reproduces
    // that pixel.
    static double cubic(double t) {  // Catmull-Rom (a = -0.5)
        t = std::fabs(t);
        if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
        if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
        return 0;
    }
    // Returns zero at every nonzero integer below 3; a value near 0 returns 1 to avoid dividing 0
    // by 0.
    static double lanczos(double t) {  // Lanczos, 3 lobes
        t = std::fabs(t);
        if (t < 1e-9) return 1;
        if (t >= 3) return 0;
        double pt = M_PI * t;
        return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
    }
    // Colour at continuous position (x, y) in pixel units, pixel centres at k + 0.5.
    void sample(double x, double y, double out[3]) const {
        // Shifts coordinates so that the centre of pixel k falls on the integer k.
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
        // Any mode other than IN_NEAREST, IN_BILINEAR and IN_CUBIC uses Lanczos. Taps run from 1 −
        // radius to radius, which gives 2, 4 or 6 per axis.
        int radius = mode == IN_BILINEAR ? 1 : mode == IN_CUBIC ? 2 : 3;
        double sum[3] = {0, 0, 0}, total = 0;
        for (int j = 1 - radius; j <= radius; ++j) {
            // Bilinear example: fy = 0.25 gives weights 0.75 and 0.25 to rows iy and iy + 1.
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
        // Dividing by the weight total makes the weights sum to one, which the Lanczos taps do not
        // do alone. The result is not clamped here.
        for (int c = 0; c < 3; ++c) out[c] = total != 0 ? sum[c] / total : 0;
    }
};

}  // namespace

void rotate(const CVxBitmap& sourceIn, CVxBitmap& dest, double angleDegrees, LONG centerX,
            LONG centerY, bool smoothEdges, bool resize, int interpolation, COLORREF background) {
    CVxBitmap holder;
    const CVxBitmap& src = ensureDepth(sourceIn, 32, holder);
    const LONG W = src.width(), H = src.height();
    // fmod keeps the sign of its argument, so −90 becomes 270 after the correction.
    double angle = std::fmod(angleDegrees, 360.0);
    if (angle < 0) angle += 360;
    const double quarter = angle / 90.0;
    // Multiples of 90° take exact cosines and sines from a table, so no rounding error moves any
    // pixel.
    const bool exact = std::fabs(quarter - std::round(quarter)) < 1e-9;
    // Centre in doubled coordinates, so that pixel centres stay integers.
    const bool defaultCentre = centerX == 0 && centerY == 0;
    // (0, 0) selects the picture centre: a doubled W is W / 2 in pixels. A chosen pixel cx becomes
    // 2cx + 1, which is its centre.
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
    // With resize, the four corners are rotated about the centre, and their bounding box sets the
    // output size; the box is centred in the output.
    if (resize) {
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (auto [px, py] :
             {std::pair<double, double>{0, 0}, {2.0 * W, 0}, {0, 2.0 * H}, {2.0 * W, 2.0 * H}}) {
            double dx = px - double(c2x), dy = py - double(c2y);
            double rx = dx * cs + dy * sn, ry = -dx * sn + dy * cs;
            minX = std::min(minX, rx);
            maxX = std::max(maxX, rx);
            minY = std::min(minY, ry);
            maxY = std::max(maxY, ry);
        }
        const double eps = 1e-7;
        // eps stops a width that rounding puts just above a whole number from growing by one.
        outW = std::max<LONG>(1, LONG(std::ceil((maxX - minX) / 2 - eps)));
        outH = std::max<LONG>(1, LONG(std::ceil((maxY - minY) / 2 - eps)));
        // Example: W = 4 and H = 2 rotated 90° send the doubled corners to x in −2 to 2 and y in
        // −4 to 4. The output is then 2 × 4, with o2 = (2, 4).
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
            // Applies the inverse rotation, x = x′ cos − y′ sin and y = x′ sin + y′ cos, and moves
            // the result back to the source frame.
            double sx2 = px * cs - py * sn + double(c2x), sy2 = px * sn + py * cs + double(c2y);
            if (exact) {
                // Whole-pixel moves: the source pixel whose centre lands here, no blending.
                LONG sx = LONG(std::floor((sx2 - 1) / 2 + 1e-9)),
                     sy = LONG(std::floor((sy2 - 1) / 2 + 1e-9));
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
            double coverage =
                smoothEdges ? std::clamp(inside + 0.5, 0.0, 1.0) : (inside >= 0 ? 1.0 : 0.0);
            if (coverage <= 0) {
                d[0] = bg[0];
                d[1] = bg[1];
                d[2] = bg[2];
                continue;
            }
            double c[3];
            sampler.sample(sx, sy, c);
            for (int k = 0; k < 3; ++k)
                d[k] = uint8_t(
                    std::clamp(std::lround(c[k] * coverage + bg[k] * (1 - coverage)), 0L, 255L));
        }
    }
}

}  // namespace vx::picture
