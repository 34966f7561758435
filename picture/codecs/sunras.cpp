// Sun raster files: 1-, 8-, 24- and 32-bit images, raw or byte-encoded (RLE),
// with an optional RGB colour map.
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

constexpr uint32_t kMagic = 0x59A66A95;
constexpr uint32_t kTypeRle = 2, kTypeRgb = 3;

bool sniff(const uint8_t* p, size_t n) {
    return n >= 32 && ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                       p[3]) == kMagic;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "Sun raster");
    r.skip(4);
    const uint32_t w = r.be32(), h = r.be32(), depth = r.be32();
    r.be32();  // length of the image data, often 0
    const uint32_t type = r.be32(), mapType = r.be32(), mapLength = r.be32();
    checkImageSize(w, h);
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) r.fail("unsupported depth");
    RGBQUAD palette[256] = {};
    bool havePalette = false;
    if (mapType == 1 && mapLength >= 3) {
        const uint32_t n = mapLength / 3;
        const uint8_t* map = r.bytes(mapLength);
        for (uint32_t i = 0; i < n && i < 256; ++i)
            palette[i] = RGBQUAD{map[2 * n + i], map[n + i], map[i], 0};
        havePalette = true;
    } else {
        r.skip(mapLength);
    }
    // Rows are padded to 16 bits; RLE data is expanded first.
    const size_t rowBytes = ((size_t(w) * depth + 15) / 16) * 2;
    std::vector<uint8_t> data;
    if (type == kTypeRle) {
        data.reserve(rowBytes * h);
        while (data.size() < rowBytes * h && !r.atEnd()) {
            uint8_t b = r.u8();
            if (b != 0x80) {
                data.push_back(b);
                continue;
            }
            uint8_t count = r.u8();
            if (count == 0) {
                data.push_back(0x80);
                continue;
            }
            uint8_t value = r.u8();
            data.insert(data.end(), size_t(count) + 1, value);
        }
        if (data.empty()) r.fail("no image data");  // only the header: nothing to show
        data.resize(rowBytes * h, 0);
    } else {
        const size_t n = std::min(rowBytes * h, r.left());
        if (n == 0) r.fail("no image data");  // only the header: nothing to show
        const uint8_t* p = r.bytes(n);
        data.assign(p, p + n);
        data.resize(rowBytes * h, 0);  // a short file keeps the rows it has
    }
    const int outBits = depth == 1 ? 1 : depth == 8 ? 8 : int(depth);
    out.Create(LONG(w), LONG(h), outBits);
    if (depth == 1) {
        out.colors()[0] = RGBQUAD{255, 255, 255, 0};  // 1 is black
        out.colors()[1] = RGBQUAD{0, 0, 0, 0};
    } else if (depth == 8) {
        if (havePalette) std::memcpy(out.colors(), palette, sizeof palette);
        out.updateGrey();
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = data.data() + y * rowBytes;
        uint8_t* d = out.line(LONG(y));
        if (depth <= 8) {
            std::memcpy(d, s, out.rowBytes());
            continue;
        }
        const size_t step = depth / 8;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + x * step + (depth == 32 ? 1 : 0);  // 32 bits: a pad byte first
            // Standard files hold BGR, type 3 files RGB.
            if (type == kTypeRgb) {
                d[x * step] = p[2];
                d[x * step + 1] = p[1];
                d[x * step + 2] = p[0];
            } else {
                d[x * step] = p[0];
                d[x * step + 1] = p[1];
                d[x * step + 2] = p[2];
            }
            if (step == 4) d[x * 4 + 3] = 0;
        }
    }
    out.syncColorTable();
    return 1;
}

}  // namespace

const Codec kSunRaster{"Sun raster", sniff, decode};

}  // namespace vx::picture::codecs
