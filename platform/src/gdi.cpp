/*
 * Keeps GDI objects (bitmaps, brushes, palettes, regions, icons and device contexts) in one
 * process-wide table under handles that step by 4, and carries out drawing over them in software.
 * Handles are looked up through find, which checks the type; the shared_ptr it returns keeps the
 * object alive even if the handle is deleted meanwhile. Memory DCs draw into their selected bitmap
 * through stretch, readPixel and writePixel. Window DCs bound to an X11 window draw through
 * paintWindow into buffers handed out by the x11 layer. Bitmaps keep rows padded to dibStride,
 * stored bottom-up unless they view a caller's top-down rows.
 */
#include "vx/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "msgqueue.h"
#include "x11surface.h"

namespace {

// Type codes kept in Object::type; GetObjectType reports them, except kIconType, which it hides as
// 0.
constexpr DWORD kBitmapType = 7;   // OBJ_BITMAP
constexpr DWORD kBrushType = 2;    // OBJ_BRUSH
constexpr DWORD kPaletteType = 5;  // OBJ_PAL
constexpr DWORD kDcType = 3;       // OBJ_DC
constexpr DWORD kMemDcType = 10;   // OBJ_MEMDC
constexpr DWORD kRegionType = 8;   // OBJ_REGION
constexpr DWORD kIconType = 100;   // not a GDI object type on Windows; icons live elsewhere there

// Depth and DPI reported by GetDeviceCaps for DCs without a memory bitmap; kScreenBits is also the
// depth of every compatible bitmap.
constexpr int kScreenBits = 32;
constexpr int kScreenDpi = 96;
constexpr size_t kMaxPixelBytes = size_t(1) << 34;  // 16 GiB: anything larger is refused

// Base of every table entry; type decides which derived struct find casts it to, so it must match
// the object's real class.
struct Object {
    explicit Object(DWORD t) : type(t) {}
    virtual ~Object() = default;
    DWORD type;
};

// Pixel memory of a bitmap's own (malloc'ed: see allocPixels).
struct FreePixels {
    void operator()(uint8_t* p) const { std::free(p); }
};
using PixelMemory = std::unique_ptr<uint8_t, FreePixels>;

// Pixel store behind DIB sections, device-dependent bitmaps and temporary views (caller bits in
// StretchDIBits and GetDIBits, bands in paintWindow). It cannot be copied because pixels may point
// into m_memory.
struct Bitmap final : Object {
    Bitmap() : Object(kBitmapType) {}
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    // Takes pixel memory of its own; without it the bitmap views rows it does not own.
    void own(PixelMemory memory) {
        m_memory = std::move(memory);
        pixels = m_memory.get();
    }
    LONG width = 0;
    LONG height = 0;
    int bits = 0;
    bool isDib = false;
    // Kept normalized by describeOrThrow (biSize 40, positive height, biClrUsed 0), so GetObject
    // can return it as it is.
    BITMAPINFOHEADER header{};
    DWORD masks[3] = {0, 0, 0};
    std::vector<RGBQUAD> colors;  // 2^bits entries for 8 bits or fewer
    uint8_t* pixels = nullptr;    // its own memory, or rows of a caller's it views
    // Bytes per row: dibStride for bitmaps made here, or the buffer's stride for paintWindow
    // bands.
    size_t stride = 0;
    bool topDown = false;  // only views over a caller's top-down rows

