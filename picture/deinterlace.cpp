/*
 * Builds the two field bitmaps of an interlaced frame, either by line doubling or by a plan that
 * copies each field's own rows and rebuilds the other field's rows with a bob or weave kernel.
 * fieldPlan decides row by row which rows are copied and which are corrected. It hands each
 * corrected row to a lambda that runs one kernel on the frame rows above, at and below it. The
 * kernels work on two-byte words: they compare only the low byte of each word but replace the
 * whole word. An SSE2 path handles 16 bytes at a time, and a plain path handles the rest with the
 * same results.
 */
#include "deinterlace.h"

#include <emmintrin.h>

#include <cstring>

namespace vx::picture {
namespace kernels {
namespace {

// Reads two bytes as a word with the first byte low, so the compared low byte is the first of each
// pair, as in an SSE2 16-bit lane.
inline uint16_t word(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void put(uint8_t* p, uint16_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}
// Mean in each byte: ⌊a / 2⌋ + ⌊b / 2⌋.
inline uint16_t mean(uint16_t a, uint16_t b) {
    // Masking with 0x7F7F drops the bit the shift moves from the high byte into the low one. Two
    // halves of at most 127 never carry across bytes: a = 0x0301 and b = 0x0503 give 0x0100 +
    // 0x0201 = 0x0301, which is bytes 3 and 1.
    return uint16_t(((a >> 1) & 0x7F7F) + ((b >> 1) & 0x7F7F));
}

// Replaces the middle word by the mean of its neighbours when its halved low byte lies above both
// of theirs or below both, so that c, the product of the two differences, is positive and large. A
// penalty that grows with the gap between the neighbours is subtracted first. With yA = yB = 100
// and yM = 20, c = 80 × 80 = 6400 and e = 0, so any jaggie below 6400 picks the mean.
inline uint16_t bobWord(uint16_t a, uint16_t m, uint16_t b, int16_t edge, int16_t jaggie) {
    int16_t yA = int16_t((a & 0xFF) >> 1), yM = int16_t((m & 0xFF) >> 1),
            yB = int16_t((b & 0xFF) >> 1);
    // Halving first keeps the product within ±16129, so its low 16 bits, as _mm_mullo_epi16 keeps
    // them, are the whole product.
    uint16_t c = uint16_t(int16_t(yA - yM) * int16_t(yB - yM));
    int16_t d = int16_t(yA - yB);
    // d² is at most 127² = 16129, so the shift leaves 0 to 3 steps of edge.
    uint16_t e = uint16_t((uint16_t(d * d) >> 12) * uint16_t(edge));
    // The subtraction wraps and the comparison is signed, exactly as _mm_sub_epi16 and
    // _mm_cmpgt_epi16 behave in the vector path.
    return int16_t(uint16_t(c - e)) > jaggie ? mean(a, b) : m;
}

// Saturating helpers that match _mm_subs_epu16 and _mm_adds_epu16, so the plain path scores
// exactly as the vector one does.
inline uint16_t subsU16(uint16_t a, uint16_t b) {
    return a > b ? uint16_t(a - b) : 0;
}
inline uint16_t addsU16(uint16_t a, uint16_t b) {
    uint32_t s = uint32_t(a) + b;
    return s > 0xFFFF ? 0xFFFF : uint16_t(s);
}

// Scores how well the middle word fits. Each neighbour (above, below, and the same row of the
// previous frame) adds its tolerance minus its squared half difference, floored at zero. A score
// above W keeps the middle word; otherwise the mean of above and below replaces it. With S = 100,
// T = 50 and low bytes m = 100, a = 104, b = 96, p = 100, we get dA = 2, dB = −2, dP = 0, and
// score = 96 + 96 + 50 = 242.
inline uint16_t weaveWord(uint16_t a, uint16_t m, uint16_t b, uint16_t p, uint16_t S, uint16_t T,
                          int16_t W) {
    int16_t yM = int16_t(m & 0xFF);
    int16_t dA = int16_t(int16_t(int16_t(a & 0xFF) - yM) >> 1);  // arithmetic: toward −∞
    int16_t dB = int16_t(int16_t(int16_t(b & 0xFF) - yM) >> 1);
    int16_t dP = int16_t(int16_t(int16_t(p & 0xFF) - yM) >> 1);
    // Each square is at most 128² = 16384, which fits the unsigned word.
    uint16_t score = addsU16(addsU16(subsU16(S, uint16_t(dA * dA)), subsU16(S, uint16_t(dB * dB))),
                             subsU16(T, uint16_t(dP * dP)));
    // The score is compared as a signed word, as _mm_cmpgt_epi16 compares it, so both paths agree
    // bit for bit.
    return int16_t(score) > W ? m : mean(a, b);
}

}  // namespace

// Each pointer must cover 'bytes' bytes. The vector loop takes 8 words per step and leaves any
// rest to the plain loop.
void bobRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
            size_t bytes, int16_t edge, int16_t jaggie, bool vector) {
    size_t i = 0;
    if (vector) {
        const __m128i low = _mm_set1_epi16(0x00FF), half = _mm_set1_epi8(0x7F);
        const __m128i E = _mm_set1_epi16(edge), J = _mm_set1_epi16(jaggie);
        for (; i + 16 <= bytes; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
            __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
            __m128i yA = _mm_srli_epi16(_mm_and_si128(a, low), 1);
            __m128i yM = _mm_srli_epi16(_mm_and_si128(m, low), 1);
            __m128i yB = _mm_srli_epi16(_mm_and_si128(b, low), 1);
            __m128i c = _mm_mullo_epi16(_mm_sub_epi16(yA, yM), _mm_sub_epi16(yB, yM));
            __m128i d = _mm_sub_epi16(yA, yB);
            __m128i e = _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(d, d), 12), E);
            __m128i mask = _mm_cmpgt_epi16(_mm_sub_epi16(c, e), J);
            // The same per-byte mean as mean(): shift the words, mask each byte to 7 bits, then
            // add bytes without carry.
            __m128i avg = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 1), half),
                                       _mm_and_si128(_mm_srli_epi16(b, 1), half));
            // Takes avg where the mask is all ones and the row's own word elsewhere.
            __m128i r = _mm_or_si128(_mm_and_si128(mask, avg), _mm_andnot_si128(mask, m));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
        }
    }
    // Handles the words past the last full 16-byte block, or every word when vector is false.
    for (; i + 2 <= bytes; i += 2)
        put(out + i, bobWord(word(above + i), word(row + i), word(below + i), edge, jaggie));
    if (i < bytes) out[i] = row[i];  // a last half word is kept as it is
}

