/*
 * Converts bitmaps between depths. convertInto fills a destination already created at the target
 * depth and the source's size. To 1 bit it thresholds. To 8 bits it copies 1-bit indices, or
 * quantises by median cut with an ordered dither. YUY2 and 24-bit sources go to 32 bits through
 * row converters that choose AVX2, SSSE3 or SSE2 code at run time. Everything else is decoded row
 * by row to Bgr by readRow and packed by writeFormatRow. ensureDepth returns the source when its
 * depth is accepted, and otherwise a copy made in the caller's holder.
 */
#include "convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
// Paths for AVX2 and SSSE3, chosen at run time by what the processor has.
#include <immintrin.h>
// Set for x86 builds, which then compile the target-attribute functions and probe the processor
// before calling them.
#define VX_X86_RUNTIME_PATHS 1
#endif

namespace vx::picture {
namespace {

inline uint8_t clamp255(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Packed 4:2:2 (Y0 U Y1 V) to RGB, ITU-R BT.601 studio range.
void yuy2Row(const uint8_t* p, LONG width, Bgr* out) {
    // The condition equals x < width, so each step handles one pair of pixels. An odd width
    // converts only the first pixel of the last pair, using that pair's U and V.
    for (LONG x = 0; x + 1 < width + 1; x += 2) {
        int u = p[1] - 128, v = p[3] - 128;
        for (int k = 0; k < 2 && x + k < width; ++k) {
            // 298 is 1.164 × 256, and the +128 makes the shift round. Y = 235 with U = V = 128
            // gives (298 × 219 + 128) >> 8 = 255, and Y = 16 gives 0.
            int c = 298 * (p[k * 2] - 16);
            out[x + k] = Bgr{clamp255((c + 516 * u + 128) >> 8),
                             clamp255((c - 100 * u - 208 * v + 128) >> 8),
                             clamp255((c + 409 * v + 128) >> 8)};
        }
        p += 4;
    }
}

#if defined(VX_X86_RUNTIME_PATHS)
// The vector steps below work in 16-bit lanes, exactly: with Y = y - 16,
// u = U - 128 and v = V - 128, yuy2Row's sums split at multiples of 256,
//   (298Y + 516u + 128) >> 8        = Y + 2u + ((42Y + 4u + 128) >> 8)
//   (298Y - 100u - 208v + 128) >> 8 = Y - v + ((42Y - 100u + 48v + 128) >> 8)
//   (298Y + 409v + 128) >> 8        = Y + 2v + ((42Y - 103v + 128) >> 8)
// where every term stays within ±29 100, and the saturating pack to bytes
// is clamp255.

// Sixteen pixels at a time where AVX2 is there (eight in each 128-bit half,
// put back in pixel order at the end). Returns how many pixels it converted.
__attribute__((target("avx2"))) LONG yuy2RowTo32Avx2(const uint8_t* p, LONG width, uint8_t* out) {
    // Masks the even bytes, which hold Y; the odd bytes hold U and V.
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128);
    const __m256i k42 = _mm256_set1_epi16(42), k100 = _mm256_set1_epi16(100);
    const __m256i k48 = _mm256_set1_epi16(48), k103 = _mm256_set1_epi16(103);
    const __m256i zero = _mm256_setzero_si256();
    LONG x = 0;
    // Each step takes 32 bytes, which is sixteen pixels, and writes 64.
    for (; x + 16 <= width; x += 16, p += 32, out += 64) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i y = _mm256_sub_epi16(_mm256_and_si256(px, lowBytes), k16);
        const __m256i uv = _mm256_sub_epi16(_mm256_srli_epi16(px, 8), k128);  // u0 v0 u1 v1 ...
        // In each group of four lanes, lanes 0 and 2 hold u. Copying each into its neighbour gives
        // both pixels of a pair the same chroma, as yuy2Row does.
        const __m256i u = _mm256_shufflehi_epi16(
            _mm256_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m256i v = _mm256_shufflehi_epi16(
            _mm256_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
        // 42Y + 128 is shared by all three sums.
        const __m256i y42 = _mm256_add_epi16(_mm256_mullo_epi16(y, k42), k128);
        const __m256i b =
            _mm256_add_epi16(_mm256_add_epi16(y, _mm256_slli_epi16(u, 1)),
                             _mm256_srai_epi16(_mm256_add_epi16(y42, _mm256_slli_epi16(u, 2)), 8));
        const __m256i g = _mm256_add_epi16(
            _mm256_sub_epi16(y, v),
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(y42, _mm256_mullo_epi16(u, k100)),
                                               _mm256_mullo_epi16(v, k48)),
                              8));
        const __m256i r = _mm256_add_epi16(
            _mm256_add_epi16(y, _mm256_slli_epi16(v, 1)),
            _mm256_srai_epi16(_mm256_sub_epi16(y42, _mm256_mullo_epi16(v, k103)), 8));
        // packus saturates to 0..255, which acts as the clamp. Packing and unpacking work within
        // each 128-bit half, so the low half holds pixels 0-7 and the high half pixels 8-15.
        const __m256i bg =
            _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
        const __m256i r0 = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), zero);
        // Pixels 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i first = _mm256_unpacklo_epi16(bg, r0), second = _mm256_unpackhi_epi16(bg, r0);
        // 0x20 joins the two low halves (pixels 0-7), and 0x31 below joins the two high halves
        // (pixels 8-15).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    // A multiple of 16, no more than width.
    return x;
}

