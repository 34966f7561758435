// Error plumbing shared by the encoders and decoders of each C library, declared
// once: libjpeg reports through an error manager that jumps out, libtiff through
// process-wide handlers.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without declaring them
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <memory>
#include <string>

namespace vx::picture::libsupport {

// libjpeg: error_exit formats the message and jumps back to the setjmp of the
// function that owns the codec struct (which holds no C++ objects).
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
void jpegErrorExit(j_common_ptr c);
void jpegSilent(j_common_ptr, int);

// libpng: the error pointer is a PngError; errors jump back like libjpeg's.
struct PngError {
    std::jmp_buf jump;
    char message[256];
};
void pngErrorFn(png_structp png, png_const_charp text);
void pngWarningFn(png_structp png, png_const_charp text);

// libtiff: the handlers are installed once per process and keep the last error
// text of the calling thread.
void installTiffHandlers();
std::string& tiffError();

// The one owner of an open TIFF file.
struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using UniqueTiff = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace vx::picture::libsupport