void weaveRow(const uint8_t* above, const uint8_t* row, const uint8_t* below,
              const uint8_t* previous, uint8_t* out, size_t bytes, uint16_t spatial,
              uint16_t temporal, int16_t threshold, bool vector) {
    // With no previous row the temporal difference is 0, so the temporal term adds the full
    // temporal tolerance.
    if (!previous) previous = row;
    size_t i = 0;
    if (vector) {
        const __m128i low = _mm_set1_epi16(0x00FF), half = _mm_set1_epi8(0x7F);
        const __m128i S = _mm_set1_epi16(int16_t(spatial)), T = _mm_set1_epi16(int16_t(temporal));
        const __m128i W = _mm_set1_epi16(threshold);
        for (; i + 16 <= bytes; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
            __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
            __m128i yM = _mm_and_si128(m, low);
            __m128i dA = _mm_srai_epi16(_mm_sub_epi16(_mm_and_si128(a, low), yM), 1);
            __m128i dB = _mm_srai_epi16(_mm_sub_epi16(_mm_and_si128(b, low), yM), 1);
            __m128i dP = _mm_srai_epi16(_mm_sub_epi16(_mm_and_si128(p, low), yM), 1);
            __m128i score =
                _mm_adds_epu16(_mm_adds_epu16(_mm_subs_epu16(S, _mm_mullo_epi16(dA, dA)),
                                              _mm_subs_epu16(S, _mm_mullo_epi16(dB, dB))),
                               _mm_subs_epu16(T, _mm_mullo_epi16(dP, dP)));
            __m128i keep = _mm_cmpgt_epi16(score, W);
            __m128i avg = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 1), half),
                                       _mm_and_si128(_mm_srli_epi16(b, 1), half));
            // The selection is the opposite of bob's: the mask keeps the row's word, and the mean
            // fills the rest.
            __m128i r = _mm_or_si128(_mm_and_si128(keep, m), _mm_andnot_si128(keep, avg));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
        }
    }
    for (; i + 2 <= bytes; i += 2)
        put(out + i, weaveWord(word(above + i), word(row + i), word(below + i), word(previous + i),
                               spatial, temporal, threshold));
    if (i < bytes) out[i] = row[i];
}

}  // namespace kernels

