/*
 * Holds a picture as a DIB. The pixels are either a DIB section this object owns (m_handle) or
 * pixels shared from a picture object or from a caller's buffer (m_shared). m_lines points at each
 * row, top row first. create builds new memory, or reuses the owned memory, under a process-wide
 * size limit. LoadFromPicture, Attach and CreateCopy fill the bitmap from elsewhere, and ToPicture
 * hands an owned section over to a new picture object. The colour table sits in m_header after the
 * 40-byte header, and syncColorTable must push it to the section after it changes. Depth 15 means
 * 16-bit 5-5-5 and depth 16 means 5-6-5 with masks.
 */
#include "bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert.h"
#include "decode.h"

namespace vx::picture {
namespace {

// These are the red, green and blue masks written after the header when biCompression is
// BI_BITFIELDS.
constexpr DWORD kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr DWORD kMask565[3] = {0xF800, 0x07E0, 0x001F};

[[noreturn]] void outOfMemory() {
    throw PLTextException(PL_ERRNO_MEMORY, "Out of memory creating bitmap.");
}

// A size or depth no bitmap can have: the caller's argument is wrong.
[[noreturn]] void noSuchBitmap(LONG width, LONG height, int bits) {
    throw PLTextException(PL_ERRFORMAT, "No bitmap can be " + std::to_string(width) + " x " +
                                            std::to_string(height) + " pixels at " +
                                            std::to_string(bits) + " bits per pixel.");
}

// 15 is accepted as its own depth, stored as 16-bit 5-5-5.
bool validBits(int bits) {
    return bits == 1 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The limit is atomic so a setter on one thread and a create on another each see a whole value.
std::atomic<size_t> gPictureMemoryLimit{kDefaultPictureMemoryLimit};

LONG dpiToMetre(LONG dpi) {
    // At 96 dpi this gives 960000 / 254 = 3779 pixels per metre, truncated.
    return static_cast<LONG>(dpi * 10000LL / 254);
}

// A memory device context holding one bitmap for the length of a scope.

}  // namespace

void setPictureMemoryLimit(size_t bytes) {
    gPictureMemoryLimit = bytes;
}

size_t pictureMemoryLimit() {
    return gPictureMemoryLimit;
}

bool fitsPictureMemoryLimit(LONG width, LONG height, int bits) {
    // Non-positive sizes pass this check; create refuses them before it calls here.
    if (width <= 0 || height <= 0) return true;
    // In 64 bits: a row of 2^31 pixels at 32 bits does not overflow.
    const uint64_t stride = gdi::dibStride(width, bits == 15 ? 16 : bits);
    return stride * uint64_t(height) <= gPictureMemoryLimit;
}

// With defaultBits 0 the screen's depth is used. For example, 4 gives 8, 15 or 16 gives 24, and 25
// gives 32.
int normaliseDepth(LONG bits, int defaultBits) {
    if (bits <= 0) {
        if (defaultBits > 0) {
            bits = defaultBits;
        } else {
            bits = GetDeviceCaps(gdi::WindowDc(0).get(), BITSPIXEL);
        }
    }
    if (bits == 1) return 1;
    if (bits <= 8) return 8;
    if (bits <= 24) return 24;
    return 32;
}

CVxBitmap::CVxBitmap() {
    std::memset(m_header, 0, sizeof m_header);
}

CVxBitmap::~CVxBitmap() {
    Free();
}

// Free also drops the scratch and field bitmaps. releaseContents keeps them, so Attach can let the
// next video frame reuse them.
void CVxBitmap::Free() {
    releaseContents();
    m_scratch.reset();
    m_fields[0].reset();
    m_fields[1].reset();
}

// Pixels that are only shared are not freed here. Resetting m_heldPicture releases the picture
// that owns them.
void CVxBitmap::releaseContents() {
    if (m_palette) DeleteObject(m_palette);
    m_palette = 0;
    m_lines.clear();
    if (m_handle) DeleteObject(m_handle);
    m_handle = 0;
    m_heldPicture.reset();
    m_sharedHandle = 0;
    m_shared = false;
    m_pixels = nullptr;
    m_width = m_height = 0;
    m_bits = 0;
    m_stride = 0;
    m_grey = false;
}

void CVxBitmap::setFormatHeader(LONG width, LONG height, int bits, bool bitfields) {
    std::memset(m_header, 0, sizeof m_header);
    BITMAPINFOHEADER& h = header();
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    // Depth 15 is written as 16 bits; only create's bitfields choice tells it apart from 5-6-5.
    h.biBitCount = WORD(bits == 15 ? 16 : bits);
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = dpiToMetre(m_resolution.x);
    h.biYPelsPerMeter = dpiToMetre(m_resolution.y);
    // A 5-6-5 bitmap always declares its masks: without them every reader takes
    // 16-bit data for 5-5-5. A 5-5-5 bitmap declares them when asked (copies).
    if (bits == 16 || (bits == 15 && bitfields)) {
        h.biCompression = BI_BITFIELDS;
        std::memcpy(m_header + 40, bits == 16 ? kMask565 : kMask555, sizeof kMask555);
    }
    h.biSizeImage = DWORD(gdi::dibStride(width, h.biBitCount) * size_t(height));
}

void CVxBitmap::buildLines() {
    // DIB rows run bottom-up, so with height 3, m_lines[0] is m_pixels + 2 * stride.
    m_lines.resize(size_t(m_height));
    for (LONG y = 0; y < m_height; ++y)
        m_lines[size_t(y)] = m_pixels + size_t(m_height - 1 - y) * m_stride;
}

void CVxBitmap::Create(LONG width, LONG height, int bits, const uint8_t* pixels, size_t stride,
                       Resolution resolution) {
    create(width, height, bits, pixels, stride, resolution, true);
}

void CVxBitmap::CreateUncleared(LONG width, LONG height, int bits, Resolution resolution) {
    create(width, height, bits, nullptr, 0, resolution, false);
}

// The old memory is reused only when it is owned, the same size and depth, and not YUY2. Any other
// case resets everything, scratch and field bitmaps included.
void CVxBitmap::create(LONG width, LONG height, int bits, const uint8_t* pixels, size_t stride,
                       Resolution resolution, bool clear) {
    if (!validBits(bits) || width <= 0 || height <= 0) noSuchBitmap(width, height, bits);
    if (!fitsPictureMemoryLimit(width, height, bits)) {
        // The kit's text stays what callers know; the reason goes to the log.
        std::fprintf(stderr,
                     "picture: %ld x %ld pixels at %d bits is more than the limit of %zu MiB "
                     "(PictureMemoryLimitMB)\n",
                     long(width), long(height), bits, pictureMemoryLimit() >> 20);
        outOfMemory();
    }
    // Resolution and, at 8 bits or below, the grey table are refreshed on the kept memory.
    if (m_pixels && !m_shared && width == m_width && height == m_height && bits == m_bits &&
        !isYuy2()) {
        m_resolution = resolution;
        header().biXPelsPerMeter = dpiToMetre(resolution.x);
        header().biYPelsPerMeter = dpiToMetre(resolution.y);
        // A kept bitmap gets the fresh colour table of a new one, as any Create does.
        if (bits <= 8) {
            setGreyColors();
            syncColorTable();
        }
        if (pixels) std::memcpy(m_pixels, pixels, std::min(stride, m_stride) * size_t(height));
        return;
    }
    releaseContents();
    m_scratch.reset();
    m_fields[0].reset();
    m_fields[1].reset();
    m_resolution = resolution;
    setFormatHeader(width, height, bits, false);
    if (bits <= 8) setGreyColors();
    void* memory = nullptr;
    // With clear set, CreateDIBSection gives zeroed memory; otherwise the uncleared variant is
    // used, for callers that overwrite every byte.
    m_handle = clear ? CreateDIBSection(0, info(), DIB_RGB_COLORS, &memory, nullptr, 0)
                     : gdi::createDibSectionUncleared(info(), &memory);
    if (!m_handle) outOfMemory();
    m_pixels = static_cast<uint8_t*>(memory);
    m_width = width;
    m_height = height;
    m_bits = bits;
    m_stride = gdi::dibStride(width, bits == 15 ? 16 : bits);
    m_grey = bits == 8;
    // If the line table cannot be allocated, the section is released, so no half-built bitmap is
    // left, and the kit's out-of-memory exception is thrown.
    try {
        buildLines();
    } catch (const std::bad_alloc&) {
        releaseContents();
        outOfMemory();
    }
    // Here a stride of 0 stands for the bitmap's own stride. Rows are copied as one block of
    // min(stride, m_stride) * height bytes.
    if (pixels)
        std::memcpy(m_pixels, pixels,
                    std::min(stride ? stride : m_stride, m_stride) * size_t(height));
}

void CVxBitmap::setGreyColors() {
    // At 8 bits, n is 256 and step 1. At 1 bit, n is 2 and step 255, giving black and white.
    // m_grey is set only for the 256-entry case.
    int n = 1 << header().biBitCount, step = 255 / (n - 1);
    for (int i = 0; i < n; ++i)
        colors()[i] = RGBQUAD{BYTE(i * step), BYTE(i * step), BYTE(i * step), 255};
    m_grey = n == 256;
}

// The table counts as grey only when every one of the 256 entries has red, green and blue equal to
// its index; the fourth byte is not checked.
void CVxBitmap::updateGrey() {
    m_grey = false;
    if (m_bits != 8) return;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = colors()[i];
        if (c.rgbRed != i || c.rgbGreen != i || c.rgbBlue != i) return;
    }
    m_grey = true;
}

void CVxBitmap::readPalette(HBITMAP handle, HPALETTE palette) {
    int n = colorCount();
    if (!n) return;
    // A query for zero entries returns the palette's size. At most colorCount entries are taken
    // from it; without a palette, the section's own table is read through a DC that selects it.
    UINT available = palette ? GetPaletteEntries(palette, 0, 0, nullptr) : 0;
    if (palette && available) {
        for (UINT i = 0; i < available && i < UINT(n); ++i) {
            PALETTEENTRY e{};
            GetPaletteEntries(palette, i, 1, &e);
            // PALETTEENTRY is ordered red, green, blue, while RGBQUAD is blue, green, red.
            colors()[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
        }
    } else {
        SelectedDc dc(handle);
        GetDIBColorTable(dc.get(), 0, UINT(n), colors());
    }
    updateGrey();
}

// The first GetDIBits call, with no bits buffer, only describes the bitmap. The copy's depth is
// then chosen: above 8 bits gives 32, 2 to 8 bits gives 8, and 1 bit stays 1, so 4 bits becomes 8
// and 16 becomes 32.
void CVxBitmap::copyLoad(HBITMAP handle, HPALETTE palette) {
    BITMAPINFOHEADER probe{};
    probe.biSize = 40;
    alignas(8) uint8_t buffer[40 + 256 * 4] = {};
    std::memcpy(buffer, &probe, sizeof probe);
    const gdi::WindowDc screen(0);
    int described = GetDIBits(screen.get(), handle, 0, 0, nullptr,
                              reinterpret_cast<BITMAPINFO*>(buffer), DIB_RGB_COLORS);
    const auto* desc = reinterpret_cast<const BITMAPINFOHEADER*>(buffer);
    if (!described || desc->biWidth <= 0 || desc->biHeight == 0)
        throw PLTextException(PL_ERRFORMAT, "The picture's bitmap cannot be read.");
    int source = desc->biBitCount;
    int target = source > 8 ? 32 : (source >= 2 ? 8 : source);
    // The copy is always bottom-up with a positive height, whichever way the source runs.
    LONG height = desc->biHeight < 0 ? -desc->biHeight : desc->biHeight;
    // 32-bit rows have no padding and GetDIBits writes every pixel of them.
    if (target == 32)
        CreateUncleared(desc->biWidth, height, target);
    else
        Create(desc->biWidth, height, target);
    // GetDIBits converts the source into the format m_header describes.
    GetDIBits(screen.get(), handle, 0, UINT(height), m_pixels,
              reinterpret_cast<BITMAPINFO*>(m_header), DIB_RGB_COLORS);
    if (target <= 8) {
        // At equal depth the source's palette is kept. After a conversion, updateGrey judges the
        // table that GetDIBits left in m_header.
        if (source == target)
            readPalette(handle, palette);
        else
            updateGrey();
        syncColorTable();
    }
}

// Only bitmap-type pictures are taken. With copy false, the section's own memory is shared when
// possible, and m_heldPicture keeps the picture alive as long as that memory is used.
bool CVxBitmap::LoadFromPicture(IUnknown* object, bool copy) {
    if (!object) return false;
    ComPtr<IPicture> picture;
    if (FAILED(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put()))) ||
        !picture)
        return false;
    SHORT type = PICTYPE_NONE;
    OLE_HANDLE handle = 0, palette = 0;
    picture->get_Type(&type);
    picture->get_Handle(&handle);
    picture->get_hPal(&palette);
    if (type != PICTYPE_BITMAP || !handle) return false;