    // Row y counted from the top; DIB rows are stored bottom-up unless top-down.
    uint8_t* row(LONG y) const {
        // For a bottom-up bitmap of height 10, row(0) lies at offset 9 × stride and row(9) at 0.
        return pixels + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    }
    bool is565() const {
        // 16-bit pixels are 5-6-5 only with BI_BITFIELDS and a six-bit green mask; every other
        // 16-bit bitmap is read and written as 5-5-5.
        return bits == 16 && header.biCompression == BI_BITFIELDS && masks[1] == 0x07E0;
    }

private:
    PixelMemory m_memory;
};

// color holds only the low 24 bits; CreateSolidBrush masks off the top byte.
struct Brush final : Object {
    explicit Brush(COLORREF c) : Object(kBrushType), color(c) {}
    COLORREF color;
};

struct Palette final : Object {
    Palette() : Object(kPaletteType) {}
    std::vector<PALETTEENTRY> entries;
};

// Holds a reference to its colour bitmap, so the bitmap outlives DeleteObject of that bitmap's
// handle.
struct Icon final : Object {
    Icon() : Object(kIconType) {}
    std::shared_ptr<Bitmap> color;
};

// Non-empty rectangles kept as given, not merged; overlapping ones stay overlapping.
struct Region final : Object {
    Region() : Object(kRegionType) {}
    std::vector<RECT> rects;
};

// One struct for window DCs (kDcType) and memory DCs (kMemDcType). Because bitmap holds a
// reference, a selected bitmap stays usable after DeleteObject of its handle.
struct Dc final : Object {
    explicit Dc(DWORD t) : Object(t) {}
    std::shared_ptr<Bitmap> bitmap;  // memory DCs: the selected bitmap
    // The handle given back by SelectObject; stock is the 1 × 1 bitmap that DeleteDC deletes.
    HBITMAP selected = 0;
    HBITMAP stock = 0;
    HBRUSH brush = 0;
    HPALETTE palette = 0;
    // Kept for SetStretchBltMode and GetStretchBltMode; stretch samples nearest-neighbour whatever
    // it holds.
    int stretchMode = BLACKONWHITE;
    HWND window = 0;
    // Window DCs of a window that stands for an X11 window.
    uint32_t x11Window = 0;
    int windowWidth = 0, windowHeight = 0;
    bool clipped = false;
    std::vector<RECT> clip;  // device coordinates
};

std::mutex gLock;  // guards gObjects, gNext and gDrawables
std::unordered_map<uint32_t, std::shared_ptr<Object>> gObjects;
std::unordered_map<HWND, uint32_t> gDrawables;  // window handle → X11 window
// Next handle to try; handles are multiples of 4 from 0x00400004 up.
uint32_t gNext = 0x00400004;

// On overflow the counter wraps back to its start. The loop skips handles still in the table, so
// no handle is given to two live objects at once; e.g. gNext 0xFFFFFFFC hands out that value, then
// restarts at 0x00400004.
uint32_t insert(std::shared_ptr<Object> object) {
    std::lock_guard g(gLock);
    uint32_t h;
    do {
        h = gNext;
        gNext += 4;
        if (gNext < 0x00400004) gNext = 0x00400004;
    } while (gObjects.count(h));
    gObjects.emplace(h, std::move(object));
    return h;
}

template <class T>
std::shared_ptr<T> find(uint32_t handle, DWORD type) {
    std::lock_guard g(gLock);
    auto it = gObjects.find(handle);
    if (it == gObjects.end()) return nullptr;
    if (type == kDcType) {
        if (it->second->type != kDcType && it->second->type != kMemDcType) return nullptr;
    } else if (it->second->type != type) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(it->second);
}

std::shared_ptr<Dc> findDc(HDC h) {
    return find<Dc>(h, kDcType);
}
std::shared_ptr<Bitmap> findBitmap(HBITMAP h) {
    return find<Bitmap>(h, kBitmapType);
}

// ---- pixels ----

inline uint32_t rgbOf(const RGBQUAD& q) {
    return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
}
// COLORREF keeps red in the low byte, while the pixel code works in 0x00RRGGBB.
inline uint32_t fromColorRef(COLORREF c) {
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Colour of pixel x of a row as 0x00RRGGBB.
inline uint32_t readPixel(const Bitmap& b, const uint8_t* row, LONG x) {
    switch (b.bits) {
        case 32: {
            const uint8_t* p = row + x * 4;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        case 24: {
            const uint8_t* p = row + x * 3;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        case 16:
        case 15: {
            // 16-bit pixels are little-endian words.
            uint16_t w = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
            uint32_t r, g, bl;
            if (b.is565()) {
                r = (w >> 11) & 31;
                g = (w >> 5) & 63;
                bl = w & 31;
                // Channels return to 8 bits by shifting left, so their low bits are zero: a 5-bit
                // 31 reads as 248, a 6-bit 63 as 252.
                return (r << 19) | (g << 10) | (bl << 3);
            }
            r = (w >> 10) & 31;
            g = (w >> 5) & 31;
            bl = w & 31;
            return (r << 19) | (g << 11) | (bl << 3);
        }
        // Tables built here hold 2^bits entries, so any byte indexes one once the table is not
        // empty.
        case 8: return b.colors.empty() ? 0 : rgbOf(b.colors[row[x]]);
        case 4: {
            // Two pixels per byte, the even one in the high nibble.
            uint8_t v = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
            return v < b.colors.size() ? rgbOf(b.colors[v]) : 0;
        }
        case 1: {
            // Eight pixels per byte, the leftmost in the most significant bit.
            uint8_t v = (row[x / 8] >> (7 - (x & 7))) & 1;
            return v < b.colors.size() ? rgbOf(b.colors[v]) : 0;
        }
    }
    return 0;
}

// Index of the colour table entry nearest to rgb, by squared distance.
class NearestIndex {
public:
    explicit NearestIndex(const std::vector<RGBQUAD>& colors) : m_colors(colors) {}
    uint8_t operator()(uint32_t rgb) {
        auto it = m_cache.find(rgb);
        if (it != m_cache.end()) return it->second;
        int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
        long best = -1;
        uint8_t index = 0;
        // Ties go to the first entry. E.g. with a table of black and white, grey (200, 200, 200)
        // is 120000 from black and 9075 from white, so it gets index 1.
        for (size_t i = 0; i < m_colors.size(); ++i) {
            long dr = r - m_colors[i].rgbRed, dg = g - m_colors[i].rgbGreen,
                 db = b - m_colors[i].rgbBlue;
            long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                index = static_cast<uint8_t>(i);
            }
        }
        // The cache stops growing at 65536 colours; later colours are still matched, only not
        // remembered.
        if (m_cache.size() < 65536) m_cache.emplace(rgb, index);
        return index;
    }

private:
    const std::vector<RGBQUAD>& m_colors;
    std::unordered_map<uint32_t, uint8_t> m_cache;
};

// nearest is dereferenced only for depths of 8 or less, and there it must not be null.
inline void writePixel(Bitmap& b, uint8_t* row, LONG x, uint32_t rgb, NearestIndex* nearest) {
    uint8_t r = uint8_t(rgb >> 16), g = uint8_t(rgb >> 8), bl = uint8_t(rgb);
    switch (b.bits) {
        case 32: {
            uint8_t* p = row + x * 4;
            p[0] = bl;
            p[1] = g;
            p[2] = r;
            // The fourth byte is cleared on every 32-bit write.
            p[3] = 0;
            return;
        }
        case 24: {
            uint8_t* p = row + x * 3;
            p[0] = bl;
            p[1] = g;
            p[2] = r;
            return;
        }
        case 16:
        case 15: {
            // Each channel is truncated: red 0xFF becomes 31 in either layout, and green keeps six
            // bits only in 5-6-5.
            uint16_t w = b.is565() ? uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3))
                                   : uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3));
            row[x * 2] = uint8_t(w);
            row[x * 2 + 1] = uint8_t(w >> 8);
            return;
        }
        case 8: row[x] = (*nearest)(rgb); return;
        case 4: {
            // Only the low nibble of the index is stored, and the other pixel in the byte is kept.
            uint8_t v = (*nearest)(rgb)&0x0F;
            uint8_t& byte = row[x / 2];
            byte = (x & 1) ? uint8_t((byte & 0xF0) | v) : uint8_t((byte & 0x0F) | (v << 4));
            return;
        }
        case 1: {
            uint8_t v = (*nearest)(rgb)&1;
            uint8_t& byte = row[x / 8];
            uint8_t mask = uint8_t(0x80 >> (x & 7));
            byte = v ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
            return;
        }
    }
}

std::vector<RGBQUAD> greyRamp(int bits) {
    // Evenly spaced greys from 0 to 255: 4 bits gives a step of 17 (0, 17, …, 255) and 1 bit gives
    // black and white. bits must be at least 1, since n − 1 is the divisor.
    int n = 1 << bits;
    std::vector<RGBQUAD> c(n);
    int step = 255 / (n - 1);
    for (int i = 0; i < n; ++i) {
        BYTE v = BYTE(i * step);
        c[i] = RGBQUAD{v, v, v, 0};
    }
    return c;
}

// Allocates zeroed pixel memory for rows × stride bytes; null when the size
// overflows, is absurd, or memory is short.
PixelMemory allocPixels(size_t stride, size_t rows, bool clear = true) {
    size_t bytes = 0;
    // The product is checked for overflow before the size limit, so a huge width times height
    // cannot wrap into a small allocation.
    if (__builtin_mul_overflow(stride, rows, &bytes)) return nullptr;
    if (bytes == 0 || bytes > kMaxPixelBytes) return nullptr;
    // malloc and memset rather than calloc: calloc maps fresh zero pages for large
    // blocks every time, and the page faults cost more than clearing reused memory.
    PixelMemory p(static_cast<uint8_t*>(std::malloc(bytes)));
    // With clear false the block holds whatever malloc left in it; createDibSectionUncleared
    // relies on this.
    if (p && clear) std::memset(p.get(), 0, bytes);
    return p;
}