bool hasAvx2() {
    // The static probes the processor once, on the first call.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

// yuy2Row's conversion straight into 32-bit rows, sixteen pixels at a time
// where AVX2 is there and eight where SSE2 is, in exact 16-bit steps (above):
// all paths give the same bytes.
void yuy2RowTo32(const uint8_t* p, LONG width, uint8_t* out) {
    LONG x = 0;
#if defined(VX_X86_RUNTIME_PATHS)
    // AVX2 does blocks of sixteen, SSE2 carries on from x with blocks of eight, and yuy2Row
    // finishes the rest.
    if (hasAvx2()) {
        x = yuy2RowTo32Avx2(p, width, out);
        // Two input bytes and four output bytes per pixel.
        p += size_t(x) * 2;
        out += size_t(x) * 4;
    }
#endif
#if defined(__SSE2__)
    // Eight pixels at a time, in the same 16-bit steps as the AVX2 path.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i k42 = _mm_set1_epi16(42), k100 = _mm_set1_epi16(100);
    const __m128i k48 = _mm_set1_epi16(48), k103 = _mm_set1_epi16(103);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8, p += 16, out += 32) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i y = _mm_sub_epi16(_mm_and_si128(px, lowBytes), k16);
        const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(px, 8), k128);  // u0 v0 u1 v1 ...
        // Each pair's chroma for both of its pixels.
        const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)),
                                              _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)),
                                              _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i y42 = _mm_add_epi16(_mm_mullo_epi16(y, k42), k128);
        const __m128i b =
            _mm_add_epi16(_mm_add_epi16(y, _mm_slli_epi16(u, 1)),
                          _mm_srai_epi16(_mm_add_epi16(y42, _mm_slli_epi16(u, 2)), 8));
        const __m128i g =
            _mm_add_epi16(_mm_sub_epi16(y, v),
                          _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(y42, _mm_mullo_epi16(u, k100)),
                                                       _mm_mullo_epi16(v, k48)),
                                         8));
        const __m128i r =
            _mm_add_epi16(_mm_add_epi16(y, _mm_slli_epi16(v, 1)),
                          _mm_srai_epi16(_mm_sub_epi16(y42, _mm_mullo_epi16(v, k103)), 8));
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
    }
#endif
    // The rest (and everything without SSE2) pixel by pixel.
    std::array<Bgr, 8> rest;
    const LONG left = width - x;
    if (left <= 0) return;
    // x is even here, so p starts on a pixel pair.
    yuy2Row(p, left, rest.data());
    for (LONG k = 0; k < left; ++k, out += 4) {
        out[0] = rest[size_t(k)].b;
        out[1] = rest[size_t(k)].g;
        out[2] = rest[size_t(k)].r;
        out[3] = 0;
    }
}

namespace {

#if defined(VX_X86_RUNTIME_PATHS)
// Four pixels per shuffle; sixteen bytes are read for the twelve of four
// pixels, so the last group is left to the plain loop. Returns the pixels done.
__attribute__((target("ssse3"))) LONG bgr24RowTo32Ssse3(const uint8_t* p, LONG width,
                                                        uint8_t* out) {
    // Indices of -1 zero their bytes, which makes the fourth byte 0. Only bytes 0-11 of the load
    // are used.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    LONG x = 0;
    // A 16-byte load at pixel x reaches into pixel x + 5, hence x + 6 <= width. For width 10 it
    // converts at x = 0 and 4 and returns 8, leaving two pixels to the loop below.
    for (; x + 6 <= width; x += 4, p += 12, out += 16)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread));
    return x;
}