    // From here the old contents are gone: a later false return leaves the bitmap empty.
    releaseContents();
    m_scratch.reset();
    m_fields[0].reset();
    m_fields[1].reset();
    m_resolution = {};
    if (!copy) {
        std::memset(m_header, 0, sizeof m_header);
        header().biSize = 40;
        header().biPlanes = 1;
        int described = GetDIBits(gdi::WindowDc(0).get(), handle, 0, 0, nullptr,
                                  reinterpret_cast<BITMAPINFO*>(m_header), DIB_RGB_COLORS);
        if (!described) return false;
        BITMAPINFOHEADER& h = header();
        // Any depth other than 16 is read as BI_RGB. A 16-bit bitmap keeps the compression
        // GetDIBits reports, so only a plain BI_RGB 16-bit bitmap can be shared.
        if (h.biBitCount != 16) h.biCompression = BI_RGB;
        DIBSECTION ds{};
        int got = GetObject(handle, sizeof ds, &ds);
        // Memory is shared only for an uncompressed, bottom-up DIB section. A full DIBSECTION from
        // GetObject together with a bits pointer marks the bitmap as a DIB section.
        if (h.biCompression == BI_RGB && got == int(sizeof ds) && ds.dsBm.bmBits &&
            h.biHeight > 0) {
            m_pixels = static_cast<uint8_t*>(ds.dsBm.bmBits);
            m_width = h.biWidth;
            m_height = h.biHeight;
            m_bits = h.biBitCount == 16 ? 15 : h.biBitCount;  // 16 bits without masks are 5-5-5
            m_stride = size_t(ds.dsBm.bmWidthBytes);
            m_shared = true;
            m_sharedHandle = handle;
            m_heldPicture = picture;
            buildLines();
            if (m_bits <= 8) readPalette(handle, palette);
            return true;
        }
        // Compressed or device-dependent: fall back to a copy.
    }
    copyLoad(handle, palette);
    return true;
}