bool validDepth(int bits) {
    // Depths a Bitmap may have; 16 covers both 5-5-5 and 5-6-5.
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A bitmap described by a DIB header (DIB section or a view over caller bits);
// null for a header that describes no bitmap of ours, or when memory is short.
// The header and what follows it (the bit-field masks or the colour table)
// may lie apart.
std::shared_ptr<Bitmap> describeOrThrow(const BITMAPINFOHEADER& h, const uint8_t* tail, UINT usage,
                                        bool& topDown);
std::shared_ptr<Bitmap> describe(const BITMAPINFOHEADER& h, const uint8_t* tail, UINT usage,
                                 bool& topDown) {
    // std::bad_alloc from make_shared or from the colour table becomes null, so callers check a
    // single failure value.
    try {
        return describeOrThrow(h, tail, usage, topDown);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
std::shared_ptr<Bitmap> describe(const BITMAPINFO* info, UINT usage, bool& topDown) {
    if (!info) return nullptr;
    // The masks or colour table start biSize bytes after the header, so a larger header is stepped
    // over.
    const auto* tail = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
    return describe(info->bmiHeader, tail, usage, topDown);
}

std::shared_ptr<Bitmap> describeOrThrow(const BITMAPINFOHEADER& h, const uint8_t* tail, UINT usage,
                                        bool& topDown) {
    // INT32_MIN is refused because negating it for a top-down height does not fit a LONG.
    if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return nullptr;
    int bits = h.biBitCount;
    if (!validDepth(bits)) return nullptr;
    // Only uncompressed data, or bit fields at 16 or 32 bits, is accepted; any other compression
    // gives null.
    if (h.biCompression != BI_RGB &&
        !(h.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
        return nullptr;
    auto b = std::make_shared<Bitmap>();
    // A negative height marks top-down rows; the caller learns it through topDown, while the
    // Bitmap keeps a positive height.
    topDown = h.biHeight < 0;
    b->topDown = topDown;
    b->width = h.biWidth;
    b->height = topDown ? -h.biHeight : h.biHeight;
    b->bits = bits;
    b->isDib = true;
    b->header = h;
    b->header.biSize = 40;
    b->header.biHeight = b->height;
    b->stride = vx::gdi::dibStride(b->width, bits);
    if (h.biCompression == BI_BITFIELDS) {
        // Three DWORD masks are read right after the header.
        std::memcpy(b->masks, tail, sizeof b->masks);
    }
    // Plain 16-bit DIBs are 5-5-5, so their masks are filled in as well and GetObject reports them
    // in dsBitfields.
    if (bits == 16 && h.biCompression == BI_RGB) {
        b->masks[0] = 0x7C00;
        b->masks[1] = 0x03E0;
        b->masks[2] = 0x001F;
    }
    if (bits <= 8) {
        size_t n = size_t(1) << bits;
        // A biClrUsed of 0, or of 2^bits or more, means a full table. E.g. 8 bits with biClrUsed
        // 16 copies 16 entries and leaves the other 240 black.
        size_t used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
        b->colors.assign(n, RGBQUAD{0, 0, 0, 0});
        // With any other usage the table holds palette indices, which are not read; the colours
        // stay black.
        if (usage == DIB_RGB_COLORS) {
            const auto* table = reinterpret_cast<const RGBQUAD*>(tail);
            std::copy(table, table + used, b->colors.begin());
        }
    }
    b->header.biClrUsed = 0;
    b->header.biSizeImage =
        static_cast<DWORD>(std::min<size_t>(b->stride * b->height, 0xFFFFFFFFu));
    return b;
}

// ---- blits ----

struct Rect {
    LONG x, y, w, h;
};

// Where a stretch copy writes: the memory DC's bitmap, or nothing (screen).
std::shared_ptr<Bitmap> target(const std::shared_ptr<Dc>& dc) {
    // Window and screen DCs have no bitmap and give null here.
    return dc ? dc->bitmap : nullptr;
}

// Nearest-neighbour mapping of destination index i (0 … dn-1) to a source
// offset in 0 … sn-1, sampling at pixel centres.
inline LONG mapIndex(LONG i, LONG dn, LONG sn) {
    // Shrinking 4 source pixels onto 2, i = 0 gives 1 × 4 / 4 = 1 and i = 1 gives 3 × 4 / 4 = 3;
    // growing 2 onto 4 gives 0, 0, 1, 1. The 64-bit product keeps large sizes from overflowing.
    return static_cast<LONG>((2 * int64_t(i) + 1) * sn / (2 * int64_t(dn)));
}

// The stretch copy behind StretchBlt, StretchDIBits and TransparentBlt. Source
// rectangle in top-based rows; negative sizes mirror.
bool stretch(Bitmap& dst, LONG dx, LONG dy, LONG dw, LONG dh, const Bitmap& src, LONG sx, LONG sy,
             LONG sw, LONG sh, bool transparent, uint32_t key) {
    // A zero size in either rectangle draws nothing and reports failure.
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return false;
    bool flipX = false, flipY = false;
    // A negative size becomes a positive extent ending at the given corner: dx 10 with dw −3
    // covers 8, 9, 10. Each negative size toggles a flip, so mirroring both source and destination
    // cancels out.
    if (dw < 0) {
        dx += dw + 1;
        dw = -dw;
        flipX = !flipX;
    }
    if (dh < 0) {
        dy += dh + 1;
        dh = -dh;
        flipY = !flipY;
    }
    if (sw < 0) {
        sx += sw + 1;
        sw = -sw;
        flipX = !flipX;
    }
    if (sh < 0) {
        sy += sh + 1;
        sh = -sh;
        flipY = !flipY;
    }
    // xmap holds the source column for each destination column, mirrored within the source
    // rectangle when flipX.
    std::vector<LONG> xmap(dw);
    for (LONG i = 0; i < dw; ++i) {
        LONG t = mapIndex(i, dw, sw);
        xmap[i] = sx + (flipX ? sw - 1 - t : t);
    }
    // x0 … x1 is the part of the destination span that lies inside dst.
    LONG x0 = std::max<LONG>(0, -dx), x1 = std::min<LONG>(dw, dst.width - dx);
    // A blit that lands wholly outside dst still counts as done.
    if (x0 >= x1) return true;
    NearestIndex nearest(dst.colors);
    // The 32-to-32 paths copy whole pixels and clear the fourth byte, as writePixel does at 32
    // bits.
    const bool same32 = !transparent && src.bits == 32 && dst.bits == 32;
    // One to one across, unmirrored: each row's pixels are a contiguous run.
    LONG runFrom = x0, runTo = x1;
    // With equal unmirrored widths, mapIndex(i, dw, dw) is i and xmap[i] is sx + i, so the span is
    // cut further to source columns inside src and copied straight.
    if (same32 && sw == dw && !flipX) {
        runFrom = std::max(x0, -sx);
        runTo = std::min(x1, src.width - sx);
    }
    const bool run = same32 && sw == dw && !flipX;
    // Rows map like columns; a destination or source row outside its bitmap is skipped, so nothing
    // is read or written out of range.
    for (LONG j = 0; j < dh; ++j) {
        LONG ty = dy + j;
        if (ty < 0 || ty >= dst.height) continue;
        LONG t = mapIndex(j, dh, sh);
        LONG syy = sy + (flipY ? sh - 1 - t : t);
        if (syy < 0 || syy >= src.height) continue;
        const uint8_t* srow = src.row(syy);
        uint8_t* drow = dst.row(ty);
        if (run) {
            uint32_t* d = reinterpret_cast<uint32_t*>(drow) + dx;
            const uint32_t* s = reinterpret_cast<const uint32_t*>(srow) + sx;
            for (LONG i = runFrom; i < runTo; ++i) d[i] = s[i] & 0x00FFFFFFu;
            continue;
        }
        if (same32) {
            uint32_t* d = reinterpret_cast<uint32_t*>(drow);
            const uint32_t* s = reinterpret_cast<const uint32_t*>(srow);
            for (LONG i = x0; i < x1; ++i) {
                LONG sxx = xmap[i];
                if (sxx >= 0 && sxx < src.width) d[dx + i] = s[sxx] & 0x00FFFFFFu;
            }
            continue;
        }
        for (LONG i = x0; i < x1; ++i) {
            LONG sxx = xmap[i];
            if (sxx < 0 || sxx >= src.width) continue;
            uint32_t rgb = readPixel(src, srow, sxx);
            // Pixels equal to the key leave the destination as it was.
            if (transparent && rgb == key) continue;
            writePixel(dst, drow, dx + i, rgb, &nearest);
        }
    }
    return true;
}

// Whether the rectangle (sizes of either sign) lies within the bitmap.
bool covers(const Bitmap& bitmap, LONG x, LONG y, LONG w, LONG h) {
    // E.g. x 5 with w −3 covers columns 3 … 5, so right is 6, and a 4-wide bitmap does not cover
    // it.
    const int64_t left = w < 0 ? int64_t(x) + w + 1 : x, top = h < 0 ? int64_t(y) + h + 1 : y;
    const int64_t right = left + (w < 0 ? -int64_t(w) : w);
    const int64_t bottom = top + (h < 0 ? -int64_t(h) : h);
    return left >= 0 && top >= 0 && right <= bitmap.width && bottom <= bitmap.height;
}

// Drawing into a window DC: the part of the destination rectangle inside the
// window (and the clip box) is painted into a top-down 32-bit buffer (shared
// with the X server where it can be), which then goes to the X11 window
// clipped by the DC's rectangles. 'readBack' fills the buffer from the window
// first, for copies that leave pixels alone.
// paint(buffer, xOffset, yOffset) draws with the destination moved by the offsets.
template <class Paint>
bool paintWindow(const Dc& dc, LONG x, LONG y, LONG w, LONG h, bool readBack, Paint paint) {
    // The rectangle covered, whichever way the sizes point.
    int64_t left = w < 0 ? int64_t(x) + w + 1 : x, top = h < 0 ? int64_t(y) + h + 1 : y;
    int64_t right = left + (w < 0 ? -int64_t(w) : w), bottom = top + (h < 0 ? -int64_t(h) : h);
    // The rectangle is cut to the window and then to the bounding box of the clip rectangles; the
    // exact rectangles are passed on to vx::x11::paint.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, dc.windowWidth);
    bottom = std::min<int64_t>(bottom, dc.windowHeight);
    if (dc.clipped) {
        // The box starts inverted, so a clipped DC with no rectangles (a null region) leaves it
        // empty and nothing is drawn.
        int64_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
        for (const RECT& c : dc.clip) {
            l = std::min<int64_t>(l, c.left);
            t = std::min<int64_t>(t, c.top);
            r = std::max<int64_t>(r, c.right);
            b = std::max<int64_t>(b, c.bottom);
        }
        left = std::max(left, l);
        top = std::max(top, t);
        right = std::min(right, r);
        bottom = std::min(bottom, b);
    }
    // An area with nothing visible counts as success.
    if (left >= right || top >= bottom) return true;
    const LONG aw = LONG(right - left), ah = LONG(bottom - top);
    // The x11 layer hands the area over in bands; each band is wrapped as a top-down 32-bit Bitmap
    // viewing the buffer's rows.
    return vx::x11::paint(
        dc.x11Window, int(left), int(top), aw, ah, readBack,
        [&](uint8_t* rows, size_t stride, int firstRow, int rowCount) {
            // One band of the area: its rows, with the destination moved up to it.
            Bitmap band;
            band.width = aw;
            band.height = rowCount;
            band.bits = 32;
            band.isDib = true;
            band.header = BITMAPINFOHEADER{40, aw, -rowCount, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            band.pixels = rows;
            band.stride = stride;
            band.topDown = true;
            // The offsets move window coordinates into band coordinates: with left 100, top 50 and
            // firstRow 20, window pixel (100, 70) is band pixel (0, 0).
            paint(band, LONG(-left), LONG(-(top + firstRow)));
        },
        dc.clipped ? &dc.clip : nullptr);
}

}  // namespace

// ---- bitmaps ----

namespace {
// Only bottom-up sections are made; a top-down header gives 0. A handle is made only once the
// pixels exist, so a failed allocation leaves nothing in the table.
HBITMAP makeDibSection(const BITMAPINFO* info, UINT usage, void** bits, bool clear) {
    if (bits) *bits = nullptr;
    bool topDown = false;
    std::shared_ptr<Bitmap> b = describe(info, usage, topDown);
    if (!b || topDown) return 0;  // DIB sections here are bottom-up
    b->own(allocPixels(b->stride, size_t(b->height), clear));
    if (!b->pixels) return 0;
    if (bits) *bits = b->pixels;
    return insert(std::move(b));
}
}  // namespace

// The DC, section and offset arguments are not read; the pixels are always zeroed memory of this
// process.
VXPLATFORM_API HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits,
                                        HANDLE, DWORD) {
    return makeDibSection(info, usage, bits, true);
}

// Device-dependent bitmaps are stored like bottom-up DIBs (row() turns the order round), with a
// grey ramp at 8 bits or fewer and 5-5-5 at 16 bits.
VXPLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                                    const void* data) {
    if (width <= 0 || height <= 0 || planes != 1) return 0;
    int bits = static_cast<int>(bitsPerPixel);
    if (!validDepth(bits)) return 0;
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->bits = bits;
    b->isDib = false;
    b->header = BITMAPINFOHEADER{40, width, height, 1, WORD(bits), BI_RGB, 0, 0, 0, 0, 0};
    b->stride = vx::gdi::dibStride(width, bits);
    if (bits <= 8) b->colors = greyRamp(bits);
    if (bits == 16) {
        b->masks[0] = 0x7C00;
        b->masks[1] = 0x03E0;
        b->masks[2] = 0x001F;
    }
    b->own(allocPixels(b->stride, size_t(height)));
    if (!b->pixels) return 0;
    if (data) {
        // Device-dependent rows are top-down and word aligned.
        size_t srcStride = ((size_t(width) * bits + 15) / 16) * 2;
        // Each row copies the smaller of the two strides; e.g. width 5 at 8 bits gives ((40 + 15)
        // / 16) × 2 = 6 input bytes per row, and any padding past them stays zero.
        for (LONG y = 0; y < height; ++y)
            std::memcpy(b->row(y), static_cast<const uint8_t*>(data) + y * srcStride,
                        std::min(srcStride, b->stride));
    }
    return insert(std::move(b));
}

VXPLATFORM_API HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // Always a 32-bit bitmap; the DC is not read.
    return CreateBitmap(width, height, 1, kScreenBits, nullptr);
}

VXPLATFORM_API DWORD GetObjectType(HGDIOBJ object) {
    std::lock_guard g(gLock);
    auto it = gObjects.find(object);
    // Icons share the table but report 0.
    return it == gObjects.end() || it->second->type == kIconType ? 0 : it->second->type;
}

// A palette answers with its entry count as one WORD; a bitmap with a BITMAP, or a DIBSECTION when
// it is a DIB and the buffer has room. With a null buffer the size needed is returned.
VXPLATFORM_API int GetObject(HGDIOBJ object, int size, void* buffer) {
    auto b = findBitmap(object);
    if (!b) {
        if (auto p = find<Palette>(object, kPaletteType)) {
            if (!buffer) return sizeof(WORD);
            if (size < int(sizeof(WORD))) return 0;
            WORD n = WORD(p->entries.size());
            std::memcpy(buffer, &n, sizeof n);
            return sizeof(WORD);
        }
        return 0;
    }
    // bmWidthBytes is the stored stride for DIBs and the word-aligned stride for device-dependent
    // bitmaps, whose bits are not exposed (bmBits null).
    BITMAP bm{0,
              b->width,
              b->height,
              LONG(b->isDib ? b->stride : ((size_t(b->width) * b->bits + 15) / 16) * 2),
              1,
              WORD(b->bits),
              b->isDib ? b->pixels : nullptr};
    if (!buffer) return b->isDib ? sizeof(DIBSECTION) : sizeof(BITMAP);
    // A DIB given a buffer too small for a DIBSECTION but large enough for a BITMAP gets the
    // BITMAP only.
    if (b->isDib && size >= int(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih = b->header;
        std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
        std::memcpy(buffer, &ds, sizeof ds);
        return sizeof(DIBSECTION);
    }
    if (size < int(sizeof(BITMAP))) return 0;
    std::memcpy(buffer, &bm, sizeof bm);
    return sizeof(BITMAP);
}

VXPLATFORM_API BOOL DeleteObject(HGDIOBJ object) {
    std::shared_ptr<Object> dropped;  // destroyed outside the lock
    std::lock_guard g(gLock);
    auto it = gObjects.find(object);
    // DCs and icons have their own calls (ReleaseDC, DeleteDC, DestroyIcon). Only the handle goes:
    // a bitmap still held by a DC or an icon lives on until they let go.
    if (it == gObjects.end() || it->second->type == kDcType || it->second->type == kMemDcType ||
        it->second->type == kIconType)
        return FALSE;
    dropped = std::move(it->second);
    gObjects.erase(it);
    return TRUE;
}

// Copies the whole bitmap, top row first, into caller memory through PixelRowFrom32 or
// PixelRowFrom24, so the bytes match every other path that hands out pixels. Only uncompressed 24-
// and 32-bit bitmaps are taken; returns the row count, or 0.
VXPLATFORM_API int CopyBitmapPixels(HBITMAP bitmap, void* dst, int dstStride, int order) {
    auto b = findBitmap(bitmap);
    const int outPixel = PixelOrderBytes(order);
    if (!b || !b->pixels || !dst || (b->bits != 24 && b->bits != 32) ||
        (b->isDib && b->header.biCompression != BI_RGB) || outPixel == 0)
        return 0;
    const size_t outBytes = size_t(b->width) * size_t(outPixel);
    // A negative stride, or one shorter than width × PixelOrderBytes(order), is refused.
    if (dstStride < 0 || size_t(dstStride) < outBytes) return 0;
    for (LONG y = 0; y < b->height; ++y) {
        uint8_t* d = static_cast<uint8_t*>(dst) + size_t(y) * size_t(dstStride);
        if (b->bits == 32)
            PixelRowFrom32(b->row(y), b->width, order, d);
        else
            PixelRowFrom24(b->row(y), b->width, order, d);
    }
    return int(b->height);
}

VXPLATFORM_API BOOL GetDCBitmapRows(HDC hdc, uint8_t** top, ptrdiff_t* stride, int* width,
                                    int* height) {
    // Hands out a memory DC's own 32-bit rows, top row first, and is refused while a clip region
    // is selected.
    auto dc = findDc(hdc);
    if (!dc || dc->type != kMemDcType || dc->clipped || !dc->bitmap || !top || !stride || !width ||
        !height)
        return FALSE;
    // The stride is the distance from row 0 to row 1, so it comes out negative for bottom-up
    // bitmaps; a one-row bitmap reports its positive stride.
    const Bitmap& b = *dc->bitmap;
    if (b.bits != 32 || !b.pixels || b.height < 1 || b.width < 1 ||
        (b.isDib && b.header.biCompression != BI_RGB))
        return FALSE;
    *top = b.row(0);
    *stride = b.height > 1 ? b.row(1) - b.row(0) : ptrdiff_t(b.stride);
    *width = b.width;
    *height = b.height;
    return TRUE;
}

VXPLATFORM_API int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits,
                             BITMAPINFO* info, UINT usage) {
    auto b = findBitmap(bitmap);
    if (!b || !info || info->bmiHeader.biSize < 40) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // The colour table, or the masks, follow the caller's header at biSize bytes.
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + h.biSize);
    if (!bits) {
        if (h.biBitCount == 0) {
            // Describe the bitmap; the colour table is not filled in this form.
            h.biWidth = b->width;
            h.biHeight = b->height;
            h.biPlanes = 1;
            h.biBitCount = WORD(b->bits);
            h.biCompression = b->isDib ? b->header.biCompression : BI_RGB;
            // biSizeImage is the stored bitmap's stride × height.
            h.biSizeImage = DWORD(b->stride * b->height);
            h.biXPelsPerMeter = b->header.biXPelsPerMeter;
            h.biYPelsPerMeter = b->header.biYPelsPerMeter;
            h.biClrUsed = 0;
            h.biClrImportant = 0;
            if (h.biCompression == BI_BITFIELDS) std::memcpy(table, b->masks, sizeof b->masks);
            return 1;
        }
        // Colour table only: the bitmap's own entries when the depths match, otherwise a grey
        // ramp.
        if (h.biBitCount <= 8 && usage == DIB_RGB_COLORS) {
            size_t n = size_t(1) << h.biBitCount;
            for (size_t i = 0; i < n; ++i)
                table[i] = (int(h.biBitCount) == b->bits && i < b->colors.size())
                               ? b->colors[i]
                               : greyRamp(h.biBitCount)[i];
        }
        return 1;
    }
    // Copy scan lines (counted from the bottom) converted to the requested
    // format, at the bitmap's own size.
    bool topDown = false;
    // The request keeps the caller's depth and direction but is forced to the bitmap's size, and
    // it goes through describe so the same depth and compression checks apply.
    BITMAPINFOHEADER req = h;
    req.biHeight = h.biHeight < 0 ? -b->height : b->height;
    req.biWidth = b->width;
    std::shared_ptr<Bitmap> out =
        describe(req, reinterpret_cast<const uint8_t*>(table), DIB_RGB_COLORS, topDown);
    if (!out || out->width != b->width) return 0;
    if (out->bits <= 8) {
        if (out->bits == b->bits)
            out->colors = b->colors;
        else
            out->colors = greyRamp(out->bits);
        // An indexed target gets its table back in the caller's BITMAPINFO.
        if (usage == DIB_RGB_COLORS) std::copy(out->colors.begin(), out->colors.end(), table);
    }
    if (start >= UINT(b->height)) return 0;
    UINT count = std::min<UINT>(lines, UINT(b->height) - start);
    // out now views the caller's buffer, with height set to the line count so that row() places
    // the lines within that buffer.
    out->pixels = static_cast<uint8_t*>(bits);
    // The caller's buffer holds 'count' lines starting at scan line 'start' (from the bottom).
    out->height = LONG(count);
    NearestIndex nearest(out->colors);
    for (UINT k = 0; k < count; ++k) {
        LONG srcY = b->height - 1 - LONG(start + k);  // top-based row of scan line start + k
        LONG dstY = LONG(count - 1 - k);
        const uint8_t* srow = b->row(srcY);
        uint8_t* drow = out->row(dstY);
        // Same depth, and at 16 bits the same layout, copies bytes; anything else goes pixel by
        // pixel, with indexed targets matched to the nearest table entry.
        if (out->bits == b->bits && (out->bits != 16 || out->is565() == b->is565())) {
            std::memcpy(drow, srow, std::min(out->stride, b->stride));
            continue;
        }
        for (LONG x = 0; x < b->width; ++x)
            writePixel(*out, drow, x, readPixel(*b, srow, x), &nearest);
    }
    return int(count);
}

// Writes into the selected bitmap's table in place, cut to its size, and returns how many entries
// were written; 0 for a DC without an indexed bitmap.
VXPLATFORM_API UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors) {
    auto dc = findDc(hdc);
    if (!dc || !dc->bitmap || !colors || dc->bitmap->colors.empty()) return 0;
    auto& c = dc->bitmap->colors;
    if (start >= c.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(c.size()) - start);
    std::copy(colors, colors + n, c.begin() + start);
    return n;
}