bool hasSsse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

void bgr24RowTo32(const uint8_t* p, LONG width, uint8_t* out) {
    LONG x = 0;
#if defined(VX_X86_RUNTIME_PATHS)
    // Without SSSE3, or for whatever the vector step leaves, the plain loop does the work.
    if (hasSsse3()) {
        x = bgr24RowTo32Ssse3(p, width, out);
        p += size_t(x) * 3;
        out += size_t(x) * 4;
    }
#endif
    for (; x < width; ++x, p += 3, out += 4) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = 0;
    }
}

namespace {

// Orders the palette boxes of the median cut.
struct Box {
    // Per-channel bounds in 5-bit units, 0 to 31, kept current by medianCut's shrink.
    int lo[3], hi[3];
    std::vector<uint32_t> colors;  // 5-5-5 keys present in the box
    // Pixels in the box: the sum of its keys' histogram counts.
    uint64_t count = 0;
};

}  // namespace

// out must hold width entries. Depths without a case write nothing.
void readRow(const CVxBitmap& source, LONG y, Bgr* out) {
    const uint8_t* p = source.line(y);
    LONG w = source.width();
    switch (source.bits()) {
        case 32:
            // The fourth byte is ignored.
            for (LONG x = 0; x < w; ++x, p += 4) out[x] = Bgr{p[0], p[1], p[2]};
            return;
        case 24:
            for (LONG x = 0; x < w; ++x, p += 3) out[x] = Bgr{p[0], p[1], p[2]};
            return;
        case 15:
        case 16: {
            // YUY2 bitmaps report 15 or 16 bits, so they are checked before the 5-6-5 and 5-5-5
            // unpacking.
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
                // Bits run from the high bit down, so x = 9 reads bit 6 of byte 1.
                const RGBQUAD& c = source.colors()[(p[x / 8] >> (7 - (x & 7))) & 1];
                out[x] = Bgr{c.rgbBlue, c.rgbGreen, c.rgbRed};
            }
            return;
    }
}

namespace {

// The 32-bit case leaves the fourth byte as it is. 16 and 15 bits drop low bits, so white packs to
// 0xFFFF and 0x7FFF. Depths without a case write nothing.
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
        // Clearing the row makes every pixel, and the padding, start as entry 0, white.
        std::memset(d, 0, dest.rowBytes());
        for (LONG x = 0; x < source.width(); ++x)
            if (row[x].r < 128 && row[x].g < 128 && row[x].b < 128)
                d[x / 8] |= uint8_t(0x80 >> (x & 7));
    }
}

// Median cut over a 5-5-5 histogram: split the box with the widest channel
// range (weighted by its pixel count) at its median until 256 boxes exist.
std::vector<RGBQUAD> medianCut(const std::vector<uint32_t>& histogram) {
    // Every key with pixels starts in one box.
    std::vector<Box> boxes(1);
    for (uint32_t key = 0; key < histogram.size(); ++key)
        if (histogram[key]) {
            boxes[0].colors.push_back(key);
            boxes[0].count += histogram[key];
        }
    // c = 0 takes bits 10-14 (red), c = 1 green and c = 2 blue.
    auto channel = [](uint32_t key, int c) { return int((key >> (10 - 5 * c)) & 31); };  // r, g, b
    // Resets the bounds to an empty range, then widens them over the box's keys.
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
    // An empty histogram gives an all-black palette.
    if (boxes[0].colors.empty()) return std::vector<RGBQUAD>(256, RGBQUAD{0, 0, 0, 0});
    shrink(boxes[0]);
    while (boxes.size() < 256) {
        int best = -1;
        uint64_t bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A one-key box cannot be split.
            if (boxes[i].colors.size() < 2) continue;
            int range = 0;
            for (int c = 0; c < 3; ++c) range = std::max(range, boxes[i].hi[c] - boxes[i].lo[c]);
            // Range 31 with 1000 pixels scores 32 000 and beats range 0 with 20 000 pixels. Ties
            // keep the earlier box.
            uint64_t score = uint64_t(range + 1) * boxes[i].count;
            if (score > bestScore) {
                bestScore = score;
                best = int(i);
            }
        }
        // When no box has two keys, the loop ends with fewer than 256 boxes and the rest of the
        // palette stays black.
        if (best < 0) break;
        Box& b = boxes[size_t(best)];
        int axis = 0;
        // Ties keep the earlier channel: red, then green, then blue.
        for (int c = 1; c < 3; ++c)
            if (b.hi[c] - b.lo[c] > b.hi[axis] - b.lo[axis]) axis = c;
        std::sort(b.colors.begin(), b.colors.end(),
                  [&](uint32_t a, uint32_t c) { return channel(a, axis) < channel(c, axis); });
        uint64_t half = b.count / 2, seen = 0;
        size_t cut = 0;
        // Keys join the lower part while the total stays within half the count, and at least one
        // key is left for the upper box. Counts 5, 1, 1 (half 3) stop at once, and the forced cut
        // of 1 splits them into {5} and {1, 1}.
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
        // b is not used after this line, since push_back can move the boxes.
        boxes.push_back(std::move(other));
    }
    std::vector<RGBQUAD> palette(256, RGBQUAD{0, 0, 0, 0});
    for (size_t i = 0; i < boxes.size(); ++i) {
        uint64_t sum[3] = {0, 0, 0}, n = 0;
        for (uint32_t k : boxes[i].colors)
            for (int c = 0; c < 3; ++c) sum[c] += uint64_t(channel(k, c) * 8 + 4) * histogram[k];
        for (uint32_t k : boxes[i].colors) n += histogram[k];
        if (!n) continue;
        // sum[0] is red and sum[2] blue, while RGBQUAD takes blue first.
        palette[i] = RGBQUAD{BYTE(sum[2] / n), BYTE(sum[1] / n), BYTE(sum[0] / n), 0};
    }
    return palette;
}