bool CVxBitmap::Attach(const BITMAPINFOHEADER& h, uint8_t* pixels) {
    // The field and scratch bitmaps stay: the next frame of a video reuses their memory.
    releaseContents();
    m_resolution = {};
    const int depth = h.biBitCount;
    const bool yuy2 = h.biCompression == FCC_YUY2 && depth == 16;
    const bool masks = h.biCompression == BI_BITFIELDS && (depth == 16 || depth == 32);
    // Some decoders leave the first 32 bits of the 5-5-5 media subtype as the compression.
    const bool subtype555 = h.biCompression == 0xE436EB7C && depth == 16;
    // Any other depth, a top-down height, an unknown compression or more than kMaxDecodedPixels
    // pixels is refused before the current header is touched.
    if (!pixels || h.biSize < 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biPlanes > 1 ||
        (h.biCompression != BI_RGB && !masks && !yuy2 && !subtype555) ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32) ||
        int64_t(h.biWidth) * h.biHeight > kMaxDecodedPixels)
        return false;
    std::memset(m_header, 0, sizeof m_header);
    std::memcpy(m_header, &h, 40);
    header().biSize = 40;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(&h) + 40;
    if (depth <= 8) {
        // An 8-bit header with biClrUsed 16 copies 16 entries; 0 or 256 and above copies 256. The
        // rest of the table stays zero.
        DWORD entries = h.biClrUsed && h.biClrUsed < (1u << depth) ? h.biClrUsed : (1u << depth);
        std::memcpy(m_header + 40, table, entries * 4);
    } else if (masks) {
        std::memcpy(m_header + 40, table, 12);
    }
    m_width = h.biWidth;
    m_height = h.biHeight;
    // 16 bits are 5-6-5 only when the masks say so.
    m_bits = depth == 16 && !yuy2 && !(masks && std::memcmp(table, kMask565, 12) == 0) ? 15 : depth;
    // 16-bit BI_RGB gives 15, BI_BITFIELDS with the 5-6-5 masks gives 16, and YUY2 stays 16. A
    // 15-bit header is rewritten as BI_RGB, so any masks after it are ignored.
    if (m_bits == 15) header().biCompression = BI_RGB;
    m_stride = gdi::dibStride(m_width, depth);
    m_pixels = pixels;
    m_shared = true;  // foreign memory: drawn with StretchDIBits, never reused or freed
    // The stride follows the header's depth, so 15-bit rows are sized as 16-bit rows.
    buildLines();
    if (m_bits <= 8) updateGrey();
    return true;
}