// Reads the selected bitmap's table with the same bounds as SetDIBColorTable.
VXPLATFORM_API UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors) {
    auto dc = findDc(hdc);
    if (!dc || !dc->bitmap || !colors || dc->bitmap->colors.empty()) return 0;
    auto& c = dc->bitmap->colors;
    if (start >= c.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(c.size()) - start);
    std::copy(c.begin() + start, c.begin() + start + n, colors);
    return n;
}

// ---- device contexts ----

VXPLATFORM_API HDC GetDC(HWND hwnd) {
    // Every call makes a new DC for ReleaseDC to give back. The window's size is read once here,
    // and paintWindow clips to it, so a later resize is not seen through this DC.
    auto dc = std::make_shared<Dc>(kDcType);
    dc->window = hwnd;
    if (hwnd) {
        dc->x11Window = GetWindowDrawable(hwnd);
        // A window that is gone (or a display that is) leaves a DC that draws nothing.
        if (dc->x11Window && !vx::x11::windowSize(dc->x11Window, dc->windowWidth, dc->windowHeight))
            dc->windowWidth = dc->windowHeight = 0;
    }
    return insert(std::move(dc));
}

VXPLATFORM_API HWND WindowFromDC(HDC hdc) {
    auto dc = findDc(hdc);
    return dc ? dc->window : 0;
}

