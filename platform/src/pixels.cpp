/*
 * Converts one row of 32-bit or 24-bit pixels, blue in byte 0, into another byte order or into
 * one-byte grey. Each public function picks a template instantiation from the order it is given.
 * The 4-to-3 cases go through fourToThree, which takes the SSSE3 path when the processor check
 * made at start-up found that extension.
 */
#include "vx/pixels.h"

#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace {

// The weights of the grey order, in 256ths.
constexpr int kGreyRed = 54, kGreyGreen = 183, kGreyBlue = 19;

// One row of 3- or 4-byte pixels into another order. The 4-to-3 shuffles go
// sixteen bytes at a time with SSSE3 where the processor has it.
template <int In, bool Swap, int Out>
void orderRow(const uint8_t* s, uint8_t* d, int width) {
    // Swap exchanges bytes 0 and 2. A 3-byte source widened to 4 bytes gets 0 in byte 3.
    for (int x = 0; x < width; ++x, s += In, d += Out) {
        d[0] = Swap ? s[2] : s[0];
        d[1] = s[1];
        d[2] = Swap ? s[0] : s[2];
        if constexpr (Out == 4) d[3] = In == 4 ? s[3] : 0;
    }
}

template <int In>
void greyRow(const uint8_t* s, uint8_t* d, int width) {
    // The weights add up to 256, so white (255, 255, 255) maps to 255*256>>8 = 255, and no result
    // exceeds a byte.
    for (int x = 0; x < width; ++x, s += In)
        d[x] = uint8_t((s[2] * kGreyRed + s[1] * kGreyGreen + s[0] * kGreyBlue) >> 8);
}

#if defined(__x86_64__)
template <bool Swap>
__attribute__((target("ssse3"))) void fourToThreeSsse3(const uint8_t* s, uint8_t* d, int width) {
    const __m128i shuffle =
        Swap ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
             : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Each pass reads four pixels and stores 16 bytes. Requiring six pixels left keeps the four
    // extra bytes inside the destination row. With width 10, passes run at x = 0 and x = 4, and
    // the plain loop does the last two pixels.
    int x = 0;
    // Sixteen bytes are stored for twelve: the last group is left to the plain loop.
    for (; x + 6 <= width; x += 4, s += 16, d += 12)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(d),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), shuffle));
    orderRow<4, Swap, 3>(s, d, width - x);
}

// This is checked once, during static initialisation.
const bool gSsse3 = __builtin_cpu_supports("ssse3");
#endif

void fourToThree(bool swap, const uint8_t* s, uint8_t* d, int width) {
#if defined(__x86_64__)
    if (gSsse3)
        return swap ? fourToThreeSsse3<true>(s, d, width) : fourToThreeSsse3<false>(s, d, width);
#endif
    return swap ? orderRow<4, true, 3>(s, d, width) : orderRow<4, false, 3>(s, d, width);
}

}  // namespace

// Unknown orders give 0, and the two PixelRowFrom functions leave the destination untouched for
// them.
VXPLATFORM_API int PixelOrderBytes(int order) {
    switch (order) {
        case kPixelBgra:
        case kPixelRgba: return 4;
        case kPixelBgr:
        case kPixelRgb: return 3;
        case kPixelGrey: return 1;
        default: return 0;
    }
}

VXPLATFORM_API void PixelRowFrom32(const uint8_t* s, int width, int order, uint8_t* d) {
    switch (order) {
        case kPixelBgra: std::memcpy(d, s, size_t(width) * 4); break;
        case kPixelRgba: orderRow<4, true, 4>(s, d, width); break;
        case kPixelBgr: fourToThree(false, s, d, width); break;
        case kPixelRgb: fourToThree(true, s, d, width); break;
        case kPixelGrey: greyRow<4>(s, d, width); break;
        default: break;
    }
}

VXPLATFORM_API void PixelRowFrom24(const uint8_t* s, int width, int order, uint8_t* d) {
    switch (order) {
        case kPixelBgra: orderRow<3, false, 4>(s, d, width); break;
        case kPixelRgba: orderRow<3, true, 4>(s, d, width); break;
        case kPixelBgr: std::memcpy(d, s, size_t(width) * 3); break;
        case kPixelRgb: orderRow<3, true, 3>(s, d, width); break;
        case kPixelGrey: greyRow<3>(s, d, width); break;
        default: break;
    }
}
