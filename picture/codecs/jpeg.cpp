// JPEG/JFIF through libjpeg-turbo: grey files give 8-bit grey bitmaps, colour
// and CMYK files 32-bit ones.

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "../decode.h"
#include "../libsupport.h"

namespace vx::picture::codecs {
namespace {

struct Header {
    JDIMENSION width, height;
    int components;
    J_COLOR_SPACE space;
};

// Reads the header, and with rows (grey: 1 byte a pixel, else BGRX) the pixels too.
// No C++ object with a destructor lives in this frame: longjmp may leave it.
bool readJpeg(const uint8_t* data, size_t size, Header* h, uint8_t* const* rows, char* message) {
    jpeg_decompress_struct cinfo;
    libsupport::JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = libsupport::jpegErrorExit;
    err.mgr.emit_message = libsupport::jpegSilent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    *h =
        Header{cinfo.image_width, cinfo.image_height, cinfo.num_components, cinfo.jpeg_color_space};
    if (rows) {
        const bool cmyk = h->space == JCS_CMYK || h->space == JCS_YCCK;
        cinfo.out_color_space = h->components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rows[cinfo.output_scanline];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool sniff(const uint8_t* p, size_t n) {
    return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    char message[JMSG_LENGTH_MAX] = {};
    Header h{};
    if (!readJpeg(file.begin(), file.size(), &h, nullptr, message))
        throw PLTextException(PL_ERRFORMAT, std::string("JPEG decoder: ") + message);
    checkImageSize(h.width, h.height);
    const bool grey = h.components == 1;
    out.Create(LONG(h.width), LONG(h.height), grey ? 8 : 32);
    if (!readJpeg(file.begin(), file.size(), &h, out.lines(), message))
        throw PLTextException(PL_ERRFORMAT, std::string("JPEG decoder: ") + message);
    if (!grey && (h.space == JCS_CMYK || h.space == JCS_YCCK)) {
        // Adobe CMYK files store inverted values: RGB = C·K / 255 per channel.
        for (LONG y = 0; y < out.height(); ++y) {
            uint8_t* p = out.line(y);
            for (LONG x = 0; x < out.width(); ++x, p += 4) {
                int c = p[0], m = p[1], yy = p[2], k = p[3];
                p[2] = uint8_t(c * k / 255);
                p[1] = uint8_t(m * k / 255);
                p[0] = uint8_t(yy * k / 255);
                p[3] = 0;
            }
        }
    }
    return 1;
}

}  // namespace

const Codec kJpeg{"JPEG", sniff, decode};

}  // namespace vx::picture::codecs