VXPLATFORM_API BOOL SetWindowDrawable(HWND hwnd, uint32_t x11Window) {
    // A drawable of 0 unbinds the window.
    if (!hwnd) return FALSE;
    std::lock_guard g(gLock);
    if (x11Window)
        gDrawables[hwnd] = x11Window;
    else
        gDrawables.erase(hwnd);
    return TRUE;
}

VXPLATFORM_API uint32_t GetWindowDrawable(HWND hwnd) {
    if (!hwnd) return 0;
    // Bindings made in this process come first.
    uint32_t drawable = vx::gdi::windowDrawable(hwnd);
    // Another process's window: that process says what it draws into.
    if (!drawable && !vx::msg::isOwnHandle(hwnd)) drawable = vx::port::query(hwnd).drawable;
    return drawable;
}

// ---- regions ----

VXPLATFORM_API HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto r = std::make_shared<Region>();
    // Corners are put in order, so (10, 0, 0, 10) is the square 0 … 10; an empty rectangle gives a
    // region with no rectangles.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (left < right && top < bottom) r->rects.push_back(RECT{left, top, right, bottom});
    return insert(std::move(r));
}

VXPLATFORM_API HRGN ExtCreateRegion(const XFORM* xform, DWORD size, const RGNDATA* data) {
    // Only rectangle data is taken, with an identity transform or none.
    if (!data || size < sizeof(RGNDATAHEADER) || data->rdh.dwSize < sizeof(RGNDATAHEADER) ||
        data->rdh.iType != RDH_RECTANGLES)
        return 0;
    if (xform && (xform->eM11 != 1 || xform->eM12 != 0 || xform->eM21 != 0 || xform->eM22 != 1 ||
                  xform->eDx != 0 || xform->eDy != 0))
        return 0;
    // The header and the rectangles must lie inside the size given.
    if (data->rdh.dwSize > size) return 0;
    // E.g. size 64 with a dwSize of 32 leaves room for two 16-byte rectangles.
    const uint64_t room = (uint64_t(size) - data->rdh.dwSize) / sizeof(RECT);
    if (data->rdh.nCount > room) return 0;
    auto r = std::make_shared<Region>();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data) + data->rdh.dwSize;
    for (DWORD i = 0; i < data->rdh.nCount; ++i) {
        RECT rect;
        // memcpy reads rectangles that may be unaligned after a header of any size.
        std::memcpy(&rect, p + i * sizeof(RECT), sizeof rect);
        if (rect.left < rect.right && rect.top < rect.bottom) r->rects.push_back(rect);
    }
    return insert(std::move(r));
}

