/*
 * Carries the C libraries' errors back to their callers. libjpeg and libpng errors put a message
 * in a struct the caller owns and longjmp to the caller's setjmp. libtiff errors are formatted
 * into a per-thread string that the caller reads after a failed call.
 */
#include "libsupport.h"

#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

namespace vx::picture::libsupport {

void jpegErrorExit(j_common_ptr c) {
    // The cast holds only when c->err points at the mgr member of a JpegError, which is its first
    // member.
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void jpegSilent(j_common_ptr, int) {}

void pngErrorFn(png_structp png, png_const_charp text) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    // Longer texts are cut to fit the 256-byte buffer.
    std::snprintf(e->message, sizeof e->message, "%s", text);
    std::longjmp(e->jump, 1);
}

void pngWarningFn(png_structp, png_const_charp) {}

std::string& tiffError() {
    thread_local std::string text;
    return text;
}

namespace {
void onTiffError(const char* module, const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    // Each error replaces the text of the previous one, and vsnprintf cuts messages at 511
    // characters.
    tiffError() = std::string(module ? module : "libtiff") + ": " + buf;
}
void onTiffWarning(const char*, const char*, va_list) {}
}  // namespace

void installTiffHandlers() {
    // The lambda runs once per process, on the first call, even when several threads call at the
    // same time.
    static const bool installed = [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
        return true;
    }();
    (void)installed;
}

}  // namespace vx::picture::libsupport
