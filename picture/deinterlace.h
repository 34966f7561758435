// Deinterlacing: each filter writes the two field bitmaps of a frame bitmap.
#pragma once

#include "bitmap.h"

namespace vx::picture {

// Line doubling: field 0 repeats the frame's even memory rows, field 1 the odd ones.
void deinterlaceSimple(CVxBitmap& frame);
// Keeps each field's rows and replaces combing rows of the other field by the mean
// of their neighbours. edgeDetect and jaggieThreshold enter as 16-bit values.
void deinterlaceBob(CVxBitmap& frame, LONG edgeDetect, LONG jaggieThreshold);
// Keeps the other field's rows where they resemble their neighbours, with spatial
// tolerance, temporal tolerance and decision threshold; previous may be null.
void deinterlaceWeave(CVxBitmap& frame, LONG spatial, LONG temporal, LONG threshold,
                      const CVxBitmap* previous = nullptr);

// The word kernels of one corrected row, exposed so the vector and the plain
// paths can be checked against each other. 'bytes' is the row's byte count.
namespace kernels {
void bobRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
            size_t bytes, int16_t edge, int16_t jaggie, bool vector);
void weaveRow(const uint8_t* above, const uint8_t* row, const uint8_t* below,
              const uint8_t* previous, uint8_t* out, size_t bytes, uint16_t spatial,
              uint16_t temporal, int16_t threshold, bool vector);
}  // namespace kernels

}  // namespace vx::picture