VXPLATFORM_API DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data) {
    auto r = find<Region>(region, kRegionType);
    if (!r) return 0;
    const uint64_t needed = sizeof(RGNDATAHEADER) + uint64_t(r->rects.size()) * sizeof(RECT);
    if (needed > UINT32_MAX) return 0;
    // A null buffer asks for the size needed.
    if (!data) return DWORD(needed);
    if (size < needed) return 0;
    RGNDATAHEADER header{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(r->rects.size()),
                         DWORD(r->rects.size() * sizeof(RECT)), RECT{0, 0, 0, 0}};
    // GetRgnBox looks the handle up again to fill rcBound.
    GetRgnBox(region, &header.rcBound);
    std::memcpy(data, &header, sizeof header);
    if (!r->rects.empty())
        std::memcpy(reinterpret_cast<uint8_t*>(data) + sizeof header, r->rects.data(),
                    r->rects.size() * sizeof(RECT));
    return size;
}

VXPLATFORM_API int GetRgnBox(HRGN region, RECT* box) {
    // Returns the bounding box of all rectangles; with none it is NULLREGION and the box is all
    // zero.
    auto r = find<Region>(region, kRegionType);
    if (!r || !box) return RGN_ERROR;
    *box = RECT{0, 0, 0, 0};
    if (r->rects.empty()) return NULLREGION;
    *box = r->rects[0];
    for (const RECT& rect : r->rects) {
        box->left = std::min(box->left, rect.left);
        box->top = std::min(box->top, rect.top);
        box->right = std::max(box->right, rect.right);
        box->bottom = std::max(box->bottom, rect.bottom);
    }
    return r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The rectangles are copied into the DC, so changing or deleting the region later leaves the DC as
// it was; a null region removes clipping. The clip is read by window-DC drawing and
// GetDCBitmapRows.
VXPLATFORM_API int SelectClipRgn(HDC hdc, HRGN region) {
    auto dc = findDc(hdc);
    if (!dc) return RGN_ERROR;
    if (!region) {
        dc->clipped = false;
        dc->clip.clear();
        return SIMPLEREGION;
    }
    auto r = find<Region>(region, kRegionType);
    if (!r) return RGN_ERROR;
    dc->clipped = true;
    dc->clip = r->rects;
    return r->rects.empty() ? NULLREGION : r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

VXPLATFORM_API int ReleaseDC(HWND, HDC hdc) {
    std::shared_ptr<Object> dropped;
    std::lock_guard g(gLock);
    auto it = gObjects.find(hdc);
    // Only window DCs from GetDC; a memory DC is left for DeleteDC.
    if (it == gObjects.end() || it->second->type != kDcType) return 0;
    dropped = std::move(it->second);
    gObjects.erase(it);
    return 1;
}

VXPLATFORM_API HDC CreateCompatibleDC(HDC) {
    auto dc = std::make_shared<Dc>(kMemDcType);
    // A new memory DC holds a 1 by 1 monochrome bitmap until another is selected.
    dc->stock = CreateBitmap(1, 1, 1, 1, nullptr);
    if (!dc->stock) return 0;
    // The DC holds both the stock handle, for DeleteDC, and a reference to that Bitmap.
    dc->bitmap = findBitmap(dc->stock);
    dc->selected = dc->stock;
    return insert(std::move(dc));
}

VXPLATFORM_API BOOL DeleteDC(HDC hdc) {
    std::shared_ptr<Object> dropped;
    HBITMAP stock = 0;
    {
        std::lock_guard g(gLock);
        auto it = gObjects.find(hdc);
        // Either kind of DC is taken.
        if (it == gObjects.end() || (it->second->type != kMemDcType && it->second->type != kDcType))
            return FALSE;
        stock = static_cast<Dc&>(*it->second).stock;
        dropped = std::move(it->second);
        gObjects.erase(it);
    }
    // The stock bitmap is deleted after the lock scope, since DeleteObject takes gLock itself and
    // std::mutex does not allow a second lock from the same thread.
    if (stock) DeleteObject(stock);
    return TRUE;
}

// Bitmaps go only into memory DCs, and the previous handle comes back (the stock bitmap the first
// time). A brush goes into any DC; anything else gives 0.
VXPLATFORM_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto dc = findDc(hdc);
    if (!dc) return 0;
    if (auto b = findBitmap(object)) {
        if (dc->type != kMemDcType) return 0;
        HBITMAP old = dc->selected;
        dc->bitmap = std::move(b);
        dc->selected = object;
        return old;
    }
    if (find<Brush>(object, kBrushType)) {
        HBRUSH old = dc->brush;
        dc->brush = object;
        return old;
    }
    return 0;
}

VXPLATFORM_API HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = findDc(hdc);
    if (!dc) return 0;
    if (type == kBitmapType) return dc->selected;
    if (type == kBrushType) return dc->brush;
    if (type == kPaletteType) return dc->palette;
    return 0;
}

