// ZSoft PCX: RLE scan lines of one or more planes. 1 bit in 1 plane gives 1-bit
// bitmaps; 1 bit in 2 to 4 planes and 2, 4 or 8 bits in 1 plane give 8-bit
// indexed bitmaps (16-colour header palette, or the 256-colour palette at the
// end); 8 bits in 3 or 4 planes give 24-bit bitmaps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

bool sniff(const uint8_t* p, size_t n) {
    return n >= 128 && p[0] == 0x0A && p[1] <= 5 && p[2] == 1 &&
           (p[3] == 1 || p[3] == 2 || p[3] == 4 || p[3] == 8) && p[65] >= 1 && p[65] <= 4;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "PCX");
    r.skip(3);
    const int bpp = r.u8();
    const int xmin = r.le16(), ymin = r.le16(), xmax = r.le16(), ymax = r.le16();
    const int hdpi = r.le16(), vdpi = r.le16();
    const uint8_t* egaPalette = r.bytes(48);
    r.skip(1);
    const int planes = r.u8();
    const size_t bytesPerLine = r.le16();
    if (xmax < xmin || ymax < ymin) r.fail("bad size");
    const int64_t w = int64_t(xmax) - xmin + 1, h = int64_t(ymax) - ymin + 1;
    checkImageSize(w, h);
    if (bytesPerLine * 8 < size_t(w) * size_t(bpp)) r.fail("bad line length");
    const bool truecolour = bpp == 8 && planes >= 3;
    const bool mono = bpp == 1 && planes == 1;
    if (!truecolour && !mono && !(bpp == 1 && planes <= 4) && !(planes == 1))
        r.fail("unsupported layout");
    out.Create(LONG(w), LONG(h),
               truecolour ? 24
               : mono     ? 1
                          : 8,
               nullptr, 0, Resolution{hdpi, vdpi});
    // The colour table: 256 entries after the data for 8-bit images, else the header's 16.
    RGBQUAD table[256] = {};
    if (bpp == 8 && planes == 1 && file.size() >= 769 && file.begin()[file.size() - 769] == 0x0C) {
        const uint8_t* p = file.begin() + file.size() - 768;
        for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{p[i * 3 + 2], p[i * 3 + 1], p[i * 3], 0};
    } else if (bpp == 8 && planes == 1) {
        for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    } else if (mono) {
        table[0] = RGBQUAD{0, 0, 0, 0};
        table[1] = RGBQUAD{255, 255, 255, 0};
    } else {
        for (int i = 0; i < 16; ++i)
            table[i] = RGBQUAD{egaPalette[i * 3 + 2], egaPalette[i * 3 + 1], egaPalette[i * 3], 0};
    }
    if (!truecolour) {
        std::memcpy(out.colors(), table, sizeof(RGBQUAD) * size_t(out.colorCount()));
        out.updateGrey();
    }
    r.seek(128);
    std::vector<uint8_t> line(bytesPerLine * size_t(planes));
    for (int64_t y = 0; y < h && !r.atEnd(); ++y) {  // a short file keeps the rows it has
        // One scan line of all planes; runs may cross plane boundaries.
        size_t filled = 0;
        std::fill(line.begin(), line.end(), 0);
        while (filled < line.size() && !r.atEnd()) {
            uint8_t b = r.u8();
            size_t count = 1;
            if ((b & 0xC0) == 0xC0) {
                count = b & 0x3F;
                b = r.atEnd() ? 0 : r.u8();
            }
            for (; count && filled < line.size(); --count) line[filled++] = b;
        }
        uint8_t* d = out.line(LONG(y));
        if (truecolour) {
            for (int64_t x = 0; x < w; ++x) {
                d[x * 3 + 2] = line[size_t(x)];
                d[x * 3 + 1] = line[bytesPerLine + size_t(x)];
                d[x * 3] = line[2 * bytesPerLine + size_t(x)];
            }
        } else if (mono) {
            std::memcpy(d, line.data(), out.rowBytes());
        } else {
            for (int64_t x = 0; x < w; ++x) {
                int index = 0;
                for (int plane = 0; plane < planes; ++plane) {
                    const uint8_t* p = line.data() + size_t(plane) * bytesPerLine;
                    size_t bit = size_t(x) * size_t(bpp);
                    int v = (p[bit / 8] >> (8 - bpp - int(bit % 8))) & ((1 << bpp) - 1);
                    index |= v << (plane * bpp);
                }
                d[x] = uint8_t(index);
            }
        }
    }
    out.syncColorTable();
    return 1;
}

}  // namespace

const Codec kPcx{"PCX", sniff, decode};

}  // namespace vx::picture::codecs