namespace {

// The row plan shared by bob and weave, in image rows: field 0 keeps the even
// rows and corrects the odd ones, field 1 the other way round. Rows without a
// neighbour on both sides are copied.
template <class Correct>
void fieldPlan(CVxBitmap& frame, Correct correct) {
    const LONG H = frame.height();
    const size_t B = frame.rowBytes();
    CVxBitmap& f0 = frame.Field(0);
    CVxBitmap& f1 = frame.Field(1);
    auto copy = [&](CVxBitmap& f, LONG r) { std::memcpy(f.line(r), frame.line(r), B); };
    // Frames of 1 to 3 rows. Only the middle row of a 3-row frame has neighbours on both sides,
    // and field 0 corrects it; every other row is copied.
    if (H < 4) {
        copy(f0, 0);
        copy(f0, H - 1);
        copy(f1, 0);
        if (H > 1) copy(f1, 1);
        if (H == 3) {
            correct(f0, 1);
            copy(f1, 2);
        }
        return;
    }
    copy(f0, 0);
    LONG j = 0;
    // Corrects odd rows 1, 3, … and copies the even row after each. With H = 5 this corrects 1,
    // copies 2, then stops because j = 2 is not below 2.
    for (; j < H - 3; j += 2) {
        correct(f0, j + 1);
        copy(f0, j + 2);
    }
    // An odd height leaves row H − 2 between two kept rows: correct it too.
    if (H % 2 == 1) correct(f0, H - 2);
    // Row H − 1 is copied whatever its parity, since no row lies below it.
    copy(f0, H - 1);
    // Row 0 has no row above it, and row 1 is field 1's own row.
    copy(f1, 0);
    copy(f1, 1);
    // Corrects even rows from 2 and copies the odd row after each. Every corrected row r satisfies
    // 1 ≤ r ≤ H − 2, because correct() reads rows r − 1 and r + 1.
    for (j = 0; j < H - 3; j += 2) {
        correct(f1, j + 2);
        copy(f1, j + 3);
    }
    // With an odd height the last row has no row below: keep it as it is.
    if (H % 2 == 1) copy(f1, H - 1);
}

}  // namespace

void deinterlaceSimple(CVxBitmap& frame) {
    const LONG H = frame.height();
    // Pixel bytes per row, with 15-bit pixels counted as two bytes. All three bitmaps are
    // addressed with the frame's stride.
    const size_t B = size_t(frame.width()) * size_t(frame.bits() == 15 ? 16 : frame.bits()) / 8;
    const size_t stride = frame.stride();
    CVxBitmap& f0 = frame.Field(0);
    CVxBitmap& f1 = frame.Field(1);
    const uint8_t* src = frame.pixels();
    uint8_t* d0 = f0.pixels();
    uint8_t* d1 = f1.pixels();
    LONG k = 0;
    // Each pair of frame rows 2k and 2k + 1 fills those same two rows in both fields.
    for (; 2 * k + 1 < H; ++k) {
        const uint8_t* even = src + size_t(2 * k) * stride;
        const uint8_t* odd = even + stride;
        std::memcpy(d0 + size_t(2 * k) * stride, even, B);
        std::memcpy(d0 + size_t(2 * k + 1) * stride, even, B);
        std::memcpy(d1 + size_t(2 * k) * stride, odd, B);
        std::memcpy(d1 + size_t(2 * k + 1) * stride, odd, B);
    }
    // An odd last row has no partner and goes unchanged into both fields.
    if (H % 2 == 1) {
        const uint8_t* last = src + size_t(H - 1) * stride;
        std::memcpy(d0 + size_t(H - 1) * stride, last, B);
        std::memcpy(d1 + size_t(H - 1) * stride, last, B);
    }
}

void deinterlaceBob(CVxBitmap& frame, LONG edgeDetect, LONG jaggieThreshold) {
    const size_t B = frame.rowBytes();
    // Only the low 16 bits of each value count, so an edgeDetect of 65535 becomes −1.
    const int16_t E = int16_t(uint16_t(edgeDetect)), J = int16_t(uint16_t(jaggieThreshold));
    fieldPlan(frame, [&](CVxBitmap& field, LONG r) {
        kernels::bobRow(frame.line(r - 1), frame.line(r), frame.line(r + 1), field.line(r), B, E, J,
                        true);
    });
}

void deinterlaceWeave(CVxBitmap& frame, LONG spatial, LONG temporal, LONG threshold,
                      const CVxBitmap* previous) {
    const size_t B = frame.rowBytes();
    // A previous frame of another width, height or depth is ignored, and the kernel then compares
    // with the row itself.
    const bool usePrevious = previous && previous->width() == frame.width() &&
                             previous->height() == frame.height() &&
                             previous->bits() == frame.bits();
    fieldPlan(frame, [&](CVxBitmap& field, LONG r) {
        kernels::weaveRow(frame.line(r - 1), frame.line(r), frame.line(r + 1),
                          usePrevious ? previous->line(r) : nullptr, field.line(r), B,
                          uint16_t(spatial), uint16_t(temporal), int16_t(uint16_t(threshold)),
                          true);
    });
}

}  // namespace vx::picture