VXPLATFORM_API int GetDeviceCaps(HDC hdc, int index) {
    auto dc = findDc(hdc);
    // Memory DCs report their bitmap's depth; HORZRES and VERTRES use a DC's bitmap size,
    // otherwise a fixed 1920 × 1080.
    int bits = dc && dc->bitmap && dc->type == kMemDcType ? dc->bitmap->bits : kScreenBits;
    switch (index) {
        case BITSPIXEL: return bits;
        case PLANES: return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: return kScreenDpi;
        case HORZRES: return dc && dc->bitmap ? dc->bitmap->width : 1920;
        case VERTRES: return dc && dc->bitmap ? dc->bitmap->height : 1080;
        case RASTERCAPS:  // no palette device
        case SIZEPALETTE: return 0;
    }
    return 0;
}

VXPLATFORM_API int SetStretchBltMode(HDC hdc, int mode) {
    auto dc = findDc(hdc);
    // A mode outside BLACKONWHITE … HALFTONE is refused with 0.
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    int old = dc->stretchMode;
    dc->stretchMode = mode;
    return old;
}

VXPLATFORM_API int GetStretchBltMode(HDC hdc) {
    auto dc = findDc(hdc);
    return dc ? dc->stretchMode : 0;
}

// ---- drawing ----

VXPLATFORM_API HBRUSH CreateSolidBrush(COLORREF color) {
    // The top byte of the COLORREF is dropped.
    return insert(std::make_shared<Brush>(color & 0x00FFFFFF));
}

VXPLATFORM_API int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    auto dc = findDc(hdc);
    auto br = find<Brush>(brush, kBrushType);
    if (!dc || !rect || !br) return 0;
    // Window DCs fill through X11 with the DC's clip; memory DCs fill their bitmap cut to its
    // bounds; DCs without pixels report success.
    if (dc->x11Window) {
        return vx::x11::fill(dc->x11Window, *rect, fromColorRef(br->color),
                             dc->clipped ? &dc->clip : nullptr)
                   ? 1
                   : 0;
    }
    auto b = target(dc);
    if (!b) return 1;
    LONG left = std::max<LONG>(rect->left, 0), top = std::max<LONG>(rect->top, 0);
    LONG right = std::min<LONG>(rect->right, b->width),
         bottom = std::min<LONG>(rect->bottom, b->height);
    if (left >= right || top >= bottom) return 1;
    uint32_t rgb = fromColorRef(br->color);
    NearestIndex nearest(b->colors);
    // 32-bit rows take the colour directly, with the fourth byte zero.
    if (b->bits == 32) {
        for (LONG y = top; y < bottom; ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(b->row(y)) + left, right - left, rgb);
        return 1;
    }
    // Work out the row once, then copy it.
    for (LONG x = left; x < right; ++x) writePixel(*b, b->row(top), x, rgb, &nearest);
    // E.g. 16 bits, left 3, right 5 gives bytes 6 to 10. Below 8 bits the end bytes also hold
    // neighbouring pixels, so those rows are written pixel by pixel.
    size_t first = size_t(left) * b->bits / 8, last = (size_t(right) * b->bits + 7) / 8;
    for (LONG y = top + 1; y < bottom; ++y) {
        if (b->bits >= 8)
            std::memcpy(b->row(y) + first, b->row(top) + first, last - first);
        else
            for (LONG x = left; x < right; ++x) writePixel(*b, b->row(y), x, rgb, &nearest);
    }
    return 1;
}

VXPLATFORM_API BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                               int ySrc, int widthSrc, int heightSrc, DWORD) {
    auto d = findDc(dest);
    auto s = findDc(src);
    if (!d || !s || !s->bitmap) return FALSE;
    if (d->x11Window) {
        const Bitmap& source = *s->bitmap;
        // Where the source rectangle reaches past the bitmap, the window keeps its pixels.
        const bool readBack = !covers(source, xSrc, ySrc, widthSrc, heightSrc);
        return paintWindow(*d, x, y, width, height, readBack, [&](Bitmap& area, LONG ox, LONG oy) {
            stretch(area, x + ox, y + oy, width, height, source, xSrc, ySrc, widthSrc, heightSrc,
                    false, 0);
        });
    }
    auto t = target(d);
    if (!t) return TRUE;  // a device without pixels of ours (screen): nothing to keep
    return stretch(*t, x, y, width, height, *s->bitmap, xSrc, ySrc, widthSrc, heightSrc, false, 0);
}

