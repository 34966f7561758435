// Amiga IFF pictures: ILBM (interleaved bit planes: 1 to 8 planes indexed, with
// extra-half-brite and HAM6/HAM8, or 24 planes true colour; raw or ByteRun1;
// an optional mask plane is skipped) and PBM (chunky 8-bit). Indexed pictures give
// 8-bit bitmaps, HAM and true colour 24-bit ones.
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

// Packs four characters big-endian, so fourcc("BODY") equals r.be32() read over the bytes "BODY"
// in the file.
constexpr uint32_t fourcc(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}

// The form type sits at offset 8, after "FORM" and its 4-byte length.
bool sniff(const uint8_t* p, size_t n) {
    return n >= 12 && std::memcmp(p, "FORM", 4) == 0 &&
           (std::memcmp(p + 8, "ILBM", 4) == 0 || std::memcmp(p + 8, "PBM ", 4) == 0);
}

// ByteRun1 into exactly 'size' bytes.
void byteRun1(Reader& r, size_t end, uint8_t* out, size_t size) {
    size_t n = 0;
    // Stops when the row is full or the chunk ends, whichever comes first.
    while (n < size && r.pos() < end) {
        // A head of 0..127 copies head+1 literal bytes; -1..-127 repeats the next byte 1-head
        // times (-3 gives 4 copies); -128 does nothing.
        int8_t head = int8_t(r.u8());
        if (head >= 0) {
            for (size_t count = size_t(head) + 1; count && n < size && r.pos() < end; --count)
                out[n++] = r.u8();
        } else if (head != -128) {
            // A repeat whose byte lies past the chunk end repeats 0.
            uint8_t v = r.pos() < end ? r.u8() : 0;
            for (size_t count = size_t(1 - head); count && n < size; --count) out[n++] = v;
        }
    }
    // Zero-fills whatever the body did not supply, so the row always holds exactly 'size' bytes.
    std::memset(out + n, 0, size - n);
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "IFF");
    // Skips "FORM" and its length; the next be32 is the form type.
    r.skip(8);
    const bool chunky = r.be32() == fourcc("PBM ");
    uint32_t w = 0, h = 0, planes = 0, masking = 0, compression = 0, viewMode = 0;
    bool haveHeader = false;
    std::vector<RGBQUAD> cmap;
    size_t bodyStart = 0, bodyEnd = 0;
    while (r.left() >= 8) {
        const uint32_t id = r.be32(), length = r.be32();
        const size_t start = r.pos();
        // A chunk longer than the rest of the file fails before any of it is read.
        if (length > r.left()) r.fail("chunk past the end");
        // Only the first fields are used: width, height, four skipped bytes, then plane count,
        // masking and compression.
        if (id == fourcc("BMHD") && length >= 20) {
            w = r.be16();
            h = r.be16();
            r.skip(4);
            planes = r.u8();
            masking = r.u8();
            compression = r.u8();
            haveHeader = true;
        } else if (id == fourcc("CMAP")) {
            // Each file triple is red, green, blue and is stored blue first; a trailing partial
            // triple and entries past 256 are ignored.
            for (uint32_t i = 0; i + 3 <= length && cmap.size() < 256; i += 3) {
                const uint8_t* c = r.bytes(3);
                cmap.push_back(RGBQUAD{c[2], c[1], c[0], 0});
            }
        } else if (id == fourcc("CAMG") && length >= 4) {
            viewMode = r.be32();
        } else if (id == fourcc("BODY")) {
            bodyStart = start;
            bodyEnd = start + length;
        }
        // Example: a 7-byte chunk is followed by the next header 8 bytes after its start.
        r.seek(start + length + (length & 1));  // chunks are padded to even sizes
        // Reading stops at BODY, so BMHD, CMAP and CAMG only count when they come before it.
        if (bodyStart) break;
    }
    if (!haveHeader || !bodyStart) r.fail("no BMHD or BODY chunk");
    checkImageSize(w, h);
    if (compression > 1) r.fail("unsupported compression");
    const bool ham = (viewMode & 0x800) && (planes == 6 || planes == 8);
    const bool ehb = (viewMode & 0x80) && planes == 6;
    if (!chunky && !(planes >= 1 && planes <= 8) && planes != 24) r.fail("unsupported plane count");
    // Plane rows are whole 16-bit words: a width of 100 gives 7 words, 14 bytes.
    const size_t planeRow = ((size_t(w) + 15) / 16) * 2;
    const size_t rowSize =
        chunky ? (size_t(w) + 1) / 2 * 2 : planeRow * (planes + (masking == 1 ? 1 : 0));
    if (rowSize * h > (size_t(1) << 30)) r.fail("image too large");
    // ByteRun1 grows at most 64-fold: a body smaller than that cannot fill the picture.
    if ((compression == 1 ? uint64_t(bodyEnd - bodyStart) * 64 + 2 * uint64_t(h)
                          : uint64_t(bodyEnd - bodyStart) + rowSize) < uint64_t(rowSize) * h)
        r.fail("picture data too short");
    // The palette: the colour map, extra-half-brite halves, a grey ramp when there is none.
    RGBQUAD palette[256] = {};
    for (size_t i = 0; i < cmap.size(); ++i) palette[i] = cmap[i];
    if (cmap.empty())
        for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    if (ehb)
        for (int i = 0; i < 32; ++i)
            palette[32 + i] =
                RGBQUAD{uint8_t(palette[i].rgbBlue / 2), uint8_t(palette[i].rgbGreen / 2),
                        uint8_t(palette[i].rgbRed / 2), 0};
    // HAM yields 24-bit pixels even though its source is 6 or 8 planes.
    const bool trueColour = planes == 24 || ham;
    out.Create(LONG(w), LONG(h), trueColour ? 24 : 8);
    if (!trueColour) {
        std::memcpy(out.colors(), palette, sizeof palette);
        out.updateGrey();
    }
    std::vector<uint8_t> row(rowSize);
    r.seek(bodyStart);
    for (uint32_t y = 0; y < h; ++y) {
        if (compression == 1) {
            byteRun1(r, bodyEnd, row.data(), rowSize);
        } else {
            // The inner min keeps the subtraction from wrapping when the reader is already past
            // the body end.
            const size_t n = std::min(rowSize, bodyEnd - std::min(bodyEnd, r.pos()));
            std::memcpy(row.data(), r.bytes(n), n);
            std::memset(row.data() + n, 0, rowSize - n);
        }
        uint8_t* d = out.line(LONG(y));
        if (chunky) {
            std::memcpy(d, row.data(), w);
            continue;
        }
        uint8_t hold[3] = {0, 0, 0};  // HAM keeps the previous pixel's colour: b, g, r
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = 0;
            // Bit x of plane p becomes bit p of v: with planes 0 and 2 set, v is 5.
            for (uint32_t p = 0; p < planes; ++p)
                if (row[p * planeRow + x / 8] & (0x80 >> (x & 7))) v |= 1u << p;
            // For 24 planes, bits 0-7 are red, 8-15 green and 16-23 blue.
            if (planes == 24) {
                d[x * 3 + 2] = uint8_t(v);
                d[x * 3 + 1] = uint8_t(v >> 8);
                d[x * 3] = uint8_t(v >> 16);
            } else if (ham) {
                // The top two bits select the operation and the rest are the value: 4 value bits
                // with 6 planes, 6 with 8 planes.
                const uint32_t bits = planes - 2, control = v >> bits,
                               value = v & ((1u << bits) - 1);
                // Scales the value to 8 bits: 4-bit 15 * 17 = 255, and 6-bit 63 gives 252 | 3 =
                // 255.
                const uint8_t level = uint8_t(bits == 4 ? value * 17 : (value << 2) | (value >> 4));
                // Control 0 loads a palette colour; any other control replaces one channel and
                // keeps the other two from the previous pixel, which starts each row as black.
                if (control == 0) {
                    hold[0] = palette[value].rgbBlue;
                    hold[1] = palette[value].rgbGreen;
                    hold[2] = palette[value].rgbRed;
                } else {
                    hold[control == 1   ? 0
                         : control == 2 ? 2
                                        : 1] = level;  // 1 blue, 2 red, 3 green
                }
                std::memcpy(d + x * 3, hold, 3);
            } else {
                d[x] = uint8_t(v);
            }
        }
    }
    out.syncColorTable();
    // IFF gives one picture, so the page argument is ignored.
    return 1;
}

}  // namespace

const Codec kIff{"IFF", sniff, decode};

}  // namespace vx::picture::codecs
