// SGI image files: 1, 3 or 4 channels of 8 or 16 bits, verbatim or RLE, rows
// stored bottom to top. 1 channel gives 8-bit grey, 3 channels 24-bit and 4
// channels 32-bit bitmaps; 16-bit samples keep their high byte.
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

bool sniff(const uint8_t* p, size_t n) {
    return n >= 512 && p[0] == 0x01 && p[1] == 0xDA;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "SGI");
    r.skip(2);
    const int storage = r.u8(), bpc = r.u8();
    const int dimension = r.be16();
    const uint32_t w = r.be16(), h = dimension >= 2 ? r.be16() : (r.be16(), 1);
    uint32_t channels = dimension >= 3 ? r.be16() : 1;
    if (dimension < 3) r.be16();
    if ((bpc != 1 && bpc != 2) || storage > 1 || channels == 0) r.fail("unsupported layout");
    checkImageSize(w, h);
    const uint32_t used = std::min<uint32_t>(channels, 4);
    const bool grey = used <= 2;  // grey, or grey with alpha: the grey channel alone
    out.Create(LONG(w), LONG(h), grey ? 8 : used == 3 ? 24 : 32);
    const size_t step = out.bytesPerPixel();
    std::vector<uint8_t> row(w);
    // Channel order on file is R, G, B, A; in the bitmap B, G, R, A.
    auto place = [&](uint32_t channel, uint32_t y) {
        uint8_t* d = out.line(LONG(h - 1 - y));
        const size_t at = grey ? 0 : channel < 3 ? 2 - channel : 3;
        for (uint32_t x = 0; x < w; ++x) d[x * step + at] = row[x];
    };
    if (storage == 0) {
        r.seek(512);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* s = r.bytes(size_t(w) * bpc);
                for (uint32_t x = 0; x < w; ++x) row[x] = s[x * bpc];  // high byte first
                if (c < used && (!grey || c == 0)) place(c, y);
            }
    } else {
        r.seek(512);
        const size_t tables = size_t(h) * channels;
        if (tables * 8 > r.left()) r.fail("row tables past the end");
        std::vector<uint32_t> starts(tables);
        for (auto& s : starts) s = r.be32();
        for (uint32_t c = 0; c < channels && c < 4; ++c) {
            if (grey && c > 0) break;
            for (uint32_t y = 0; y < h; ++y) {
                r.seek(starts[size_t(c) * h + y]);
                uint32_t x = 0;
                while (x < w) {  // a row ends at a zero count or when it is full
                    uint32_t head = bpc == 2 ? r.be16() : r.u8();
                    uint32_t count = head & 0x7F;
                    if (!count) break;
                    if (head & 0x80) {
                        for (; count; --count) {
                            uint32_t v = bpc == 2 ? r.be16() >> 8 : r.u8();
                            if (x < w) row[x++] = uint8_t(v);
                        }
                    } else {
                        uint32_t v = bpc == 2 ? r.be16() >> 8 : r.u8();
                        for (; count; --count)
                            if (x < w) row[x++] = uint8_t(v);
                    }
                }
                for (; x < w; ++x) row[x] = 0;
                place(c, y);
            }
        }
    }
    return 1;
}

}  // namespace

const Codec kSgi{"SGI", sniff, decode};

}  // namespace vx::picture::codecs