VXPLATFORM_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                           int ySrc, DWORD rop) {
    // BitBlt is StretchBlt with equal source and destination sizes.
    return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

VXPLATFORM_API int StretchDIBits(HDC dest, int x, int y, int width, int height, int xSrc, int ySrc,
                                 int widthSrc, int heightSrc, const void* bits,
                                 const BITMAPINFO* info, UINT usage, DWORD) {
    auto d = findDc(dest);
    if (!d || !bits) return 0;
    bool topDown = false;
    std::shared_ptr<Bitmap> view = describe(info, usage, topDown);
    if (!view) return 0;
    view->pixels = static_cast<uint8_t*>(const_cast<void*>(bits));
    // Bottom-up DIBs count the source origin from the bottom row.
    LONG top = topDown ? ySrc : view->height - ySrc - heightSrc;
    if (d->x11Window) {
        bool drawn =
            paintWindow(*d, x, y, width, height, false, [&](Bitmap& area, LONG ox, LONG oy) {
                stretch(area, x + ox, y + oy, width, height, *view, xSrc, top, widthSrc, heightSrc,
                        false, 0);
            });
        return drawn ? abs(heightSrc) : 0;
    }
    auto t = target(d);
    if (!t) return abs(heightSrc);
    if (!stretch(*t, x, y, width, height, *view, xSrc, top, widthSrc, heightSrc, false, 0))
        return 0;
    return abs(heightSrc);
}

VXPLATFORM_API BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc,
                                   int ySrc, int widthSrc, int heightSrc, UINT transparent) {
    auto d = findDc(dest);
    auto s = findDc(src);
    // Negative sizes (mirroring) are refused.
    if (!d || !s || !s->bitmap || width < 0 || height < 0 || widthSrc < 0 || heightSrc < 0)
        return FALSE;
    if (d->x11Window) {
        const Bitmap& source = *s->bitmap;
        // readBack is on, so pixels matching the key show what the window already had.
        return paintWindow(*d, x, y, width, height, true, [&](Bitmap& area, LONG ox, LONG oy) {
            stretch(area, x + ox, y + oy, width, height, source, xSrc, ySrc, widthSrc, heightSrc,
                    true, fromColorRef(transparent));
        });
    }
    auto t = target(d);
    if (!t) return TRUE;
    return stretch(*t, x, y, width, height, *s->bitmap, xSrc, ySrc, widthSrc, heightSrc, true,
                   fromColorRef(transparent));
}

VXPLATFORM_API COLORREF GetPixel(HDC hdc, int x, int y) {
    auto dc = findDc(hdc);
    auto b = target(dc);
    // Only DCs with a bitmap have pixels to read; window DCs give CLR_INVALID.
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
    uint32_t rgb = readPixel(*b, b->row(y), x);
    return RGB(BYTE(rgb >> 16), BYTE(rgb >> 8), BYTE(rgb));
}

VXPLATFORM_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = findDc(hdc);
    auto b = target(dc);
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
    NearestIndex nearest(b->colors);
    writePixel(*b, b->row(y), x, fromColorRef(color), &nearest);
    // Returns the colour actually stored, read back: RGB(255, 0, 0) in a 5-5-5 bitmap comes back
    // as RGB(248, 0, 0).
    return GetPixel(hdc, x, y);
}

// ---- palettes ----

VXPLATFORM_API HPALETTE CreatePalette(const LOGPALETTE* palette) {
    // Between 1 and 1024 entries are accepted.
    if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 1024) return 0;
    auto p = std::make_shared<Palette>();
    p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return insert(std::move(p));
}

VXPLATFORM_API HPALETTE CreateHalftonePalette(HDC) {
    auto p = std::make_shared<Palette>();
    // A 6 × 6 × 6 colour cube followed by a grey ramp: 256 entries.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p->entries.push_back(PALETTEENTRY{BYTE(r * 51), BYTE(g * 51), BYTE(b * 51), 0});
    for (int i = 0; p->entries.size() < 256; ++i) {
        // Greys (i + 1) × 255 / 41 for i 0 … 39 run from 6 to 248, which leaves out the black and
        // white the cube already has.
        BYTE v = BYTE((i + 1) * 255 / 41);
        p->entries.push_back(PALETTEENTRY{v, v, v, 0});
    }
    return insert(std::move(p));
}

VXPLATFORM_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count,
                                      PALETTEENTRY* entries) {
    auto p = find<Palette>(palette, kPaletteType);
    if (!p) return 0;
    // A null buffer asks for the entry count.
    if (!entries) return UINT(p->entries.size());
    if (start >= p->entries.size()) return 0;
    UINT n = std::min<UINT>(count, UINT(p->entries.size()) - start);
    std::copy(p->entries.begin() + start, p->entries.begin() + start + n, entries);
    return n;
}

VXPLATFORM_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    auto dc = findDc(hdc);
    // A null palette deselects; a handle that is not a palette is refused with 0.
    if (!dc || (palette && !find<Palette>(palette, kPaletteType))) return 0;
    HPALETTE old = dc->palette;
    dc->palette = palette;
    return old ? old : 0x00000001;  // the stock default palette
}

VXPLATFORM_API UINT RealizePalette(HDC hdc) {
    // A true-colour device has no system palette to map into.
    return findDc(hdc) ? 0 : 0xFFFFFFFF;
}

// ---- icons ----

VXPLATFORM_API HICON CreateIconFromBitmap(HBITMAP color) {
    // The icon shares the bitmap object itself, so later drawing into the bitmap shows in the
    // icon.
    auto b = findBitmap(color);
    if (!b) return 0;
    auto icon = std::make_shared<Icon>();
    icon->color = std::move(b);
    return insert(std::move(icon));
}

VXPLATFORM_API BOOL DestroyIcon(HICON icon) {
    std::shared_ptr<Object> dropped;
    std::lock_guard g(gLock);
    auto it = gObjects.find(icon);
    // Only icons are taken; their bitmap stays alive while others hold it.
    if (it == gObjects.end() || it->second->type != kIconType) return FALSE;
    dropped = std::move(it->second);
    gObjects.erase(it);
    return TRUE;
}

namespace vx::gdi {
// Like CreateDIBSection with DIB_RGB_COLORS, except that the pixels are not zeroed.
HBITMAP createDibSectionUncleared(const BITMAPINFO* info, void** bits) {
    return makeDibSection(info, DIB_RGB_COLORS, bits, false);
}

uint32_t windowDrawable(HWND hwnd) {
    // Only bindings made in this process through SetWindowDrawable.
    std::lock_guard g(gLock);
    auto it = gDrawables.find(hwnd);
    return it != gDrawables.end() ? it->second : 0;
}

size_t liveObjects() {
    // Counts every handle in the table, DCs and icons included.
    std::lock_guard g(gLock);
    return gObjects.size();
}
}  // namespace vx::gdi
