// Depth conversions between CVxBitmap formats.
#pragma once

#include <initializer_list>

#include "bitmap.h"

namespace vx::picture {

// Fills 'dest' (already created with the target size and format) from 'source':
// threshold to 1 bit, median-cut quantisation with ordered dithering to 8 bits,
// palette expansion, and format conversion between 15, 16, 24 and 32 bits
// (including packed YUY2 sources).
void convertInto(const CVxBitmap& source, CVxBitmap& dest);

// The source itself when its depth is 'bits' or one of 'alsoAccepted', else a copy
// converted to 'bits' made in 'holder'.
const CVxBitmap& ensureDepth(const CVxBitmap& source, int bits, CVxBitmap& holder,
                             std::initializer_list<int> alsoAccepted = {});

// Colour of pixel x of a row as bytes blue, green, red, for any format.
struct Bgr {
    uint8_t b, g, r;
};
void readRow(const CVxBitmap& source, LONG y, Bgr* out);

// One row of packed YUY2 (Y0 U Y1 V, ITU-R BT.601 studio range) as 32-bit
// pixels (blue, green, red, 0): the conversion convertInto gives YUY2 bitmaps.
void yuy2RowTo32(const uint8_t* yuy2, LONG width, uint8_t* out);
// One row of 24-bit pixels (blue, green, red) widened to 32 bits (the fourth byte 0).
void bgr24RowTo32(const uint8_t* bgr, LONG width, uint8_t* out);

}  // namespace vx::picture
