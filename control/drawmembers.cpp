// Drawing and picture extraction: one sample of the open media drawn into a
// device context or a picture, or returned as a picture. The rectangle and
// zoom rules run in front of the clip's frame preparation; the output stage
// copies, stretches or resamples the prepared frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "decode.h"
#include "transform.h"
#include "vx/vxavi.h"
#include "vxavictrl.h"

namespace vx::control {

using picture::CVxBitmap;
using source::FrameRect;
using C = CVxAVICtrl;

namespace {

constexpr LONG kEmptyRect = results::kFailed;  // the area to draw is empty
constexpr LONG kFrameOtherSize = vx::kFrameOtherSize;
constexpr LONG kFrameOutside = vx::kFrameOutside;
constexpr LONG kMaxZoom = 2000;

// The frame's colour modes of PicturePartExPix.
enum ColorMode { kRgb32 = 0, kRgb24 = 1, kRgb8 = 2, kY8 = 3 };

struct Size {
    LONG w = 0, h = 0;
};

LONG clampLong(int64_t v) {
    return LONG(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
LONG roundUpEven(LONG v) {
    return v + (v & 1);
}

// The rectangle and zoom rules: normalise the source rectangle against the
// W × H mode frame and work out the output size.
LONG applyRules(CVxVideoClip& clip, LONG zoom, LONG destWidth, LONG destHeight, FrameRect& src,
                Size& out) {
    if (!clip.isOpen()) return results::kNothingOpen;
    const LONG W = clip.m_geometry.width, H = clip.m_geometry.height;
    if (zoom <= 0 && destWidth <= 0 && destHeight <= 0) {
        // Stretch: the whole frame into the size the caller passed as the source's.
        out = {src.w, src.h};
        src = {0, 0, W, H};
        return 0;
    }
    int64_t x = src.x, y = src.y, w = src.w <= 0 ? W : src.w, h = src.h <= 0 ? H : src.h;
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min<int64_t>(w, W - x);
    h = std::min<int64_t>(h, H - y);
    if (w < 1 || h < 1) return kEmptyRect;
    src = {LONG(x), LONG(y), LONG(w), LONG(h)};
    if (destWidth <= 0 && destHeight <= 0) {
        const double z = std::min(zoom, kMaxZoom);  // above 0 here
        out = {clampLong(std::llround(z * double(w) * 0.01)),
               clampLong(std::llround(z * double(h) * 0.01))};
    } else if (destWidth == w && destHeight == h) {
        out = {LONG(w), LONG(h)};
    } else {
        const double scale =
            std::max(0.0, std::min(double(destWidth) / double(w), double(destHeight) / double(h)));
        out = {clampLong(std::llround(double(w) * scale)),
               clampLong(std::llround(double(h) * scale))};
    }
    return 0;
}

void fill(HDC hdc, const RECT& rect, OLE_COLOR color) {
    HBRUSH brush = CreateSolidBrush(gdiColor(color));
    FillRect(hdc, &rect, brush);
    DeleteObject(brush);
}

// Whether the prepared frame may be read: the source's own frame only once
// the source holds it.
bool readable(CVxVideoClip& clip) {
    return !clip.m_preparation.preparedIsSourceFrame() ||
           clip.m_source.WaitReady(results::kFrameWaitMs);
}

// A whole frame drawn 1:1 over the whole of a memory DC's 32-bit bitmap (a
// picture's) goes straight into the bitmap's rows, in one pass where the mode
// allows: the result of preparing it there, or nothing when that does not apply.
std::optional<LONG> drawInto(CVxVideoClip& clip, LONG sample, const FrameRect& src, HDC hdc,
                             const RECT& dest) {
    const LONG W = clip.m_geometry.width, H = clip.m_geometry.height;
    if (!(src == FrameRect{0, 0, W, H}) ||
        !(dest.left == 0 && dest.top == 0 && dest.right == W && dest.bottom == H))
        return std::nullopt;
    uint8_t* top = nullptr;
    ptrdiff_t stride = 0;
    int width = 0, height = 0;
    if (!GetDCBitmapRows(hdc, &top, &stride, &width, &height) || width != W || height != H)
        return std::nullopt;
    return clip.PrepareInto(sample, PixelTarget{top, stride, width, height, kPixelBgra});
}

// Stretches the whole bitmap into the rectangle (nearest neighbour).
void drawWhole(CVxBitmap& bitmap, HDC hdc, const RECT& dest) {
    bitmap.Draw(hdc, dest, RECT{0, 0, bitmap.width(), bitmap.height()}, 0, false, COLORONCOLOR,
                SRCCOPY);
}

// Runs 'draw' on the picture's current DC, or on a memory DC the picture is
// selected into for the call. -1 without an OLE picture.
template <class Draw>
LONG onPicture(IUnknown* object, Draw draw) {
    ComPtr<IPicture> picture;
    if (!object ||
        FAILED(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put()))) ||
        !picture)
        return kEmptyRect;
    HDC current = 0;
    picture->get_CurDC(&current);
    if (current) return draw(current);
    HDC memory = CreateCompatibleDC(0);
    if (!memory) return kEmptyRect;
    HGDIOBJ previous = GetCurrentObject(memory, OBJ_BITMAP);
    HDC previousDc = 0;
    OLE_HANDLE handle = 0;
    LONG result = kEmptyRect;
    if (SUCCEEDED(picture->SelectPicture(memory, &previousDc, &handle))) {
        result = draw(memory);
        SelectObject(memory, previous);
        picture->SelectPicture(previousDc, nullptr, nullptr);
    }
    DeleteDC(memory);
    return result;
}

// Copies a bitmap's rows into another of the same size and depth.
void copyRows(const CVxBitmap& from, CVxBitmap& to) {
    for (LONG y = 0; y < from.height(); ++y) std::memcpy(to.line(y), from.line(y), from.rowBytes());
}

bool sameShape(const CVxBitmap& a, const CVxBitmap& b) {
    return a.width() == b.width() && a.height() == b.height() && a.bits() == b.bits();
}

}  // namespace

OLE_COLOR C::ownerBackColor(CVxVideoClip& clip) {
    std::lock_guard holders(clip.m_holdersLock);
    return clip.m_owner ? clip.m_owner->GetBackColor() : m_backColor;
}

// ---- device contexts ----
LONG C::Draw(LONG nHDC, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
             LONG nHeight) {
    return DrawEx(nHDC, nSample, nZoom, nLeft, nTop, nWidth, nHeight, 0, 0);
}

LONG C::DrawEx(LONG nHDC, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
               LONG nHeight, LONG nPosX, LONG nPosY) {
    // A negative left or top edge moves the picture instead of cutting the source.
    if (nLeft < 0) {
        nWidth = clampLong(int64_t(nWidth) + nLeft);
        nPosX = clampLong(int64_t(nPosX) + (-int64_t(nLeft) * nZoom + 50) / 100);
        nLeft = 0;
    }
    if (nTop < 0) {
        nHeight = clampLong(int64_t(nHeight) + nTop);
        nPosY = clampLong(int64_t(nPosY) + (-int64_t(nTop) * nZoom + 50) / 100);
        nTop = 0;
    }
    nSample = mapSample(nSample);
    const HDC hdc = HDC(nHDC);
    CVxVideoClip& clip = currentClip();
    std::lock_guard lock(clip.m_frameLock);
    FrameRect src{nLeft, nTop, nWidth, nHeight};
    Size out;
    LONG result = applyRules(clip, nZoom, 0, 0, src, out);
    const RECT dest{nPosX, nPosY, clampLong(int64_t(nPosX) + out.w),
                    clampLong(int64_t(nPosY) + out.h)};
    std::optional<LONG> direct;
    if (result == 0) direct = drawInto(clip, nSample, src, hdc, dest);
    if (result == 0) result = direct ? *direct : clip.PrepareFrame(nSample, src);
    if (result != 0) {
        fill(hdc, RECT{0, 0, nWidth, nHeight}, ownerBackColor(clip));
        return result;
    }
    if (direct) return results::kOk;
    if (!readable(clip)) return results::kTimedOut;
    drawWhole(*clip.m_preparation.prepared(), hdc, dest);
    return results::kOk;
}

LONG C::DrawExPix(LONG nHDC, LONG nSample, LONG nLeftDest, LONG nTopDest, LONG nWidthDest,
                  LONG nHeightDest, LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, LONG,
                  LONG nInterpolationMode) {
    const HDC hdc = HDC(nHDC);
    const RECT dest{nLeftDest, nTopDest, clampLong(int64_t(nLeftDest) + nWidthDest),
                    clampLong(int64_t(nTopDest) + nHeightDest)};
    nSample = mapSample(nSample);
    CVxVideoClip& clip = currentClip();
    std::lock_guard lock(clip.m_frameLock);
    FrameRect src{nLeft, nTop, nWidth, nHeight};
    Size out;
    LONG result = applyRules(clip, 100, 0, 0, src, out);
    std::optional<LONG> direct;
    if (result == 0) direct = drawInto(clip, nSample, src, hdc, dest);
    if (result == 0) result = direct ? *direct : clip.PrepareFrame(nSample, src);
    if (result != 0) {
        fill(hdc, dest, ownerBackColor(clip));
        return result;
    }
    if (direct) return results::kOk;
    if (!readable(clip)) return results::kTimedOut;
    CVxBitmap& prepared = *clip.m_preparation.prepared();
    const bool exact = prepared.width() == nWidthDest && prepared.height() == nHeightDest;
    // Mirrored, empty or absurdly large destinations take the nearest-neighbour
    // path, which clips to the target and allocates nothing.
    const bool resample = nInterpolationMode != 0 && !exact && nWidthDest > 0 && nHeightDest > 0 &&
                          int64_t(nWidthDest) * nHeightDest <= picture::kMaxDecodedPixels;
    if (!resample) {
        drawWhole(prepared, hdc, dest);
    } else {
        CVxBitmap scaled;
        picture::resampleBilinear(prepared, scaled, roundUpEven(nWidthDest),
                                  roundUpEven(nHeightDest));
        drawWhole(scaled, hdc, dest);
    }
    return results::kOk;
}

// ---- pictures as targets ----
LONG C::DrawToPicture(IUnknown* ppictPicture, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop,
                      LONG nWidth, LONG nHeight) {
    return onPicture(ppictPicture, [&](HDC hdc) {
        return Draw(LONG(hdc), nSample, nZoom, nLeft, nTop, nWidth, nHeight);
    });
}

LONG C::DrawToPictureEx(IUnknown* ppictPicture, LONG nSample, LONG nZoom, LONG nLeft, LONG nTop,
                        LONG nWidth, LONG nHeight, LONG nPosX, LONG nPosY) {
    return onPicture(ppictPicture, [&](HDC hdc) {
        return DrawEx(LONG(hdc), nSample, nZoom, nLeft, nTop, nWidth, nHeight, nPosX, nPosY);
    });
}

LONG C::DrawToPictureExPix(IUnknown* ppictPicture, LONG nSample, LONG nLeftDest, LONG nTopDest,
                           LONG nWidthDest, LONG nHeightDest, LONG nLeft, LONG nTop, LONG nWidth,
                           LONG nHeight, LONG nColorMode, LONG nInterpolationMode) {
    return onPicture(ppictPicture, [&](HDC hdc) {
        return DrawExPix(LONG(hdc), nSample, nLeftDest, nTopDest, nWidthDest, nHeightDest, nLeft,
                         nTop, nWidth, nHeight, nColorMode, nInterpolationMode);
    });
}

// ---- pictures as results ----
IUnknown* C::GetPicturePart(LONG nSample, LONG nZoom, LONG nLeft, LONG nTop, LONG nWidth,
                            LONG nHeight) {
    nSample = mapSample(nSample);
    return picturePart(currentClip(), nSample, nZoom, 0, 0, nLeft, nTop, nWidth, nHeight, kRgb32, 0,
                       nullptr);
}

IUnknown* C::GetPicturePartExPix(LONG nSample, LONG nWidthDest, LONG nHeightDest, LONG nLeft,
                                 LONG nTop, LONG nWidth, LONG nHeight, LONG nColorMode,
                                 LONG nInterpolationMode, IUnknown* ppictReuse) {
    nSample = mapSample(nSample);
    return picturePart(currentClip(), nSample, 100, nWidthDest, nHeightDest, nLeft, nTop, nWidth,
                       nHeight, nColorMode, nInterpolationMode, ppictReuse);
}

IUnknown* C::picturePart(CVxVideoClip& clip, LONG sample, LONG zoom, LONG destWidth,
                         LONG destHeight, LONG left, LONG top, LONG width, LONG height,
                         LONG colorMode, LONG interpolation, IUnknown* reuse) {
    if (!clip.isOpen()) return nullptr;
    std::lock_guard lock(clip.m_frameLock);
    FrameRect src{left, top, width, height};
    Size out;
    if (applyRules(clip, zoom, destWidth, destHeight, src, out) != 0) return nullptr;
    if (out.w <= 0 || out.h <= 0 || int64_t(out.w) * out.h > picture::kMaxDecodedPixels)
        return nullptr;
    // An output of the reuse picture's size and depth goes into its own pixels.
    CVxBitmap target;
    const bool sharing = reuse && target.LoadFromPicture(reuse, false) && target.isShared();
    const bool whole = src == FrameRect{0, 0, clip.m_geometry.width, clip.m_geometry.height} &&
                       out.w == clip.m_geometry.width && out.h == clip.m_geometry.height;
    if (sharing && whole && colorMode == kRgb32 && target.bits() == 32 && target.width() == out.w &&
        target.height() == out.h) {
        // The whole frame straight into the picture's rows, in one pass where the mode allows.
        const ptrdiff_t stride =
            target.height() > 1 ? target.line(1) - target.line(0) : ptrdiff_t(target.rowBytes());
        const PixelTarget rows{target.line(0), stride, int(out.w), int(out.h), kPixelBgra};
        if (clip.PrepareInto(sample, rows) != 0) return nullptr;
        reuse->AddRef();
        return reuse;
    }
    if (clip.PrepareFrame(sample, src) != 0 || !readable(clip)) return nullptr;
    CVxBitmap& prepared = *clip.m_preparation.prepared();

    auto intoReuse = [&](const CVxBitmap& result) -> IUnknown* {
        if (!sharing || !sameShape(result, target)) return nullptr;
        copyRows(result, target);
        reuse->AddRef();
        return reuse;
    };

    CVxBitmap result;
    const bool wholeFrame = out.w == clip.m_geometry.width && out.h == clip.m_geometry.height &&
                            prepared.width() == out.w && prepared.height() == out.h;
    if (wholeFrame) {
        switch (colorMode) {
            case kRgb24: result.CreateCopy(prepared, 24); break;
            case kRgb8: result.CreateCopy(prepared, 8); break;
            case kY8: picture::filterGrey(prepared, result); break;
            default:
                // The frame straight into the reuse picture, without a copy between.
                if (IUnknown* reused = intoReuse(prepared)) return reused;
                result.CreateCopy(prepared, 32);
                break;
        }
    } else if (interpolation == 0) {
        result.CreateUncleared(out.w, out.h, 32, prepared.resolution());
        picture::SelectedDc memory(result.GetHandle());
        if (!memory) return nullptr;
        drawWhole(prepared, memory.get(), RECT{0, 0, out.w, out.h});
    } else {
        picture::resampleBilinear(prepared, result, roundUpEven(out.w), roundUpEven(out.h));
    }
    if (IUnknown* reused = intoReuse(result)) return reused;
    return result.ToPicture();
}

LONG C::FrameToMemory(LONG sample, uint8_t* pixels, ptrdiff_t stride, int& width, int& height,
                      int order) {
    const LONG count = GetNumberOfFrames();
    if (count <= 0) return results::kNothingOpen;
    if (sample < 0 || sample >= count) return kFrameOutside;
    sample = mapSample(sample);
    CVxVideoClip& clip = currentClip();
    if (!clip.isOpen()) return results::kNothingOpen;
    std::lock_guard lock(clip.m_frameLock);
    const PixelTarget target{pixels, stride, width, height, order};
    if (!target.fits(clip.m_geometry.width, clip.m_geometry.height)) {
        width = clip.m_geometry.width;
        height = clip.m_geometry.height;
        return kFrameOtherSize;
    }
    return clip.PrepareInto(sample, target);
}

VARIANT_BOOL C::GetIsFrameMissing(LONG nSample) {
    nSample = mapSample(nSample);
    CVxVideoClip& clip = currentClip();
    return clip.m_preparation.FrameMissing(clip.m_source, nSample) ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace vx::control
