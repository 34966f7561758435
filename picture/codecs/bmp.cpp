// Windows BMP/DIB files, our own reader: core (12-byte) and info headers of
// 40 bytes or more; 1, 4 and 8 bits with colour table (4 bits widen to 8),
// 16 and 32 bits with bit fields, 24 bits; RLE4 and RLE8; bottom-up and
// top-down rows. Every offset and size is checked against the file.
#include <cstring>

#include "../decode.h"

namespace vx::picture::codecs {
namespace {

// Reads a little-endian 32-bit value; the caller must have checked that all four bytes lie inside
// the file.
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

[[noreturn]] void damaged(const char* what) {
    throw PLTextException(PL_ERRFORMAT, std::string("BMP decoder: ") + what);
}

// 26 bytes is the 14-byte file header plus the smallest (12-byte core) info header; only the "BM"
// signature is tested here, and decode checks everything else.
bool sniff(const uint8_t* p, size_t n) {
    return n >= 26 && p[0] == 'B' && p[1] == 'M';
}

// Bits of a mask: shift to its lowest set bit and its width.
void maskShape(uint32_t mask, int& shift, int& width) {
    // Only the lowest contiguous run of set bits counts: 0x03E0 gives shift 5 and width 5. A zero
    // mask leaves both at 0, so that channel decodes as 0.
    shift = 0;
    width = 0;
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++width;
    }
}

// Masks of 8 or more bits keep their top 8 bits; narrower values are scaled to 0…255 with
// rounding, so a 5-bit 31 gives 255 and 16 gives (4080+15)/31 = 132.
uint8_t scaleTo8(uint32_t v, int width) {
    if (width <= 0) return 0;
    if (width >= 8) return uint8_t(v >> (width - 8));
    return uint8_t((v * 255 + ((1u << width) - 1) / 2) / ((1u << width) - 1));
}

// Expands RLE8 or RLE4 data into 8-bit indices (rows bottom-up, as stored).
void decodeRle(const uint8_t* p, size_t n, bool four, LONG w, LONG h,
               std::vector<uint8_t>& pixels) {
    // Zero-filled first, so pixels skipped by a delta, an early end or a truncated stream stay at
    // index 0. put drops pixels outside w×h but still advances x.
    pixels.assign(size_t(w) * size_t(h), 0);
    LONG x = 0, y = 0;
    size_t i = 0;
    auto put = [&](uint8_t v) {
        if (x < w && y < h) pixels[size_t(y) * size_t(w) + size_t(x)] = v;
        ++x;
    };
    // Each command needs two bytes; a stream ending mid-command stops decoding and keeps what was
    // written.
    while (i + 1 < n && y < h) {
        uint8_t count = p[i], value = p[i + 1];
        i += 2;
        if (count) {
            // RLE4 runs alternate the high and low nibble of the value byte, high first.
            for (int k = 0; k < count; ++k)
                put(four ? uint8_t((k & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta
            if (i + 1 >= n) return;
            x += p[i];
            y += p[i + 1];
            i += 2;
        } else {  // absolute run of 'value' pixels, padded to a word
            // In RLE4 two pixels share a byte. The skip rounds up to an even count, so an RLE8 run
            // of 3 consumes 4 bytes.
            size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > n) return;
            for (int k = 0; k < value; ++k)
                put(four ? uint8_t((k & 1) ? p[i + k / 2] & 15 : p[i + k / 2] >> 4) : p[i + k]);
            i += (bytes + 1) & ~size_t(1);
        }
    }
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    const uint8_t* f = file.begin();
    const size_t n = file.size();
    // 14-byte file header plus the 12-byte core header.
    if (n < 14 + 12) damaged("file too short");
    const uint32_t offset = u32(f + 10);
    const uint8_t* ih = f + 14;
    const uint32_t headerSize = u32(ih);
    if (headerSize < 12 || 14 + size_t(headerSize) > n) damaged("bad header size");
    int64_t width, height;
    uint16_t bits;
    uint32_t compression = 0, used = 0;
    size_t entrySize = 4;
    // The core header has 16-bit sizes and 3-byte colour entries with no reserved byte.
    if (headerSize == 12) {
        width = u16(ih + 4);
        height = int16_t(u16(ih + 6));
        bits = u16(ih + 10);
        entrySize = 3;
    } else {
        if (headerSize < 40) damaged("bad header size");
        width = int32_t(u32(ih + 4));
        height = int32_t(u32(ih + 8));
        bits = u16(ih + 14);
        compression = u32(ih + 16);
        used = u32(ih + 32);
    }
    // A negative height marks top-down rows; the absolute value is used from here on.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    checkImageSize(width, height);
    const LONG w = LONG(width), h = LONG(height);
    uint32_t masks[3] = {0, 0, 0};
    // Masks sit at offset 40 in both cases: inside headers of 52 bytes or more, or as 12 bytes
    // following a 40-byte header.
    if (compression == BI_BITFIELDS) {
        if (headerSize >= 52) {
            for (int k = 0; k < 3; ++k) masks[k] = u32(ih + 40 + 4 * k);
        } else {
            if (14 + 40 + 12 > n) damaged("missing bit fields");
            for (int k = 0; k < 3; ++k) masks[k] = u32(ih + 40 + 4 * k);
        }
    } else if (bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    // RLE8 is accepted only with 8 bits and RLE4 only with 4.
    if (!(compression == BI_RGB || compression == BI_BITFIELDS ||
          (compression == BI_RLE8 && bits == 8) || (compression == BI_RLE4 && bits == 4)))
        damaged("unsupported compression");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        damaged("unsupported depth");
    if (offset > n) damaged("pixel offset past the end");
    // Colour table.
    RGBQUAD table[256] = {};
    // A smaller used count limits the table. An 8-bit file declaring 16 colours reads 16 entries,
    // and the rest stay black.
    const int tableSize = bits <= 8 ? (used && used < (1u << bits) ? int(used) : 1 << bits) : 0;
    const size_t tableAt =
        14 + size_t(headerSize) + (compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0);
    for (int i = 0; i < tableSize; ++i) {
        size_t at = tableAt + size_t(i) * entrySize;
        // An entry that would run past the file or into the pixel data ends the table early.
        if (at + 3 > n || at + 3 > offset) break;
        table[i] = RGBQUAD{f[at], f[at + 1], f[at + 2], 0};
    }
    // 4-bit indices widen to 8 bits; 16-bit pixels widen to 32.
    const int outBits = bits == 1 ? 1 : bits <= 8 ? 8 : bits == 24 ? 24 : 32;
    // Pixels per metre become dots per inch, rounded: 3780 gives (3780·254+5000)/10000 = 96.
    const LONG xppm = headerSize >= 40 ? LONG(u32(ih + 24)) : 0,
               yppm = headerSize >= 40 ? LONG(u32(ih + 28)) : 0;
    out.Create(w, h, outBits, nullptr, 0,
               Resolution{LONG(xppm > 0 ? (int64_t(xppm) * 254 + 5000) / 10000 : 0),
                          LONG(yppm > 0 ? (int64_t(yppm) * 254 + 5000) / 10000 : 0)});
    if (outBits <= 8) {
        std::memcpy(out.colors(), table, sizeof(RGBQUAD) * size_t(1 << outBits));
        out.updateGrey();
    }
    const uint8_t* data = f + offset;
    // offset was checked against n above, so this cannot underflow.
    const size_t available = n - offset;
    if (rle) {
        std::vector<uint8_t> pixels;
        decodeRle(data, available, compression == BI_RLE4, w, h, pixels);
        for (LONG y = 0; y < h; ++y)
            std::memcpy(out.line(topDown ? y : h - 1 - y), pixels.data() + size_t(y) * size_t(w),
                        size_t(w));
        out.syncColorTable();
        return 1;
    }
    // File rows are padded according to the source depth, not the output depth.
    const size_t stride = gdi::dibStride(w, bits);
    int shift[3], width3[3];
    for (int k = 0; k < 3; ++k) maskShape(masks[k], shift[k], width3[k]);
    for (LONG r = 0; r < h; ++r) {
        const size_t at = size_t(r) * stride;
        if (at + stride > available) break;  // a short file keeps the rows it has
        const uint8_t* s = data + at;
        uint8_t* d = out.line(topDown ? r : h - 1 - r);
        switch (bits) {
            case 1:
            case 8:
            // These depths have the same row layout as the output, so unpadded rows are copied
            // directly.
            case 24: std::memcpy(d, s, out.rowBytes()); break;
            case 4:
                for (LONG x = 0; x < w; ++x) d[x] = (x & 1) ? s[x / 2] & 15 : s[x / 2] >> 4;
                break;
            default:
                // 16- and 32-bit pixels become blue, green, red, zero; the first mask feeds red,
                // the third feeds blue.
                for (LONG x = 0; x < w; ++x, d += 4) {
                    uint32_t v = bits == 16 ? u16(s + size_t(x) * 2) : u32(s + size_t(x) * 4);
                    d[2] = scaleTo8((v & masks[0]) >> shift[0], width3[0]);
                    d[1] = scaleTo8((v & masks[1]) >> shift[1], width3[1]);
                    d[0] = scaleTo8((v & masks[2]) >> shift[2], width3[2]);
                    d[3] = 0;
                }
        }
    }
    out.syncColorTable();
    return 1;
}

}  // namespace

// Registered under "BMP" with its sniff and decode functions.
const Codec kBmp{"BMP", sniff, decode};

}  // namespace vx::picture::codecs
