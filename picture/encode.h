// Picture encoders: JPEG (libjpeg-turbo), TIFF (libtiff), BMP (our own), PNG (libpng).
// Each writes the whole file under a temporary name and renames it into place
// when complete, so a failure never leaves a half-written file behind.
#pragma once

#include <string>

#include "bitmap.h"

namespace vx::picture {

struct JpegOptions {
    int quality = 75;   // 0 … 100
    int smoothing = 0;  // 0 … 100
    int dpi = 72;
    bool optimized = false;
};
// 32-bit bitmaps only. Throws PLTextException on any failure.
void saveJpeg(const CVxBitmap& bitmap, const std::string& path, const JpegOptions& options);

struct TiffOptions {
    int compression = 1;  // TIFF tag 259
    int predictor = 0;    // 2 for horizontal differencing
    int dpi = 72;
};
// 1-, 8- and 32-bit bitmaps (32 bits are written as RGB).
void saveTiff(const CVxBitmap& bitmap, const std::string& path, const TiffOptions& options);

// 1- and 8-bit bitmaps with their colour table; deeper ones as 24-bit files.
void saveBmp(const CVxBitmap& bitmap, const std::string& path);

// Any depth; compression level 0 … 9.
void savePng(const CVxBitmap& bitmap, const std::string& path, int level = 9);

}  // namespace vx::picture
