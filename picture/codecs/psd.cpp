// Adobe Photoshop files: the composite image. Bitmap mode gives 1-bit, grey and
// duotone 8-bit grey, indexed 8-bit indexed, RGB 24-bit and CMYK (converted to
// RGB) 24-bit bitmaps; 16-bit channels keep their high byte; raw or PackBits data.
#include <cstring>
#include <vector>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

// Photoshop colour-mode numbers from the header. decode gives bitmap, RGB and CMYK their own
// branches. Every other mode, and RGB or CMYK with too few channels, is read as one 8-bit channel.
enum Mode {
    kBitmap = 0,
    kGrey = 1,
    kIndexed = 2,
    kRgb = 3,
    kCmyk = 4,
    kMultichannel = 7,
    kDuotone = 8
};

// 26 bytes is the fixed header. Version 1 is a PSD and version 2 a large-document PSB.
bool sniff(const uint8_t* p, size_t n) {
    return n >= 26 && std::memcmp(p, "8BPS", 4) == 0 && p[4] == 0 && (p[5] == 1 || p[5] == 2);
}

// PackBits into exactly 'size' bytes (a short run is padded with zeros).
void unpackBits(Reader& r, size_t packed, uint8_t* out, size_t size) {
    // The packed length is clamped to the file. The final seek to that end puts the next row at
    // its counted start, even when this row filled early or its data stopped short.
    const size_t end = std::min(r.pos() + packed, r.size());
    size_t n = 0;
    while (n < size && r.pos() < end) {
        int8_t head = int8_t(r.u8());
        if (head >= 0) {
            size_t count = size_t(head) + 1;
            for (; count && n < size && r.pos() < end; --count) out[n++] = r.u8();
        } else if (head != -128) {
            size_t count = size_t(1 - head);
            // A run head at the very end of its packed data repeats zero.
            uint8_t v = r.pos() < end ? r.u8() : 0;
            for (; count && n < size; --count) out[n++] = v;
        }
    }
    std::memset(out + n, 0, size - n);
    r.seek(end);
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    Reader r(file, "Photoshop");
    r.skip(4);
    // Version 2 widens the layer section length to 8 bytes and each row count to 4.
    const bool large = r.be16() == 2;  // PSB
    r.skip(6);
    // The header stores height before width.
    const uint32_t channels = r.be16(), h = r.be32(), w = r.be32();
    const uint32_t depth = r.be16(), mode = r.be16();
    checkImageSize(w, h);
    if (channels == 0 || (depth != 1 && depth != 8 && depth != 16)) r.fail("unsupported depth");
    const uint32_t colourLength = r.be32();
    const uint8_t* colourData = r.bytes(colourLength);
    // Reader::skip fails if a section length runs past the end of the file.
    r.skip(r.be32());  // image resources
    if (large) {
        // The 64-bit length is checked against the bytes left before it is narrowed to size_t.
        uint64_t skip = (uint64_t(r.be32()) << 32) | r.be32();
        if (skip > r.left()) r.fail("layer section past the end");
        r.skip(size_t(skip));
    } else {
        r.skip(r.be32());  // layers and masks
    }
    const int compression = r.be16();
    if (compression > 1) r.fail("unsupported compression");
    // Bytes per row of one channel, rounded up: 10 pixels take 20 bytes at 16 bits and 2 bytes at
    // 1 bit.
    const size_t rowBytes = (size_t(w) * depth + 7) / 8;
    // Only RGB and CMYK read more than the first channel. Channels beyond three or four, such as
    // alpha, are never read.
    const uint32_t planes = mode == kRgb    ? std::min<uint32_t>(channels, 3)
                            : mode == kCmyk ? std::min<uint32_t>(channels, 4)
                                            : 1;
    if (rowBytes * h * planes > (size_t(1) << 30)) r.fail("image too large");
    if (compression == 0 && rowBytes * h * planes > r.left()) r.fail("image data past the end");
    // Channel planes of the composite, each h rows.
    std::vector<std::vector<uint8_t>> plane(planes, std::vector<uint8_t>(rowBytes * h));
    if (compression == 0) {
        for (uint32_t c = 0; c < planes; ++c)
            std::memcpy(plane[c].data(), r.bytes(rowBytes * h), rowBytes * h);
    } else {
        // The count table lists the rows of every channel, not only the planes decoded, so it is
        // read whole to reach the data behind it. Entry c * h + y belongs to row y of channel c.
        const size_t counts = size_t(channels) * h;
        if (counts * (large ? 4 : 2) > r.left()) r.fail("row counts past the end");
        std::vector<uint32_t> lengths(counts);
        for (auto& l : lengths) l = large ? r.be32() : r.be16();
        // PackBits grows at most 64-fold: a row shorter than that cannot fill its pixels.
        for (size_t i = 0; i < size_t(planes) * h; ++i)
            if (uint64_t(lengths[i]) * 64 + 2 < rowBytes) r.fail("row data too short");
        // Rows follow one another in the file in channel order, so decoding in this order lets
        // each unpackBits start where the previous row's count ended.
        for (uint32_t c = 0; c < planes; ++c)
            for (uint32_t y = 0; y < h; ++y)
                unpackBits(r, lengths[size_t(c) * h + y], plane[c].data() + y * rowBytes, rowBytes);
    }
    // Samples are big-endian, so at 16 bits the byte at 2x is the high byte.
    auto sample = [&](uint32_t c, uint32_t y, uint32_t x) -> uint8_t {
        const uint8_t* p = plane[c].data() + y * rowBytes;
        return depth == 16 ? p[x * 2] : p[x];
    };
    if (mode == kBitmap) {
        if (depth != 1) r.fail("bitmap mode needs 1 bit");
        out.Create(LONG(w), LONG(h), 1);
        out.colors()[0] = RGBQUAD{255, 255, 255, 0};  // 1 is black
        out.colors()[1] = RGBQUAD{0, 0, 0, 0};
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(out.line(LONG(y)), plane[0].data() + y * rowBytes, rowBytes);
    } else if (depth == 1) {
        r.fail("1 bit only in bitmap mode");
    } else if (mode == kRgb && planes == 3) {
        out.Create(LONG(w), LONG(h), 24);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* d = out.line(LONG(y));
            for (uint32_t x = 0; x < w; ++x) {
                d[x * 3] = sample(2, y, x);
                d[x * 3 + 1] = sample(1, y, x);
                d[x * 3 + 2] = sample(0, y, x);
            }
        }
    } else if (mode == kCmyk && planes == 4) {
        // Photoshop stores CMYK inverted (255 = no ink): RGB = C·K / 255 per channel.
        out.Create(LONG(w), LONG(h), 24);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* d = out.line(LONG(y));
            for (uint32_t x = 0; x < w; ++x) {
                // A plane value of 255 means no ink. C = 200 with K = 255 gives red 200, and K =
                // 128 halves that to 100.
                const unsigned k = sample(3, y, x);
                d[x * 3] = uint8_t(sample(2, y, x) * k / 255);
                d[x * 3 + 1] = uint8_t(sample(1, y, x) * k / 255);
                d[x * 3 + 2] = uint8_t(sample(0, y, x) * k / 255);
            }
        }
    } else {
        // Grey, duotone, multichannel and indexed: one 8-bit channel.
        out.Create(LONG(w), LONG(h), 8);
        // Colour mode data holds 256 reds, then 256 greens, then 256 blues, while RGBQUAD wants
        // blue first. Shorter data leaves the table as Create made it.
        if (mode == kIndexed && colourLength >= 768)
            for (int i = 0; i < 256; ++i)
                out.colors()[i] =
                    RGBQUAD{colourData[512 + i], colourData[256 + i], colourData[i], 0};
        out.updateGrey();
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* d = out.line(LONG(y));
            for (uint32_t x = 0; x < w; ++x) d[x] = sample(0, y, x);
        }
    }
    out.syncColorTable();
    // One image only: the page argument is ignored.
    return 1;
}

}  // namespace

const Codec kPsd{"Photoshop", sniff, decode};

}  // namespace vx::picture::codecs