// Reduces to the palette with a 4 × 4 ordered (Bayer) dither.
void quantise(const CVxBitmap& source, CVxBitmap& dest) {
    // readRow runs twice over the source: once for the histogram and once to map the pixels.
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
    // For each 5-5-5 cell, picks the palette entry nearest its centre by squared distance; ties go
    // to the lower index.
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
            // Bayer values 0-15 give offsets from -4 to 3 after integer division.
            int offset = (kBayer[y & 3][x & 3] - 8) / 2;  // about ±4: half a 5-bit step
            int r = clamp255(row[x].r + offset), g = clamp255(row[x].g + offset),
                b = clamp255(row[x].b + offset);
            // The dithered colour is truncated to its 5-5-5 cell and looked up.
            d[x] = inverse[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
        }
    }
}

// The kit's 8-bit copy of a 1-bit bitmap: indices kept, the two colours carried over.
void expandTo8(const CVxBitmap& source, CVxBitmap& dest) {
    // Entries past 1 are zeroed.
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

// The result refers to either source or holder, so holder must outlive its use. holder is written
// only when neither bits nor alsoAccepted matches the source.
const CVxBitmap& ensureDepth(const CVxBitmap& source, int bits, CVxBitmap& holder,
                             std::initializer_list<int> alsoAccepted) {
    if (source.bits() == bits) return source;
    for (int accepted : alsoAccepted)
        if (source.bits() == accepted) return source;
    holder.CreateCopy(source, bits);
    return holder;
}

// dest must already exist at the target depth with at least the source's size; its depth chooses
// the path.
void convertInto(const CVxBitmap& source, CVxBitmap& dest) {
    const int t = dest.bits();
    if (t == 1) return threshold(source, dest);
    if (t == 8) {
        if (source.bits() == 1) return expandTo8(source, dest);
        return quantise(source, dest);
    }
    // YUY2 has a fast path only to 32 bits; other targets decode it through readRow.
    if (source.isYuy2() && t == 32) {
        for (LONG y = 0; y < source.height(); ++y)
            yuy2RowTo32(source.line(y), source.width(), dest.line(y));
        return;
    }
    if (source.bits() == 24 && t == 32) {
        // The common widening straight, row by row (the fourth byte 0).
        for (LONG y = 0; y < source.height(); ++y)
            bgr24RowTo32(source.line(y), source.width(), dest.line(y));
        return;
    }
    // Targets of 1 and 8 bits returned above, so writeFormatRow gets 32, 24, 16 or 15 here.
    std::vector<Bgr> row(static_cast<size_t>(source.width()));
    for (LONG y = 0; y < source.height(); ++y) {
        readRow(source, y, row.data());
        writeFormatRow(row.data(), source.width(), t, dest.line(y));
    }
}

}  // namespace vx::picture
