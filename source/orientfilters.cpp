/*
 * Implements the orientation and shift filters on CVxBitmap. Both first rebuild the destination
 * through createLike, which carries over depth, resolution, the compression mark of 15-bit and
 * YUY2 bitmaps and any palette. Orient then dispatches by bit depth to orient<B>, which moves each
 * pixel as an opaque B-byte block: quarter turns go through a tiled transpose, the half turn and
 * mirror reverse rows, and the vertical flip copies rows in reverse order. Shift copies each
 * source row into a lower destination row, moved right.
 */
#include "orientfilters.h"

#include <algorithm>
#include <cstring>

namespace vx::source {
namespace {

using picture::CVxBitmap;

// The destination in the source's format, with its palette or format mark.
void createLike(const CVxBitmap& source, CVxBitmap& dest, LONG width, LONG height, bool writesAll) {
    // CreateUncleared is used only when the caller writes every pixel afterwards; the shift and
    // the depths orient does not handle take Create.
    if (writesAll)
        dest.CreateUncleared(width, height, source.bits(), source.resolution());
    else
        dest.Create(width, height, source.bits(), nullptr, 0, source.resolution());
    if (source.bits() == 15 || source.isYuy2())
        dest.header().biCompression = source.header().biCompression;
    // Palette bitmaps get the source's colour table copied before updateGrey and syncColorTable
    // run on it.
    if (source.bits() <= 8) {
        std::memcpy(dest.colors(), source.colors(), sizeof(RGBQUAD) * size_t(source.colorCount()));
        dest.updateGrey();
        dest.syncColorTable();
    }
}

// Turns by a quarter move pixels across rows: work in tiles so that the
// rows written stay in the cache.
template <size_t B>
struct Pixel {
    uint8_t bytes[B];
};

template <size_t B>
void transpose(const CVxBitmap& s, CVxBitmap& d, bool counterClockwise) {
    using P = Pixel<B>;
    // Up to 16 source rows are read together; for each column their pixels land next to each other
    // in one destination row.
    constexpr LONG kTile = 16;
    const LONG ws = s.width(), hs = s.height();
    const P* rows[kTile];
    for (LONG r0 = 0; r0 < hs; r0 += kTile) {
        const LONG r1 = std::min(r0 + kTile, hs);
        for (LONG r = r0; r < r1; ++r) rows[r - r0] = reinterpret_cast<const P*>(s.line(r));
        for (LONG c = 0; c < ws; ++c) {
            // Counter-clockwise: (r, c) → (ws − 1 − c, r); clockwise: (r, c) → (c, hs − 1 − r).
            P* drow = reinterpret_cast<P*>(d.line(counterClockwise ? ws - 1 - c : c));
            if (counterClockwise) {
                for (LONG r = r0; r < r1; ++r) drow[r] = rows[r - r0][c];
            } else {
                for (LONG r = r0; r < r1; ++r) drow[hs - 1 - r] = rows[r - r0][c];
            }
        }
    }
}

template <size_t B>
void reverseRow(const uint8_t* src, uint8_t* dst, LONG width) {
    for (LONG c = 0; c < width; ++c)
        std::memcpy(dst + size_t(width - 1 - c) * B, src + size_t(c) * B, B);
}

template <size_t B>
void orient(const CVxBitmap& s, CVxBitmap& d, int t) {
    const LONG ws = s.width(), hs = s.height();
    switch (t) {
        case CVxFilterOrient::kRotate90: transpose<B>(s, d, true); break;
        case CVxFilterOrient::kRotate270: transpose<B>(s, d, false); break;
        case CVxFilterOrient::kRotate180:
            // The half turn reverses each row and also puts it at the mirrored row position.
            for (LONG r = 0; r < hs; ++r) reverseRow<B>(s.line(r), d.line(hs - 1 - r), ws);
            break;
        case CVxFilterOrient::kMirror:
            for (LONG r = 0; r < hs; ++r) reverseRow<B>(s.line(r), d.line(r), ws);
            break;
        case CVxFilterOrient::kFlipVertically:
            for (LONG r = 0; r < hs; ++r) std::memcpy(d.line(hs - 1 - r), s.line(r), s.rowBytes());
            break;
    }
}

}  // namespace

void CVxFilterOrient::Apply(const CVxBitmap& source, CVxBitmap& dest) const {
    // An empty source or a transform outside 0..4 frees dest rather than leaving an old picture
    // there.
    if (source.empty() || m_transform < 0 || m_transform > kFlipVertically) {
        dest.Free();
        return;
    }
    // Quarter turns swap the destination's sides: a 640×480 source gives a 480×640 destination.
    const bool quarter = m_transform == kRotate90 || m_transform == kRotate270;
    const int bits = source.bits();
    const bool whole = bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    createLike(source, dest, quarter ? source.height() : source.width(),
               quarter ? source.width() : source.height(), whole);
    switch (bits) {
        case 8: orient<1>(source, dest, m_transform); break;
        case 15:
        case 16: orient<2>(source, dest, m_transform); break;
        case 24: orient<3>(source, dest, m_transform); break;
        case 32: orient<4>(source, dest, m_transform); break;
        default: break;  // other depths leave the destination's pixels unwritten
    }
}

void CVxFilterShift::Apply(const CVxBitmap& source, CVxBitmap& dest) const {
    if (source.empty()) {
        dest.Free();
        return;
    }
    const LONG ws = source.width(), hs = source.height();
    // Shifts are clamped to 0..width − 2 and 0..height − 2, so negative values become 0; width 100
    // with m_dx 150 gives dx 98.
    const LONG dx = std::clamp<LONG>(m_dx, 0, std::max<LONG>(ws - 2, 0));
    const LONG dy = std::clamp<LONG>(m_dy, 0, std::max<LONG>(hs - 2, 0));
    createLike(source, dest, ws, hs, false);
    const size_t offset = size_t(dx) * source.bytesPerPixel();
    // Each row loses its last offset bytes: at 24 bits, dx 10 moves rows by 30 bytes and copies
    // rowBytes − 30.
    const size_t length = source.rowBytes() > offset ? source.rowBytes() - offset : 0;
    // Destination row r takes source row r − dy, so the last dy source rows are dropped.
    for (LONG r = dy; r < hs; ++r) std::memcpy(dest.line(r) + offset, source.line(r - dy), length);
}

}  // namespace vx::source