// Pixels attached through Attach have no handle, so the result there is 0.
HBITMAP CVxBitmap::GetHandle() const {
    return m_shared ? m_sharedHandle : m_handle;
}

// The palette is built once from the colour table and cached until releaseContents or ToPicture
// clears it.
HPALETTE CVxBitmap::GetPalette() {
    if (m_palette || m_bits > 8 || !m_pixels) return m_palette;
    int n = colorCount();
    std::vector<uint8_t> buffer(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(n));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buffer.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(n);
    for (int i = 0; i < n; ++i)
        lp->palPalEntry[i] =
            PALETTEENTRY{colors()[i].rgbRed, colors()[i].rgbGreen, colors()[i].rgbBlue, 0};
    m_palette = CreatePalette(lp);
    return m_palette;
}

void CVxBitmap::syncColorTable() {
    // A bitmap without a handle, such as one filled by Attach, keeps its table only in m_header.
    if (m_bits > 8 || !GetHandle()) return;
    SelectedDc dc(GetHandle());
    SetDIBColorTable(dc.get(), 0, UINT(colorCount()), colors());
}

IUnknown* CVxBitmap::ToPicture() {
    if (!m_pixels) return nullptr;
    if (m_shared) {
        // A picture made from shared pixels would depend on the other picture's
        // lifetime: hand over an owned copy instead.
        CVxBitmap copy;
        // A depth of 0 keeps the source's depth.
        copy.CreateCopy(*this, 0);
        return copy.ToPicture();
    }
    HBITMAP handle = m_handle;
    HPALETTE palette = GetPalette();
    if (m_bits <= 8) syncColorTable();
    // Detach: the DIB section and the palette now belong to the picture.
    m_handle = 0;
    // Both handles are zeroed before releaseContents, so it leaves them alive for the picture.
    // After this call the bitmap is empty whether or not the picture is made.
    m_palette = 0;
    releaseContents();
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = handle;
    desc.bmp.hpal = palette;
    // TRUE makes the picture own the handles; the failure path below deletes them itself.
    IUnknown* result = nullptr;
    if (FAILED(OleCreatePictureIndirect(&desc, IID_IUnknown, TRUE,
                                        reinterpret_cast<void**>(&result)))) {
        DeleteObject(handle);
        if (palette) DeleteObject(palette);
        return nullptr;
    }
    return result;
}

