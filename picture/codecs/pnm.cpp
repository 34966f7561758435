// Portable anymap: PBM (P1, P4) as 1-bit, PGM (P2, P5) as 8-bit grey, PPM (P3, P6)
// as 24-bit bitmaps; samples above 8 bits (maximum value over 255) are scaled.
#include <cctype>
#include <cstring>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

// Needs "P", a digit from 1 to 6, then white space.
bool sniff(const uint8_t* p, size_t n) {
    return n >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6' && std::isspace(p[2]);
}

// The next decimal number of the header, skipping white space and comments.
uint32_t headerNumber(Reader& r) {
    // A '#' starts a comment that runs to the end of its line.
    for (;;) {
        uint8_t c = r.u8();
        if (c == '#') {
            while (r.u8() != '\n') {
            }
        } else if (!std::isspace(c)) {
            if (!std::isdigit(c)) r.fail("bad header");
            uint64_t v = c - '0';
            while (!r.atEnd()) {
                size_t at = r.pos();
                uint8_t d = r.u8();
                if (!std::isdigit(d)) {
                    // The first non-digit is put back so the caller can read it, as the binary
                    // formats need.
                    r.seek(at);
                    break;
                }
                v = v * 10 + (d - '0');
                // Numbers above 2^31 - 1 are refused while they are being read.
                if (v > 0x7FFFFFFF) r.fail("number too large");
            }
            return uint32_t(v);
        }
    }
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "PNM");
    r.skip(1);
    const int kind = r.u8() - '0';
    const uint32_t w = headerNumber(r), h = headerNumber(r);
    // PBM has no maximum value in its header; 1 is used.
    const uint32_t maxval = (kind == 1 || kind == 4) ? 1 : headerNumber(r);
    if (maxval == 0 || maxval > 65535) r.fail("bad maximum value");
    checkImageSize(w, h);
    const bool ascii = kind <= 3;
    // Header parsing stopped just before this white space, so the data starts right after it.
    if (!ascii) r.u8();  // the single white space before binary data
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    const bool bits = kind == 1 || kind == 4;
    out.Create(LONG(w), LONG(h), bits ? 1 : channels == 1 ? 8 : 24);
    if (bits) {
        out.colors()[0] = RGBQUAD{255, 255, 255, 0};  // 0 is white in PBM
        out.colors()[1] = RGBQUAD{0, 0, 0, 0};
    }
    const bool wide = maxval > 255;
    auto sample = [&]() -> uint8_t {
        uint32_t v;
        if (ascii)
            v = headerNumber(r);
        else
            v = wide ? r.be16() : r.u8();
        if (v > maxval) v = maxval;
        // Rounds v * 255 / maxval: with maxval 1023, v = 512 gives (130560 + 511) / 1023 = 128;
        // maxval 255 passes v through.
        return uint8_t(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
    };
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* d = out.line(LONG(y));
        // P4 rows are already packed, most significant bit first, in (w + 7) / 8 bytes.
        if (kind == 4) {
            std::memcpy(d, r.bytes((w + 7) / 8), (w + 7) / 8);
        } else if (kind == 1) {
            // The row is cleared first, and each nonzero number then sets its pixel's bit, which
            // is black.
            std::memset(d, 0, out.rowBytes());
            for (uint32_t x = 0; x < w; ++x)
                if (headerNumber(r)) d[x / 8] |= uint8_t(0x80 >> (x & 7));
        } else if (channels == 1) {
            for (uint32_t x = 0; x < w; ++x) d[x] = sample();
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t red = sample(), green = sample(), blue = sample();
                // Bytes are stored blue first, as the 24-bit bitmap expects.
                d[x * 3] = blue;
                d[x * 3 + 1] = green;
                d[x * 3 + 2] = red;
            }
        }
    }
    out.syncColorTable();
    // PNM gives one picture, so the page argument is ignored.
    return 1;
}

}  // namespace

const Codec kPnm{"PNM", sniff, decode};

}  // namespace vx::picture::codecs
