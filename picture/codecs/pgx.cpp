// PGX, the one-component raw format of the JPEG 2000 conformance suite:
// "PG ML|LM +|- depth width height" and then the samples, one to four bytes
// each, most (ML) or least (LM) significant byte first. Decoded into 8-bit
// grey, signed samples shifted to start at black.
#include <cctype>

#include "reader.h"

namespace vx::picture::codecs {
namespace {

bool sniff(const uint8_t* p, size_t n) {
    return n >= 6 && p[0] == 'P' && p[1] == 'G' && std::isspace(p[2]) &&
           ((p[3] == 'M' && p[4] == 'L') || (p[3] == 'L' && p[4] == 'M'));
}

// Header fields after "PG ML": an optional sign, then depth, width and height.
struct Header {
    bool isSigned = false;
    uint32_t depth = 0, width = 0, height = 0;
};

Header parseHeader(Reader& r, const std::string& line) {
    size_t i = 5;
    auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto number = [&] {
        blanks();
        uint64_t v = 0;
        size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            v = v * 10 + uint64_t(line[i++] - '0');
            if (v > 0x7FFFFFFF) r.fail("bad header");
        }
        if (i == start) r.fail("bad header");
        return uint32_t(v);
    };
    Header h;
    blanks();
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) h.isSigned = line[i++] == '-';
    h.depth = number();
    h.width = number();
    h.height = number();
    return h;
}

int decode(const Bytes& file, int, CVxBitmap& out) {
    Reader r(file, "PGX");
    const bool bigEndian = file.begin()[3] == 'M';
    std::string line;
    for (uint8_t c = r.u8(); c != '\n'; c = r.u8()) {
        if (line.size() > 100) r.fail("bad header");
        line += char(c);
    }
    const Header header = parseHeader(r, line);
    const uint32_t depth = header.depth, w = header.width, h = header.height;
    const bool isSigned = header.isSigned;
    if (depth < 1 || depth > 32) r.fail("bad bit depth");
    checkImageSize(w, h);
    const size_t bytesPerSample = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
    const uint8_t* data = r.bytes(size_t(w) * h * bytesPerSample);
    out.CreateUncleared(LONG(w), LONG(h), 8);
    const int shift = int(depth) > 8 ? int(depth) - 8 : 0;
    const uint32_t mask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out.line(LONG(y));
        for (uint32_t x = 0; x < w; ++x, data += bytesPerSample) {
            uint32_t v = 0;
            for (size_t i = 0; i < bytesPerSample; ++i)
                v = bigEndian ? (v << 8) | data[i] : v | uint32_t(data[i]) << (8 * i);
            v &= mask;
            if (isSigned) v = (v + (1u << (depth - 1))) & mask;  // two's complement to offset
            row[x] = depth < 8 ? uint8_t(v * 255 / mask) : uint8_t(v >> shift);
        }
    }
    return 1;
}

}  // namespace

const Codec kPgx{"PGX", sniff, decode};

}  // namespace vx::picture::codecs