bool CVxBitmap::Draw(HDC hdc, const RECT& dest, const RECT& source, HPALETTE palette,
                     bool background, int stretchMode, DWORD rop) {
    if (!m_pixels || !hdc) return false;
    HPALETTE oldPalette = 0;
    if (palette) {
        oldPalette = SelectPalette(hdc, palette, background ? TRUE : FALSE);
        RealizePalette(hdc);
    }
    // A stretch mode of 0 means COLORONCOLOR. The old mode is put back afterwards.
    int oldMode = SetStretchBltMode(hdc, stretchMode ? stretchMode : COLORONCOLOR);
    const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    const LONG sw = source.right - source.left, sh = source.bottom - source.top;
    bool ok;
    // With a height of 100 and a source bottom of 30, the first row read is 70 counted from the
    // bottom.
    if (m_shared) {
        // A DIB counts its source rows from the bottom.
        ok = StretchDIBits(hdc, dest.left, dest.top, dw, dh, source.left, m_height - source.bottom,
                           sw, sh, m_pixels, info(), DIB_RGB_COLORS, rop) != 0;
    } else {
        SelectedDc memory(m_handle);
        // The table is pushed on each draw, since colors() may have changed since the last sync.
        if (m_bits <= 8) SetDIBColorTable(memory.get(), 0, UINT(colorCount()), colors());
        ok = StretchBlt(hdc, dest.left, dest.top, dw, dh, memory.get(), source.left, source.top, sw,
                        sh, rop) != FALSE;
    }
    if (oldMode) SetStretchBltMode(hdc, oldMode);
    if (palette) SelectPalette(hdc, oldPalette, TRUE);
    return ok;
}

