// CVxBitmap: the one in-memory bitmap of the control. A DIB section of 1, 8,
// 15, 16, 24 or 32 bits per pixel, rows stored bottom-up, reached through a
// line array whose entry 0 is the top row. It owns its DIB section, or shares
// the pixels of a caller's OLE picture while holding a reference to it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vx/comptr.h"
#include "vx/gdi.h"
#include "vx/olepicture.h"

namespace vx::picture {

// The image kit's exception: a code and a text.
class PLTextException : public std::runtime_error {
public:
    PLTextException(int code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};
constexpr int PL_ERRNO_MEMORY = 10;
constexpr int PL_ERRACCESS = 11;
constexpr int PL_ERRFORMAT = 2;

// The most memory one picture's pixels may take. A picture beyond it is
// refused before any of it is asked for, with the image kit's memory error,
// so that a size out of reason (a lying file, a caller's mistake) fails at
// once instead of exhausting the machine. The control sets it from its
// "PictureMemoryLimitMB" setting.
constexpr size_t kDefaultPictureMemoryLimit = size_t(1) << 30;
void setPictureMemoryLimit(size_t bytes);
size_t pictureMemoryLimit();
// Whether a picture of that size and depth stays within the limit.
bool fitsPictureMemoryLimit(LONG width, LONG height, int bits);

struct Resolution {
    LONG x = 0;
    LONG y = 0;
};

// A memory device context with a bitmap selected into it, for the drawing
// functions: the bitmap goes back out and the context away at the end. Empty
// (false) when no context could be made.
class SelectedDc {
public:
    explicit SelectedDc(HBITMAP bitmap) : m_dc(CreateCompatibleDC(0)) {
        if (m_dc) m_old = SelectObject(m_dc, bitmap);
    }
    ~SelectedDc() {
        if (!m_dc) return;
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    SelectedDc(const SelectedDc&) = delete;
    SelectedDc& operator=(const SelectedDc&) = delete;
    HDC get() const { return m_dc; }
    explicit operator bool() const { return m_dc != 0; }

private:
    HDC m_dc;
    HGDIOBJ m_old = 0;
};

class CVxBitmap {
public:
    CVxBitmap();
    ~CVxBitmap();
    CVxBitmap(const CVxBitmap&) = delete;
    CVxBitmap& operator=(const CVxBitmap&) = delete;

    // Makes a DIB section of that size and format (bits 1, 8, 15, 16, 24, 32). When
    // the bitmap already has exactly that size and format its memory is kept.
    // Given pixels (stride bytes per row, bottom-up like a DIB) are copied in.
    void Create(LONG width, LONG height, int bits, const uint8_t* pixels = nullptr,
                size_t stride = 0, Resolution resolution = {});
    // As Create, for a caller that writes every byte of every row itself.
    void CreateUncleared(LONG width, LONG height, int bits, Resolution resolution = {});
    bool LoadFromPicture(IUnknown* picture, bool copy);
    // Hands the DIB section to a new OLE picture; the bitmap is empty afterwards.
    IUnknown* ToPicture();
    void CreateCopy(const CVxBitmap& source, int bits = 0);
    void FillAll(COLORREF color);
    HBITMAP GetHandle() const;
    HPALETTE GetPalette();
    CVxBitmap& Field(int index);
    CVxBitmap& Scratch();
    void Free();
    // Takes a frame that lives in someone else's memory (a video source's): the
    // header and colour table are copied, the pixels are used where they are,
    // without owning them. The bitmap is valid while the owner keeps the frame.
    // False (and the bitmap empty) for a format the bitmap cannot describe.
    bool Attach(const BITMAPINFOHEADER& header, uint8_t* pixels);

    bool empty() const { return m_pixels == nullptr; }
    LONG width() const { return m_width; }
    LONG height() const { return m_height; }
    int bits() const { return m_bits; }
    bool isGrey() const { return m_grey; }
    bool isShared() const { return m_shared; }
    uint8_t* pixels() const { return m_pixels; }
    size_t stride() const { return m_stride; }
    // Bytes of one row without padding (5-5-5 pixels take two bytes).
    size_t rowBytes() const {
        return (size_t(m_width) * size_t(m_bits == 15 ? 16 : m_bits) + 7) / 8;
    }
    size_t bytesPerPixel() const { return (m_bits + 7) / 8; }
    size_t memorySize() const { return m_stride * size_t(m_height); }
    uint8_t* line(LONG y) const { return m_lines[y]; }
    uint8_t* const* lines() const { return m_lines.data(); }
    Resolution resolution() const { return m_resolution; }
    void setResolution(Resolution r) { m_resolution = r; }

    // The DIB header (with colour table or masks following it).
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(m_header); }
    BITMAPINFOHEADER& header() { return *reinterpret_cast<BITMAPINFOHEADER*>(m_header); }
    const BITMAPINFOHEADER& header() const {
        return *reinterpret_cast<const BITMAPINFOHEADER*>(m_header);
    }
    RGBQUAD* colors() { return reinterpret_cast<RGBQUAD*>(m_header + 40); }
    const RGBQUAD* colors() const { return reinterpret_cast<const RGBQUAD*>(m_header + 40); }
    int colorCount() const { return m_bits <= 8 ? 1 << m_bits : 0; }
    // Rechecks the grey mark after the colour table was changed.
    void updateGrey();
    // Frames of video sources may declare packed 4:2:2 data in a 16-bit bitmap.
    bool isYuy2() const { return header().biCompression == FCC_YUY2; }
    void setYuy2() { header().biCompression = FCC_YUY2; }

    // Copies the colour table into the DIB section itself (drawing reads it there).
    void syncColorTable();

    // Stretches the source rectangle (top-based rows) into the destination rectangle
    // of a device context: the palette selected in the foreground or background and
    // realised, the stretch mode set (COLORONCOLOR when 0 is given), StretchDIBits
    // while sharing a picture's pixels, StretchBlt from a memory DC otherwise; the
    // context's mode and palette are restored. False when the copy failed.
    bool Draw(HDC hdc, const RECT& dest, const RECT& source, HPALETTE palette = 0,
              bool background = true, int stretchMode = 0, DWORD rop = SRCCOPY);

private:
    void buildLines();
    // The colour table of a new 1- or 8-bit bitmap: black to white.
    void setGreyColors();
    void create(LONG width, LONG height, int bits, const uint8_t* pixels, size_t stride,
                Resolution resolution, bool clear);
    void setFormatHeader(LONG width, LONG height, int bits, bool bitfields);
    void releaseContents();
    void copyLoad(HBITMAP handle, HPALETTE palette);
    void readPalette(HBITMAP handle, HPALETTE palette);

    alignas(8) uint8_t m_header[40 + 256 * 4];
    LONG m_width = 0;
    LONG m_height = 0;
    int m_bits = 0;
    bool m_grey = false;
    size_t m_stride = 0;
    uint8_t* m_pixels = nullptr;
    std::vector<uint8_t*> m_lines;
    Resolution m_resolution;
    HBITMAP m_handle = 0;  // owned DIB section
    HPALETTE m_palette = 0;
    bool m_shared = false;
    ComPtr<IPicture> m_heldPicture;
    HBITMAP m_sharedHandle = 0;
    std::unique_ptr<CVxBitmap> m_scratch;
    std::unique_ptr<CVxBitmap> m_fields[2];
};

// Depth normalisation: 0 or less takes the default (or the screen's depth);
// 1 stays 1, 2 … 8 → 8, 9 … 24 → 24, above → 32.
int normaliseDepth(LONG bits, int defaultBits = 0);

}  // namespace vx::picture
