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

}  // namespace vx::picture
