// Picture transforms: grey conversion, crop, fill, resize/crop, alpha blend, rotation.
#pragma once

#include "bitmap.h"

namespace vx::picture {

enum ResizeCropMode { RC_CROP = 0, RC_RESIZE = 1, RC_RESIZE_RATIO = 2, RC_RESIZE_RATIOFIT = 3 };

// 8-bit grey from 24 or 32 bits: (r × 54 + g × 183 + b × 19) >> 8; an 8-bit grey
// source is copied. False for other sources.
bool filterGrey(const CVxBitmap& source, CVxBitmap& dest);

// A w × h cut at (x, y) in the source's format; background fills a destination
// larger than the source when it is not 0.
void filterCrop(const CVxBitmap& source, CVxBitmap& dest, LONG x, LONG y, LONG w, LONG h,
                COLORREF background);

// Fills [left, right) × [top, bottom) with the pixel value of colour for 8, 24 and
// 32 bits (32 bits: blue, green, red, 255; 8 bits: index (r + g + b) / 3).
void fillRect(CVxBitmap& bitmap, LONG left, LONG top, LONG right, LONG bottom, COLORREF color);

// Bilinear resampling to a 32-bit bitmap of the given size.
void resampleBilinear(const CVxBitmap& source, CVxBitmap& dest, LONG width, LONG height);

// The shared resize/crop procedure of pictures, drawing and writing.
void resizeCrop(const CVxBitmap& source, CVxBitmap& result, LONG widthDest, LONG heightDest,
                LONG xSrc, LONG ySrc, LONG widthSrc, LONG heightSrc, int mode, COLORREF background);

// dest := source × a + dest × (1 − a), a = alpha / 255, per colour byte; equal
// size and depth of 8 bits or more, else false and dest unchanged.
bool blendAlpha(const CVxBitmap& source, CVxBitmap& dest, int alpha);
// The same into a third bitmap 'out' (created by the call), leaving dest as it is.
bool blendAlpha(const CVxBitmap& source, const CVxBitmap& dest, CVxBitmap& out, int alpha);

enum Interpolation { IN_NEAREST = 0, IN_BILINEAR = 1, IN_CUBIC = 2, IN_LANCZOS = 3 };

// Rotation by angleDegrees counter-clockwise about (centerX, centerY), (0, 0) meaning
// the picture's centre; the result has 32 bits. Multiples of 90° are exact.
void rotate(const CVxBitmap& source, CVxBitmap& dest, double angleDegrees, LONG centerX,
            LONG centerY, bool smoothEdges, bool resize, int interpolation, COLORREF background);

}  // namespace vx::picture
