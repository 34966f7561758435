// PNG through libpng: grey files without alpha give 8-bit grey bitmaps,
// everything else 32-bit BGRA. 16-bit samples keep their high byte; the
// alpha channel is kept in the fourth byte; palettes and low bit depths are
// expanded.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "../decode.h"
#include "../libsupport.h"

namespace vx::picture::codecs {
namespace {

struct Source {
    MemorySource bytes;
    libsupport::PngError error;
};

void readData(png_structp png, png_bytep out, png_size_t n) {
    if (static_cast<Source*>(png_get_io_ptr(png))->bytes.read(out, n) != n)
        png_error(png, "file too short");
}

struct Info {
    png_uint_32 width, height;
    bool grey;
    double xDpi, yDpi;
};

// Header only, or header and pixels into rows the caller prepared from the
// header. No C++ object with a destructor lives in this frame: longjmp may leave it.
bool readPng(Source* src, Info* info, uint8_t* const* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src->error,
                                             libsupport::pngErrorFn, libsupport::pngWarningFn);
    if (!png) return false;
    png_infop pi = png_create_info_struct(png);
    if (!pi || setjmp(src->error.jump)) {
        png_destroy_read_struct(&png, &pi, nullptr);
        return false;
    }
    src->bytes.pos = 0;
    png_set_read_fn(png, src, readData);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, pi);
    const int type = png_get_color_type(png, pi);
    const int depth = png_get_bit_depth(png, pi);
    const bool hasTransparency = png_get_valid(png, pi, PNG_INFO_tRNS) != 0;
    info->width = png_get_image_width(png, pi);
    info->height = png_get_image_height(png, pi);
    info->grey = type == PNG_COLOR_TYPE_GRAY && !hasTransparency;
    png_uint_32 xppm = png_get_x_pixels_per_meter(png, pi),
                yppm = png_get_y_pixels_per_meter(png, pi);
    info->xDpi = xppm * 0.0254;
    info->yDpi = yppm * 0.0254;
    if (!rows) {
        png_destroy_read_struct(&png, &pi, nullptr);
        return true;
    }
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTransparency) png_set_tRNS_to_alpha(png);
    if (!info->grey) {
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // opaque where the file has no alpha
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, pi);
    png_read_image(png, const_cast<png_bytepp>(rows));
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &pi, nullptr);
    return true;
}

bool sniff(const uint8_t* p, size_t n) {
    return n >= 8 && png_sig_cmp(p, 0, 8) == 0;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Source src{{file.begin(), file.size()}, {}};
    Info info{};
    if (!readPng(&src, &info, nullptr))
        throw PLTextException(PL_ERRFORMAT, std::string("PNG decoder: ") + src.error.message);
    checkImageSize(info.width, info.height);
    out.Create(LONG(info.width), LONG(info.height), info.grey ? 8 : 32, nullptr, 0,
               Resolution{LONG(std::lround(info.xDpi)), LONG(std::lround(info.yDpi))});
    if (!readPng(&src, &info, out.lines()))
        throw PLTextException(PL_ERRFORMAT, std::string("PNG decoder: ") + src.error.message);
    return 1;
}

}  // namespace

const Codec kPng{"PNG", sniff, decode};

}  // namespace vx::picture::codecs
