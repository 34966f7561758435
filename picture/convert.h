// Depth conversions between CVxBitmap formats.
#pragma once

#include "bitmap.h"

namespace vx::picture {

// Fills 'dest' (already created with the target size and format) from 'source':
// threshold to 1 bit, median-cut quantisation with ordered dithering to 8 bits,
// palette expansion, and format conversion between 15, 16, 24 and 32 bits
// (including packed YUY2 sources).
void convertInto(const CVxBitmap& source, CVxBitmap& dest);

// Colour of pixel x of a row as bytes blue, green, red, for any format.
struct Bgr {
    uint8_t b, g, r;
};
void readRow(const CVxBitmap& source, LONG y, Bgr* out);

}  // namespace vx::picture
