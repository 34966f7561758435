// Truevision Targa: colour-mapped, true-colour and grey images, raw or RLE,
// either origin. 8-bit images give 8-bit bitmaps, 24-bit images 24-bit ones,
// 15-, 16- and 32-bit images 32-bit ones.
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

// Targa has no signature: the header must make sense.
bool sniff(const uint8_t* p, size_t n) {
    // The fixed header is 18 bytes.
    if (n < 18) return false;
    const int cmapType = p[1], type = p[2], depth = p[16];
    const int width = p[12] | (p[13] << 8), height = p[14] | (p[15] << 8);
    // Types 1, 2 and 3 are raw colour-mapped, true-colour and grey; 9, 10 and 11 are their RLE
    // forms.
    const bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11;
    const bool colour = type == 2 || type == 10;
    if (!(mapped || grey || colour) || cmapType > 1 || width == 0 || height == 0) return false;
    // A colour-mapped image needs a map and 8-bit indices.
    if (mapped) return cmapType == 1 && depth == 8;
    if (grey) return depth == 8;
    return depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "Targa");
    const uint8_t idLength = r.u8(), cmapType = r.u8(), type = r.u8();
    const uint16_t cmapStart = r.le16(), cmapLength = r.le16();
    const uint8_t cmapDepth = r.u8();
    // The x and y origin fields are not used.
    r.skip(4);  // origin
    const uint16_t w = r.le16(), h = r.le16();
    const uint8_t depth = r.u8(), descriptor = r.u8();
    checkImageSize(w, h);
    r.skip(idLength);
    RGBQUAD palette[256] = {};
    if (cmapType == 1) {
        // Map entries of 24 or 32 bits are taken as blue, green, red in their first three bytes.
        // 15- and 16-bit entries are read as 5-5-5, so 0x7C00 gives red 248. 8-bit entries are
        // read but left zero.
        const size_t entryBytes = (cmapDepth + 7) / 8;
        for (uint32_t i = 0; i < cmapLength; ++i) {
            const uint8_t* e = r.bytes(entryBytes);
            uint32_t index = cmapStart + i;
            // Entries past 255 are still read, so the pixel data starts in the right place.
            if (index >= 256) continue;
            if (entryBytes >= 3)
                palette[index] = RGBQUAD{e[0], e[1], e[2], 0};
            else if (entryBytes == 2) {
                unsigned v = e[0] | (e[1] << 8);
                palette[index] = RGBQUAD{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3),
                                         uint8_t(((v >> 10) & 31) << 3), 0};
            }
        }
    }
    const size_t pixelBytes = (depth + 7) / 8;
    const bool rle = type >= 9;
    const bool grey = type == 3 || type == 11;
    // 15- and 16-bit pixels carry 5-5-5 colour and widen to 32 bits.
    const int outBits = depth == 8 ? 8 : depth == 24 ? 24 : 32;
    out.Create(w, h, outBits);
    if (outBits == 8) {
        // Grey images get an identity ramp; colour-mapped ones use the map read above.
        if (grey)
            for (int i = 0; i < 256; ++i)
                palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::memcpy(out.colors(), palette, sizeof palette);
        out.updateGrey();
    }
    // Pixels in stored order; the bitmap row follows from the origin bit.
    std::vector<uint8_t> row(size_t(w) * pixelBytes);
    // Both counts outlast the row, so an RLE packet may run on into the next row.
    size_t runLeft = 0, literalLeft = 0;
    // Points into the file's bytes and is repeated for the whole run.
    const uint8_t* runPixel = nullptr;
    // Descriptor bit 5 puts the first stored row at the top; bit 4 puts the first pixel at the
    // right.
    const bool topOrigin = descriptor & 0x20, rightOrigin = descriptor & 0x10;
    for (uint32_t y = 0; y < h; ++y) {
        if (!rle) {
            std::memcpy(row.data(), r.bytes(row.size()), row.size());
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                if (!runLeft && !literalLeft) {
                    uint8_t head = r.u8();
                    // A head with the top bit set repeats one pixel (head & 0x7F) + 1 times, so
                    // 0x83 gives four. Otherwise head + 1 literal pixels follow.
                    if (head & 0x80) {
                        runLeft = (head & 0x7F) + 1;
                        runPixel = r.bytes(pixelBytes);
                    } else {
                        literalLeft = head + 1;
                    }
                }
                if (runLeft) {
                    std::memcpy(&row[x * pixelBytes], runPixel, pixelBytes);
                    --runLeft;
                } else {
                    std::memcpy(&row[x * pixelBytes], r.bytes(pixelBytes), pixelBytes);
                    --literalLeft;
                }
            }
        }
        uint8_t* d = out.line(LONG(topOrigin ? y : h - 1 - y));
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = &row[(rightOrigin ? w - 1 - x : x) * pixelBytes];
            switch (depth) {
                case 8: d[x] = s[0]; break;
                // Targa stores 24- and 32-bit pixels as B, G, R (and A), which is already the
                // bitmap's order.
                case 24: std::memcpy(d + x * 3, s, 3); break;
                case 32: std::memcpy(d + x * 4, s, 4); break;
                default: {
                    // Bit 15 is dropped and alpha is set to 0. For example, 0x03E0 gives green
                    // 248.
                    unsigned v = s[0] | (s[1] << 8);
                    d[x * 4] = uint8_t((v & 31) << 3);
                    d[x * 4 + 1] = uint8_t(((v >> 5) & 31) << 3);
                    d[x * 4 + 2] = uint8_t(((v >> 10) & 31) << 3);
                    d[x * 4 + 3] = 0;
                }
            }
        }
    }
    out.syncColorTable();
    return 1;
}

}  // namespace

const Codec kTga{"Targa", sniff, decode};

}  // namespace vx::picture::codecs
