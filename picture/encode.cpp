/*
 * Writes a bitmap as a JPEG, PNG, BMP or TIFF file. Each save function checks the bitmap's depth,
 * opens a TempFile beside the target, and writes through libjpeg, libpng, stdio or libtiff. It
 * calls commit() last, which renames the temporary file over the target, so a throw before that
 * leaves the target as it was and removes the temporary file. The libjpeg and libpng writers use
 * setjmp recovery and report failure as false plus a message, which the callers turn into
 * PLTextException. Depths a format cannot take are converted row by row through readRow into
 * buffers that outlive the write.
 */
#include "encode.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "convert.h"
#include "libsupport.h"
#include "vx/errortext.h"
#include "vx/inputfile.h"

namespace vx::picture {
namespace {

// A file written under a temporary name beside its target, renamed into place
// on commit and removed otherwise.
class TempFile {
public:
    // Refuses an empty name or one with an embedded NUL, which the C calls below would cut short.
    // The temporary file is made next to the path writableTarget returns, so the final rename
    // stays in one directory and replaces the target in one step.
    explicit TempFile(const std::string& path) {
        if (path.empty() || path.find('\0') != std::string::npos) fail("empty file name");
        const std::optional<std::string> target = writableTarget(path);
        if (!target) fail("not a regular file: " + path);
        m_path = *target;
        m_temp = m_path + ".XXXXXX";
        // mkstemp replaces the six X characters in m_temp itself with a unique suffix and creates
        // the file exclusively.
        m_fd = ::mkstemp(m_temp.data());
        if (m_fd < 0) fail("cannot create file " + path + ": " + vx::errorText(errno));
        // mkstemp makes the file for its owner alone; a saved picture gets
        // the permissions any new file of the user would have.
        if (::fchmod(m_fd, 0644 & ~currentUmask()) != 0)
            std::fprintf(stderr, "picture: %s stays readable by its owner only: %s\n",
                         m_path.c_str(), vx::errorText(errno).c_str());
    }
    // Closing the FILE also closes its descriptor, so only one of the two is closed. Unless
    // commit() succeeded, the temporary file is removed, including after releaseDescriptor().
    ~TempFile() {
        if (m_file)
            std::fclose(m_file);
        else if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed) ::unlink(m_temp.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Opens the stream over the descriptor on first use. Later calls return the same FILE, which
    // from then on owns the descriptor.
    FILE* file() {
        if (!m_file) {
            m_file = ::fdopen(m_fd, "wb");
            if (!m_file) fail("cannot write file " + m_path);
        }
        return m_file;
    }
    // For libraries that take over the descriptor and close it themselves.
    int releaseDescriptor() { return std::exchange(m_fd, -1); }
    const std::string& tempPath() const { return m_temp; }

    // Flushes and closes before the rename, so the target never appears with buffered bytes
    // missing. fclose runs even when the flush failed, and a failure throws with m_committed still
    // false, so the destructor deletes the temporary file.
    void commit() {
        if (m_file) {
            bool ok = std::fflush(m_file) == 0;
            ok = std::fclose(m_file) == 0 && ok;
            m_file = nullptr;
            m_fd = -1;
            if (!ok) fail("cannot write file " + m_path);
        } else if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        // Once the descriptor has been released to libtiff, neither branch above runs and commit
        // only renames.
        if (::rename(m_temp.c_str(), m_path.c_str()) != 0) fail("cannot write file " + m_path);
        m_committed = true;
    }

    [[noreturn]] static void fail(const std::string& text) {
        throw PLTextException(PL_ERRACCESS, text);
    }

private:
    // umask cannot be read without setting it, so it is set to 0 and at once restored.
    static mode_t currentUmask() {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }
    std::string m_path;
    std::string m_temp;
    // −1 once the descriptor is closed or released.
    int m_fd = -1;
    FILE* m_file = nullptr;
    // Set only after the rename succeeds; it stops the destructor from unlinking.
    bool m_committed = false;
};

// ---- JPEG ----

// No C++ object with a destructor lives in this frame: longjmp may leave it.
bool writeJpeg(FILE* file, uint8_t* const* lines, JDIMENSION width, JDIMENSION height,
               const JpegOptions* o, char* message) {
    jpeg_compress_struct cinfo;
    libsupport::JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = libsupport::jpegErrorExit;
    // The installed error exit returns here through err.jump. The compress struct is destroyed and
    // the library's message copied out before returning false.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    // JCS_EXT_BGRX reads 4 bytes per pixel (blue, green, red and one ignored byte), the layout of
    // a 32-bit bitmap row.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Must come after in_color_space, which jpeg_set_defaults reads, and before the quality and
    // options, which it would otherwise reset.
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline quantisation tables, with entries limited to 8 bits.
    jpeg_set_quality(&cinfo, o->quality, TRUE);
    cinfo.smoothing_factor = o->smoothing;
    cinfo.optimize_coding = o->optimized ? TRUE : FALSE;
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;  // dots per inch
    // UINT16 keeps only the low 16 bits of dpi.
    cinfo.X_density = UINT16(o->dpi);
    cinfo.Y_density = UINT16(o->dpi);
    jpeg_start_compress(&cinfo, TRUE);
    // Writes one row per call; jpeg_write_scanlines advances next_scanline.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = lines[cinfo.next_scanline];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- PNG ----

struct PngImage {
    // Holds plain values and borrowed pointers only, so a longjmp out of writePng leaves nothing
    // to destroy. The rows and palette must outlive the call.
    int width, height, bitDepth, colorType, level;
    const png_color* palette;
    int paletteSize;
    uint8_t* const* rows;
};

bool writePng(FILE* file, const PngImage* image, libsupport::PngError* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, libsupport::pngErrorFn,
                                              libsupport::pngWarningFn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp runs only once info exists. A later libpng error returns here through state->jump and
    // frees both structs.
    if (!info || setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, image->level);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), image->bitDepth,
                 image->colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image->palette) png_set_PLTE(png, info, image->palette, image->paletteSize);
    png_write_info(png, info);
    // The const_cast only fits libpng's non-const row type.
    png_write_rows(png, const_cast<png_bytepp>(image->rows), png_uint_32(image->height));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- TIFF ----

bool isBlackAndWhite(const RGBQUAD& a, const RGBQUAD& b, bool whiteFirst) {
    auto white = [](const RGBQUAD& c) {
        return c.rgbRed == 255 && c.rgbGreen == 255 && c.rgbBlue == 255;
    };
    auto black = [](const RGBQUAD& c) {
        return c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 0;
    };
    // whiteFirst asks for entry 0 white and entry 1 black, the order TIFF calls min-is-white.
    return whiteFirst ? white(a) && black(b) : black(a) && white(b);
}

}  // namespace

void saveJpeg(const CVxBitmap& bitmap, const std::string& path, const JpegOptions& options) {
    // No conversion happens here: the caller must supply 32 bits.
    if (bitmap.bits() != 32 || bitmap.empty())
        throw PLTextException(PL_ERRFORMAT, "JPEG encoder needs a 32-bit bitmap.");
    TempFile out(path);
    char message[JMSG_LENGTH_MAX] = {};
    if (!writeJpeg(out.file(), bitmap.lines(), JDIMENSION(bitmap.width()),
                   JDIMENSION(bitmap.height()), &options, message))
        throw PLTextException(PL_ERRFORMAT, std::string("JPEG encoder: ") + message);
    out.commit();
}

void savePng(const CVxBitmap& bitmap, const std::string& path, int level) {
    if (bitmap.empty()) throw PLTextException(PL_ERRFORMAT, "Nothing to save.");
    const int w = bitmap.width(), h = bitmap.height();
    std::vector<png_color> palette;
    std::vector<std::vector<uint8_t>> converted;
    std::vector<uint8_t*> rows(static_cast<size_t>(h));
    // The defaults serve deep bitmaps: 8-bit RGB built from converted rows.
    PngImage image{w, h, 8, PNG_COLOR_TYPE_RGB, level, nullptr, 0, rows.data()};
    if (bitmap.bits() <= 8) {
        image.bitDepth = bitmap.bits();
        // A grey 8-bit bitmap is written as its index bytes with no palette, so the indices become
        // the grey levels.
        if (bitmap.bits() == 8 && bitmap.isGrey()) {
            image.colorType = PNG_COLOR_TYPE_GRAY;
        } else {
            image.colorType = PNG_COLOR_TYPE_PALETTE;
            for (int i = 0; i < bitmap.colorCount(); ++i)
                palette.push_back(png_color{bitmap.colors()[i].rgbRed, bitmap.colors()[i].rgbGreen,
                                            bitmap.colors()[i].rgbBlue});
            image.palette = palette.data();
            image.paletteSize = int(palette.size());
        }
        // Palette and grey rows are the bitmap's own lines, passed unconverted.
        for (int y = 0; y < h; ++y) rows[size_t(y)] = bitmap.line(y);
    } else {
        // Deeper bitmaps are read as blue, green, red and reordered to the red, green, blue that
        // PNG expects. converted keeps the rows alive until writePng returns.
        converted.assign(size_t(h), std::vector<uint8_t>(size_t(w) * 3));
        std::vector<Bgr> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            readRow(bitmap, y, row.data());
            uint8_t* d = converted[size_t(y)].data();
            for (int x = 0; x < w; ++x, d += 3) {
                d[0] = row[size_t(x)].r;
                d[1] = row[size_t(x)].g;
                d[2] = row[size_t(x)].b;
            }
            rows[size_t(y)] = converted[size_t(y)].data();
        }
    }
    // The file is created only after conversion, so a conversion that throws leaves nothing on
    // disk.
    TempFile out(path);
    libsupport::PngError state{};
    if (!writePng(out.file(), &image, &state))
        throw PLTextException(PL_ERRFORMAT, std::string("PNG encoder: ") + state.message);
    out.commit();
}

void saveBmp(const CVxBitmap& bitmap, const std::string& path) {
    if (bitmap.empty()) throw PLTextException(PL_ERRFORMAT, "Nothing to save.");
    // Palettes keep their depth; every deeper format is written as 24 bits.
    const int bits = bitmap.bits() <= 8 ? bitmap.bits() : 24;
    const LONG w = bitmap.width(), h = bitmap.height();
    const size_t stride = gdi::dibStride(w, bits);
    const uint32_t colors = bits <= 8 ? uint32_t(bitmap.colorCount()) : 0;
    // Headers of 14 and 40 bytes come first, then 4 bytes per palette entry, so 256 colours give a
    // pixel offset of 1078.
    const uint64_t offset = 14 + 40 + colors * 4, size = offset + uint64_t(stride) * uint64_t(h);
    // Both size fields of the file header are 32 bits wide.
    if (size > 0xFFFFFFFFull)
        throw PLTextException(PL_ERRFORMAT, "Picture too large for a BMP file.");
    uint8_t file[14] = {'B', 'M'};
    uint32_t size32 = uint32_t(size), offset32 = uint32_t(offset);
    std::memcpy(file + 2, &size32, 4);
    std::memcpy(file + 10, &offset32, 4);
    // A positive height makes the rows run bottom up, hence the reversed loop below. The
    // resolution is multiplied by 10000 / 254 to go from inches to metres, so 72 becomes 720000 /
    // 254 = 2834 pixels per metre.
    BITMAPINFOHEADER ih{40,
                        w,
                        h,
                        1,
                        WORD(bits),
                        BI_RGB,
                        DWORD(stride * size_t(h)),
                        LONG(bitmap.resolution().x * 10000LL / 254),
                        LONG(bitmap.resolution().y * 10000LL / 254),
                        colors,
                        0};
    TempFile out(path);
    FILE* f = out.file();
    // ok chains each write, so the first short write skips the rest and throws once below.
    bool ok = std::fwrite(file, 1, 14, f) == 14 && std::fwrite(&ih, 1, 40, f) == 40;
    for (uint32_t i = 0; ok && i < colors; ++i) {
        RGBQUAD c = bitmap.colors()[i];
        // The reserved byte is written as 0 whatever the palette holds.
        c.rgbReserved = 0;
        ok = std::fwrite(&c, 1, 4, f) == 4;
    }
    // Zeroed once: each row overwrites only its pixel bytes, so the padding up to stride stays 0.
    std::vector<uint8_t> row(stride, 0);
    std::vector<Bgr> pixels(static_cast<size_t>(w));
    for (LONG y = h - 1; ok && y >= 0; --y) {  // bottom row first
        if (bits <= 8) {
            std::memcpy(row.data(), bitmap.line(y), bitmap.rowBytes());
        } else {
            readRow(bitmap, y, pixels.data());
            for (LONG x = 0; x < w; ++x) {
                row[size_t(x) * 3] = pixels[size_t(x)].b;
                row[size_t(x) * 3 + 1] = pixels[size_t(x)].g;
                row[size_t(x) * 3 + 2] = pixels[size_t(x)].r;
            }
        }
        ok = std::fwrite(row.data(), 1, stride, f) == stride;
    }
    // Throwing here leaves m_committed false, so the temporary file is removed.
    if (!ok) TempFile::fail("cannot write file " + path);
    out.commit();
}

void saveTiff(const CVxBitmap& bitmap, const std::string& path, const TiffOptions& options) {
    const int bits = bitmap.bits();
    if (bitmap.empty() || (bits != 1 && bits != 8 && bits != 32))
        throw PLTextException(PL_ERRFORMAT, "TIFF encoder needs a 1-, 8- or 32-bit bitmap.");
    // The handlers record libtiff messages in tiffError, which is cleared before this save so
    // older text is not reported.
    libsupport::installTiffHandlers();
    std::string& tiffError = libsupport::tiffError();
    TempFile out(path);
    tiffError.clear();
    // libtiff takes the descriptor and closes it itself; TempFile keeps only the temporary name to
    // rename or remove.
    libsupport::UniqueTiff tif(TIFFFdOpen(out.releaseDescriptor(), out.tempPath().c_str(), "w"));
    if (!tif) throw PLTextException(PL_ERRACCESS, "cannot create file " + path);
    const uint32_t w = uint32_t(bitmap.width()), h = uint32_t(bitmap.height());
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    // 32-bit pixels go out as three 8-bit samples, with the fourth byte dropped.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits == 1 ? 1 : 8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(bits == 32 ? 3 : 1));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> map;
    if (bits == 32) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else if (bits == 1 && isBlackAndWhite(bitmap.colors()[0], bitmap.colors()[1], true)) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if ((bits == 1 && isBlackAndWhite(bitmap.colors()[0], bitmap.colors()[1], false)) ||
               (bits == 8 && bitmap.isGrey())) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        // The colour map is all reds, then all greens, then all blues.
        const size_t n = size_t(bitmap.colorCount());
        map.resize(n * 3);
        for (size_t i = 0; i < n; ++i) {
            // Multiplying by 257 widens 8 bits to TIFF's 16: 255 becomes 65535.
            map[i] = uint16_t(bitmap.colors()[i].rgbRed * 257);
            map[n + i] = uint16_t(bitmap.colors()[i].rgbGreen * 257);
            map[2 * n + i] = uint16_t(bitmap.colors()[i].rgbBlue * 257);
        }
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // The whole image is written as one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "VEXA");
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(options.compression));
    if (options.predictor == 2) TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(2));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(options.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(options.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // One reused buffer holds the RGB row of a 32-bit bitmap, and one holds the copied palette or
    // grey row.
    std::vector<uint8_t> rgb(bits == 32 ? size_t(w) * 3 : 0);
    std::vector<uint8_t> scratch(bitmap.rowBytes());
    for (uint32_t y = 0; y < h; ++y) {
        void* row;
        if (bits == 32) {
            const uint8_t* s = bitmap.line(LONG(y));
            for (uint32_t x = 0; x < w; ++x, s += 4) {
                // Reverses the byte order from blue, green, red to red, green, blue, skipping the
                // fourth byte.
                rgb[size_t(x) * 3] = s[2];
                rgb[size_t(x) * 3 + 1] = s[1];
                rgb[size_t(x) * 3 + 2] = s[0];
            }
            row = rgb.data();
        } else {
            // libtiff may encode in place (predictors): hand it a copy of the row.
            std::memcpy(scratch.data(), bitmap.line(LONG(y)), scratch.size());
            row = scratch.data();
        }
        if (TIFFWriteScanline(t, row, y, 0) < 0)
            throw PLTextException(PL_ERRFORMAT, "TIFF encoder: " + tiffError);
    }
    // Writes the directory that completes the image.
    if (!TIFFWriteDirectory(t)) throw PLTextException(PL_ERRFORMAT, "TIFF encoder: " + tiffError);
    tif.reset();  // closes the descriptor
    // Any text left in tiffError, including text from the close, fails the save. tif is declared
    // after out, so on any throw it closes before the temporary file is unlinked.
    if (!tiffError.empty()) throw PLTextException(PL_ERRFORMAT, "TIFF encoder: " + tiffError);
    out.commit();
}

}  // namespace vx::picture
