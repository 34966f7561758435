// TIFF through libtiff, from memory; every directory is a sub-image. Bilevel
// images give 1-bit bitmaps, 8-bit grey and palette images 8-bit ones, all
// others are read as RGBA into 32-bit bitmaps.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "../decode.h"
#include "../libsupport.h"

namespace vx::picture::codecs {
namespace {

// These callbacks let libtiff read from a MemorySource. A negative request reads nothing.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    return n < 0 ? 0 : tsize_t(static_cast<MemorySource*>(h)->read(buf, size_t(n)));
}
// The file is opened read-only, so writes are refused with zero bytes.
tsize_t writeProc(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemorySource*>(h);
    // SEEK_END counts from the size. No bound is checked here.
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    m->pos = base + off;
    return m->pos;
}
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<MemorySource*>(h)->size;
}
// Returning 0 offers no mapping, so libtiff reads everything through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

bool sniff(const uint8_t* p, size_t n) {
    // II is little-endian and MM big-endian; 42 marks classic TIFF and 43 BigTIFF.
    return n >= 4 && ((p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
                      (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43)));
}

[[noreturn]] void fail() {
    // libsupport's handlers keep libtiff's last message. Without one, the file is just called
    // damaged.
    const std::string& text = libsupport::tiffError();
    throw PLTextException(PL_ERRFORMAT,
                          "TIFF decoder: " + (text.empty() ? std::string("damaged file") : text));
}

int decode(const Bytes& file, int page, CVxBitmap& out) {
    libsupport::installTiffHandlers();
    // Clearing it keeps a message left by an earlier file out of this one's error.
    libsupport::tiffError().clear();
    MemorySource m{file.begin(), file.size()};
    // Mode "rm" opens for reading and stops libtiff from memory-mapping.
    libsupport::UniqueTiff tif(TIFFClientOpen("memory", "rm", &m, readProc, writeProc, seekProc,
                                              closeProc, sizeProc, mapProc, unmapProc));
    if (!tif) fail();
    TIFF* t = tif.get();
    int pages = 0;
    // Counts directories by walking the chain. The first is already loaded when the file opens, so
    // pages ends at least 1.
    do {
        if (++pages > 100000) break;  // a directory loop
    } while (TIFFReadDirectory(t));
    // A sub-image past the last is the last one.
    page = std::clamp(page, 0, pages - 1);
    // After the count, the current directory is the last one, so the chosen directory is read
    // again here.
    if (!TIFFSetDirectory(t, tdir_t(page)))
        throw PLTextException(PL_ERRFORMAT, "TIFF decoder: no such sub-image.");
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    checkImageSize(w, h);
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    // Resolutions outside 0 to a million become 0. The value is truncated, and its unit is not
    // looked at.
    Resolution res{LONG(xres > 0 && xres < 1e6 ? xres : 0),
                   LONG(yres > 0 && yres < 1e6 ? yres : 0)};
    // One sample per pixel, interleaved and in strips, is what TIFFReadScanline can hand over row
    // by row.
    const bool simple = spp == 1 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t);
    const bool bilevel =
        simple && bps == 1 &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    // 8-bit min-is-white is not in this set and takes the RGBA path.
    const bool eight =
        simple && bps == 8 &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_PALETTE);
    if (bilevel || eight) {
        out.Create(LONG(w), LONG(h), bilevel ? 1 : 8, nullptr, 0, res);
        if (bilevel) {
            const bool whiteFirst = photometric == PHOTOMETRIC_MINISWHITE;
            // Min-is-white makes index 0 white, so a set bit is black.
            out.colors()[0] = whiteFirst ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
            out.colors()[1] = whiteFirst ? RGBQUAD{0, 0, 0, 0} : RGBQUAD{255, 255, 255, 0};
        } else if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            // For 8 bits the map has 256 entries per channel.
            if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) fail();
            // Colour maps are 16-bit; some writers store 8-bit values in them.
            bool wide = false;
            // A single entry such as 0xFF00 makes the map wide, and that entry gives 255. If every
            // entry is 255 or less, a value of 200 stays 200.
            for (int i = 0; i < 256; ++i) wide = wide || r[i] > 255 || g[i] > 255 || b[i] > 255;
            for (int i = 0; i < 256; ++i)
                out.colors()[i] =
                    wide ? RGBQUAD{BYTE(b[i] >> 8), BYTE(g[i] >> 8), BYTE(r[i] >> 8), 0}
                         : RGBQUAD{BYTE(b[i]), BYTE(g[i]), BYTE(r[i]), 0};
            out.updateGrey();
        }
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        // Copying the shorter of the two keeps a scanline from overrunning the bitmap row.
        const size_t n = std::min(row.size(), out.rowBytes());
        for (uint32_t y = 0; y < h; ++y) {
            // Rows are read in order from 0, sample 0.
            if (TIFFReadScanline(t, row.data(), y, 0) < 0) fail();
            std::memcpy(out.line(LONG(y)), row.data(), n);
        }
        out.syncColorTable();
        return pages;
    }
    // RGBA straight into the bitmap: bottom-up rows of 32 bits are the DIB layout.
    out.CreateUncleared(LONG(w), LONG(h), 32, res);
    auto* raster = reinterpret_cast<uint32_t*>(out.pixels());
    // ORIENTATION_BOTLEFT puts the bottom image row first, matching the bottom-up layout.
    if (!TIFFReadRGBAImageOriented(t, w, h, raster, ORIENTATION_BOTLEFT, 0)) fail();
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
        uint32_t v = raster[i];  // R, G, B, A from the low byte up
        // Opaque red, 0xFF0000FF, becomes 0xFFFF0000. On a little-endian host its bytes are B 0, G
        // 0, R 255, A 255.
        raster[i] = (TIFFGetB(v)) | (TIFFGetG(v) << 8) | (TIFFGetR(v) << 16) | (TIFFGetA(v) << 24);
    }
    return pages;
}

}  // namespace

const Codec kTiff{"TIFF", sniff, decode};

}  // namespace vx::picture::codecs