// Filling goes through GDI on the handle, so attached pixels without a handle are left as they
// are.
void CVxBitmap::FillAll(COLORREF color) {
    HBITMAP handle = GetHandle();
    if (!handle) return;
    if (m_bits <= 8) syncColorTable();
    SelectedDc dc(handle);
    HBRUSH brush = CreateSolidBrush(color);
    RECT all{0, 0, m_width, m_height};
    FillRect(dc.get(), &all, brush);
    DeleteObject(brush);
}

// The scratch bitmap is made on first use and kept until Free or a new create.
CVxBitmap& CVxBitmap::Scratch() {
    if (!m_scratch) m_scratch = std::make_unique<CVxBitmap>();
    return *m_scratch;
}

// Index parity picks one of two field bitmaps. A field is rebuilt when it is empty or when its
// header, table or masks differ from this bitmap's.
CVxBitmap& CVxBitmap::Field(int index) {
    auto& field = m_fields[index & 1];
    if (!field) field = std::make_unique<CVxBitmap>();
    // The compared bytes are the 40-byte header plus the colour table at 8 bits or below, or else
    // the 12 mask bytes.
    const size_t headerBytes = 40 + (m_bits <= 8 ? size_t(colorCount()) * 4 : 12);
    if (field->empty() || std::memcmp(field->m_header, m_header, headerBytes) != 0) {
        field->m_resolution = m_resolution;
        field->Create(m_width, m_height, m_bits);
        // The header is copied after Create so the field's compression and masks match this
        // bitmap's exactly.
        std::memcpy(field->m_header, m_header, headerBytes);
        field->m_grey = m_grey;
        field->syncColorTable();
    }
    return *field;
}

void CVxBitmap::CreateCopy(const CVxBitmap& source, int bits) {
    // Copying from itself or from an empty bitmap does nothing.
    if (&source == this || source.empty()) return;
    int s = source.m_bits;
    int t = bits ? bits : s;
    if (t == s) {
        // The 4 bytes at offset 16 are biCompression, so 5-5-5 with masks and without them count
        // as different formats.
        bool sameFormat = m_pixels && !m_shared && m_width == source.m_width &&
                          m_height == source.m_height && m_bits == s &&
                          std::memcmp(m_header + 16, source.m_header + 16, 4) == 0;
        if (!sameFormat) {
            // Whole rows are copied below, padding included: nothing to clear first.
            CreateUncleared(source.m_width, source.m_height, s, source.m_resolution);
            // After the header come the colour table at 8 bits or below, or else the 12 mask
            // bytes.
            size_t extra = s <= 8 ? size_t(source.colorCount()) * 4 : 12;
            header().biCompression = source.header().biCompression;
            std::memcpy(m_header + 40, source.m_header + 40, extra);
            m_grey = source.m_grey;
            syncColorTable();
        }
        m_resolution = source.m_resolution;
        // Copying through m_lines keeps the top rows aligned even when the two strides differ.
        size_t n = std::min(m_stride, source.m_stride);
        for (LONG y = 0; y < m_height; ++y) std::memcpy(m_lines[y], source.m_lines[y], n);
        return;
    }
    // A depth change builds a cleared bitmap and converts into it. At 8 bits or below the grey
    // flag is then worked out again and the table synced.
    Create(source.m_width, source.m_height, t, nullptr, 0, source.m_resolution);
    convertInto(source, *this);
    if (m_bits <= 8) {
        updateGrey();
        syncColorTable();
    }
}

}  // namespace vx::picture
