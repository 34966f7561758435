// The picture members of the control: creation, queries, conversion, resizing,
// filling, blending, rotation, tone filters, deinterlacing and saving. Every
// picture argument is loaded into a CVxBitmap (sharing its pixels where the
// member only reads them); every picture result is a new OLE picture.
#include <algorithm>
#include <cmath>
#include <string>

#include "bitmap.h"
#include "controlids.h"
#include "convert.h"
#include "deinterlace.h"
#include "encode.h"
#include "tone.h"
#include "transform.h"
#include "vxavictrl.h"

namespace vx::control {

using picture::CVxBitmap;
using picture::PLTextException;
using C = CVxAVICtrl;

namespace {

// Result codes shared by the save members: kWritten on success, kNotLoaded when the picture
// argument cannot be loaded, and kEncoderFailed both for a rejected file name and for any
// std::exception thrown while encoding.
constexpr LONG kWritten = results::kOk;
constexpr LONG kNotLoaded = results::kFailed;  // the picture cannot be read
constexpr LONG kEncoderFailed = -2;            // the file could not be written

// Texts become file names as UTF-8; a NUL inside would shorten the name.
bool fileName(BSTR text, std::string& out) {
    std::u16string_view view = bstrView(text);
    // An empty text and one holding a NUL both give false with out untouched, so the save members
    // report badName before any encoder is reached.
    if (view.empty() || view.find(u'\0') != std::u16string_view::npos) return false;
    out = toUtf8(view);
    return true;
}

// Depth for TIFF and BMP: normalised with the picture's own depth as default; 24 becomes 32.
int encoderDepth(LONG requested, const CVxBitmap& source) {
    int bits = picture::normaliseDepth(requested, source.bits());
    // Any other normalised depth passes through unchanged, so a TIFF or BMP asked for 24 bits is
    // always encoded from a 32-bit bitmap.
    return bits == 24 ? 32 : bits;
}

}  // namespace

IUnknown* C::CreatePicture(LONG nWidth, LONG nHeight, OLE_COLOR colBackground, LONG nBitsPixel) {
    // Both sides must be at least 2 pixels: a size of 1, 0 or below gives nullptr without creating
    // anything.
    if (nWidth < 2 || nHeight < 2) return nullptr;
    CVxBitmap bitmap;
    bitmap.Create(nWidth, nHeight, picture::normaliseDepth(nBitsPixel));
    // A background of 0 skips FillAll, leaving the pixels as Create produced them.
    if (colBackground != 0) bitmap.FillAll(gdiColor(colBackground));
    return bitmap.ToPicture();
}

LONG C::PictureGetColorDepth(IUnknown* ppictPicture) {
    CVxBitmap bitmap;
    // -1 marks a picture that cannot be loaded; otherwise the depth is read straight from the
    // bitmap header.
    if (!bitmap.LoadFromPicture(ppictPicture, false)) return -1;
    return bitmap.header().biBitCount;
}

LONG C::PictureGetWidth(IUnknown* ppictPicture) {
    CVxBitmap bitmap;
    return bitmap.LoadFromPicture(ppictPicture, false) ? bitmap.width() : -1;
}

LONG C::PictureGetHeight(IUnknown* ppictPicture) {
    CVxBitmap bitmap;
    return bitmap.LoadFromPicture(ppictPicture, false) ? bitmap.height() : -1;
}

IUnknown* C::PictureConvertColorDepth(IUnknown* ppictPicture, LONG nBitsPixel) {
    // Only 0 (grey), 1, 8, 24 and 32 are accepted; any other depth gives nullptr before the
    // picture is even loaded.
    if (nBitsPixel != 0 && nBitsPixel != 1 && nBitsPixel != 8 && nBitsPixel != 24 &&
        nBitsPixel != 32)
        return nullptr;
    CVxBitmap source, result;
    if (!source.LoadFromPicture(ppictPicture, false)) return nullptr;
    if (nBitsPixel == 0) {
        // Grey. Depths the grey filter does not read are widened to 32 bits first.
        if (!picture::filterGrey(source, result)) {
            CVxBitmap wide;
            wide.CreateCopy(source, 32);
            picture::filterGrey(wide, result);
        }
    } else {
        result.CreateCopy(source, int(nBitsPixel));
    }
    return result.ToPicture();
}

IUnknown* C::PictureResizeCrop(IUnknown* ppictPicture, LONG nWidthDest, LONG nHeightDest,
                               LONG nXSrc, LONG nYSrc, LONG nWidthSrc, LONG nHeightSrc,
                               LONG nResizeCropMode, OLE_COLOR colBackground) {
    // The source offsets must be non-negative and the destination at least 2 by 2; the source
    // width and height reach resizeCrop unchecked.
    if (nXSrc < 0 || nYSrc < 0 || nWidthDest <= 1 || nHeightDest <= 1) return nullptr;
    CVxBitmap source, result;
    // Pictures below 8 bits per pixel are refused as well as unreadable ones.
    if (!source.LoadFromPicture(ppictPicture, false) || source.bits() < 8) return nullptr;
    picture::resizeCrop(source, result, nWidthDest, nHeightDest, nXSrc, nYSrc, nWidthSrc,
                        nHeightSrc, int(nResizeCropMode), gdiColor(colBackground));
    return result.ToPicture();
}

IUnknown* C::PictureFill(IUnknown* ppictPicture, LONG nX, LONG nY, LONG nWidth, LONG nHeight,
                         OLE_COLOR colFill, VARIANT_BOOL bCreateCopy) {
    CVxBitmap loaded;
    if (!loaded.LoadFromPicture(ppictPicture, false)) return nullptr;
    CVxBitmap copy;
    // With bCreateCopy the fill goes into a fresh copy and the caller's picture is left alone;
    // otherwise it goes into the loaded bitmap itself.
    CVxBitmap& target = bCreateCopy ? copy : loaded;
    if (bCreateCopy) copy.CreateCopy(loaded, 0);
    const LONG w = target.width(), h = target.height();
    // The rectangle is clipped to the picture: for w = 100, nX = 90 and nWidth = 50, left is 90
    // and right 90 + min(50, 10) = 100; a negative nX becomes 0, and nX = 150 gives left = 100
    // with zero width.
    LONG left = std::clamp<LONG>(nX, 0, w), top = std::clamp<LONG>(nY, 0, h);
    LONG right = left + std::clamp<LONG>(nWidth, 0, w - left);
    LONG bottom = top + std::clamp<LONG>(nHeight, 0, h - top);
    picture::fillRect(target, left, top, right, bottom, gdiColor(colFill));
    if (bCreateCopy) return copy.ToPicture();
    // The returned interface belongs to the caller, so returning the argument itself needs this
    // extra reference.
    ppictPicture->AddRef();  // the caller's own picture, changed in place when shared
    return ppictPicture;
}

namespace {

struct Rects {
    // Destination x, y, width, height, then the same four for the source, in the order
    // TransparentBlt takes them.
    LONG xd, yd, wd, hd, xs, ys, ws, hs;
};

Rects normalise(const CVxBitmap& dest, const CVxBitmap& src, LONG nXDest, LONG nYDest,
                LONG nWidthDest, LONG nHeightDest, LONG nXSrc, LONG nYSrc, LONG nWidthSrc,
                LONG nHeightSrc) {
    // Negative origins become 0 and a zero or negative size takes the whole picture's side:
    // nWidthDest = 0 on a 640-pixel-wide destination gives wd = 640.
    return Rects{std::max<LONG>(nXDest, 0),
                 std::max<LONG>(nYDest, 0),
                 nWidthDest > 0 ? nWidthDest : dest.width(),
                 nHeightDest > 0 ? nHeightDest : dest.height(),
                 std::max<LONG>(nXSrc, 0),
                 std::max<LONG>(nYSrc, 0),
                 nWidthSrc > 0 ? nWidthSrc : src.width(),
                 nHeightSrc > 0 ? nHeightSrc : src.height()};
}

}  // namespace

IUnknown* C::PictureBlendTransparent(IUnknown* ppictDest, IUnknown* ppictSrc, LONG nXDest,
                                     LONG nYDest, LONG nWidthDest, LONG nHeightDest, LONG nXSrc,
                                     LONG nYSrc, LONG nWidthSrc, LONG nHeightSrc,
                                     OLE_COLOR colTransparent) {
    CVxBitmap dest, src;
    // The destination is loaded with the flag true, unlike the read-only source, because
    // TransparentBlt draws into it and it becomes the result.
    if (!dest.LoadFromPicture(ppictDest, true) || !src.LoadFromPicture(ppictSrc, false))
        return nullptr;
    Rects r = normalise(dest, src, nXDest, nYDest, nWidthDest, nHeightDest, nXSrc, nYSrc, nWidthSrc,
                        nHeightSrc);
    dest.syncColorTable();
    src.syncColorTable();
    {
        // The braces bound both device contexts, so they are destroyed before dest.ToPicture()
        // reads the drawn pixels.
        picture::SelectedDc destDc(dest.GetHandle()), srcDc(src.GetHandle());
        // If either bitmap cannot be put into a device context the member gives nullptr without
        // drawing.
        if (!destDc || !srcDc) return nullptr;
        // The source palette is selected into the destination context while drawing; palette and
        // stretch mode are restored in reverse order afterwards.
        HPALETTE oldPalette = SelectPalette(destDc.get(), src.GetPalette(), TRUE);
        RealizePalette(destDc.get());
        // COLORONCOLOR deletes eliminated pixels when stretching instead of mixing them, so no
        // blended colours are produced.
        int oldMode = SetStretchBltMode(destDc.get(), COLORONCOLOR);
        TransparentBlt(destDc.get(), r.xd, r.yd, r.wd, r.hd, srcDc.get(), r.xs, r.ys, r.ws, r.hs,
                       gdiColor(colTransparent));
        SetStretchBltMode(destDc.get(), oldMode);
        SelectPalette(destDc.get(), oldPalette, TRUE);
    }
    return dest.ToPicture();
}

IUnknown* C::PictureBlendAlpha(IUnknown* ppictDest, IUnknown* ppictSrc, LONG nXDest, LONG nYDest,
                               LONG nWidthDest, LONG nHeightDest, LONG nXSrc, LONG nYSrc,
                               LONG nWidthSrc, LONG nHeightSrc, LONG nAlpha) {
    CVxBitmap dest, src;
    if (!dest.LoadFromPicture(ppictDest, false) || !src.LoadFromPicture(ppictSrc, false))
        return nullptr;
    // The rectangles are normalised and, as ever, the blend covers the whole picture.
    (void)normalise(dest, src, nXDest, nYDest, nWidthDest, nHeightDest, nXSrc, nYSrc, nWidthSrc,
                    nHeightSrc);
    // The result is a copy of the destination (32 bits for deep pictures) with the
    // source blended in. A deep source of the same size takes part at 32 bits rather
    // than being refused for its depth. Two 32-bit pictures blend straight into the
    // result, without copying the destination first.
    const bool sameSize = src.width() == dest.width() && src.height() == dest.height();
    CVxBitmap wideSrc, wideDest, result;
    const CVxBitmap* from = &src;
    // Only a same-size source deeper than 8 bits and not already 32 is widened: a 24-bit source of
    // the destination's size becomes 32 bits, while an 8-bit one is used as it is.
    if (sameSize && src.bits() > 8 && src.bits() != 32) {
        wideSrc.CreateCopy(src, 32);
        from = &wideSrc;
    }
    // Fast path for a 32-bit destination, taken only when the three-argument blendAlpha reports
    // success into a separate result.
    if (dest.bits() == 32 && picture::blendAlpha(*from, dest, result, int(nAlpha)))
        return result.ToPicture();
    CVxBitmap copy;
    // Otherwise the destination is loaded again with the flag true and blended in place by the
    // two-argument blendAlpha.
    if (!copy.LoadFromPicture(ppictDest, true)) return nullptr;
    picture::blendAlpha(*from, copy, int(nAlpha));
    return copy.ToPicture();
}

IUnknown* C::PictureRotate(IUnknown* ppictPicture, float fAngle, LONG nRotCenterX, LONG nRotCenterY,
                           VARIANT_BOOL bSmoothEdges, VARIANT_BOOL bResize, LONG nInterpolationMode,
                           OLE_COLOR colBackground) {
    // Interpolation modes 0 to 3 are accepted; anything else gives nullptr before loading.
    if (nInterpolationMode < 0 || nInterpolationMode > 3) return nullptr;
    CVxBitmap source, result;
    if (!source.LoadFromPicture(ppictPicture, false)) return nullptr;
    // A NaN or infinite angle is refused after the picture has loaded.
    if (!std::isfinite(fAngle)) return nullptr;
    picture::rotate(source, result, fAngle, nRotCenterX, nRotCenterY, bSmoothEdges != 0,
                    bResize != 0, int(nInterpolationMode), gdiColor(colBackground));
    return result.ToPicture();
}

IUnknown* C::PictureAdjust(IUnknown* ppictPicture, LONG nAdjustMode, LONG nValue) {
    // A value of 0 changes nothing, so the same picture comes back with an extra reference and is
    // never loaded; a null picture falls through and fails to load.
    if (nValue == 0 && ppictPicture) {
        ppictPicture->AddRef();
        return ppictPicture;
    }
    CVxBitmap source, result;
    if (!source.LoadFromPicture(ppictPicture, false)) return nullptr;
    // Values are clamped to ±1000; mode 3 clamps again to ±150 and divides by 100, so 400 gives
    // 1.5 and -40 gives -0.4.
    const int v = int(std::clamp<LONG>(nValue, -1000, 1000));
    switch (nAdjustMode) {
        case 0: picture::filterLightness(source, result, v); break;
        case 1: picture::filterContrast(source, result, picture::contrastFactor(v)); break;
        case 2:
            picture::filterTable(source, result, picture::gammaTable(picture::gammaOf(v)));
            break;
        case 3:
            picture::filterTable(
                source, result, picture::brightnessTable(float(std::clamp(v, -150, 150)) / 100.0f));
            break;
        // An unknown mode gives nullptr, but only after the picture has been loaded.
        default: return nullptr;
    }
    return result.ToPicture();
}

IUnknown* C::PictureTint(IUnknown* ppictPicture, OLE_COLOR colTint) {
    CVxBitmap source, result;
    if (!source.LoadFromPicture(ppictPicture, false)) return nullptr;
    picture::filterTint(source, result, gdiColor(colTint));
    return result.ToPicture();
}

IUnknown* C::PictureCombine(IUnknown* ppictPicture1, IUnknown* ppictPicture2, LONG nCombineMode) {
    CVxBitmap first, second, result;
    if (!first.LoadFromPicture(ppictPicture1, false) ||
        !second.LoadFromPicture(ppictPicture2, false))
        return nullptr;
    // The mode is checked only after both pictures have loaded, so an unreadable picture also
    // gives nullptr whatever the mode.
    if (nCombineMode != 0 && nCombineMode != 1) return nullptr;
    picture::filterCombine(first, second, result, int(nCombineMode));
    return result.ToPicture();
}

LONG C::PictureDeinterlace(IUnknown* ppictPicture, IUnknown** ppictField1, IUnknown** ppictField2,
                           LONG nDeinterlaceMode) {
    // Return codes: -2 with no field wanted, -1 for an unreadable picture, -3 for an unknown mode,
    // 0 on success.
    if (!ppictField1 && !ppictField2) return -2;
    CVxBitmap frame;
    if (!frame.LoadFromPicture(ppictPicture, false)) return -1;
    // The tuning values come from the current clip's deinterlace settings, not from the arguments.
    const auto& d = currentClip().m_deinterlace;
    switch (nDeinterlaceMode) {
        case 1: picture::deinterlaceBob(frame, d.bobEdgeDetect, d.bobJaggieThreshold); break;
        case 2:
            picture::deinterlaceWeave(frame, d.weaveSpatialTolerance, d.weaveTemporalTolerance,
                                      d.weaveSimilarityThreshold);
            break;
        case 3: picture::deinterlaceSimple(frame); break;
        default: return -3;
    }
    // The filter changed frame in place; each wanted field becomes a new picture, and a null
    // out-pointer is simply not written.
    if (ppictField1) *ppictField1 = frame.Field(0).ToPicture();
    if (ppictField2) *ppictField2 = frame.Field(1).ToPicture();
    return 0;
}

// ---- saving ----

LONG C::notLoaded() {
    // The three helpers record a message through noteFailure and return a code; badName and
    // notSaved share kEncoderFailed, so only the message tells them apart.
    noteFailure("the picture to save is no picture");
    return kNotLoaded;
}

LONG C::badName() {
    noteFailure("the file name is empty or holds a NUL character");
    return kEncoderFailed;
}

LONG C::notSaved(const std::exception& e) {
    noteFailure(std::string("the picture was not saved: ") + e.what());
    return kEncoderFailed;
}

LONG C::PictureSaveAsJPEG(IUnknown* ppictPicture, BSTR bsFilename, LONG nQuality, LONG nSmoothing,
                          LONG nDPI, VARIANT_BOOL bOptimized) {
    // holder keeps any converted copy alive while the reference returned by ensureDepth is in use.
    CVxBitmap source, holder;
    if (!source.LoadFromPicture(ppictPicture, false)) return notLoaded();
    try {
        std::string path;
        if (!fileName(bsFilename, path)) return badName();
        picture::JpegOptions o;
        // Quality and smoothing are clamped to 0–100; a DPI below 1 becomes 72 and one above 10000
        // is capped, so 0 gives 72 and 20000 gives 10000.
        o.quality = int(std::clamp<LONG>(nQuality, 0, 100));
        o.smoothing = int(std::clamp<LONG>(nSmoothing, 0, 100));
        o.dpi = nDPI < 1 ? 72 : int(std::min<LONG>(nDPI, 10000));
        o.optimized = bOptimized != 0;
        picture::saveJpeg(picture::ensureDepth(source, 32, holder), path, o);
        return kWritten;
    } catch (const std::exception& e) {
        return notSaved(e);
    }
}

LONG C::PictureSaveAsTIFF(IUnknown* ppictPicture, BSTR bsFilename, LONG nCompression,
                          LONG nBitsPixel, LONG nDPI) {
    struct Mapping {
        int compression, predictor;
    };
    // Indexed by nCompression from 0 to 7, each row pairing a compression value with a predictor
    // value for the TIFF writer.
    static constexpr Mapping kMap[] = {{1, 0},     {32773, 0}, {5, 0}, {5, 2},
                                       {32946, 0}, {32946, 2}, {3, 0}, {4, 0}};
    CVxBitmap source, holder;
    if (!source.LoadFromPicture(ppictPicture, false)) return notLoaded();
    try {
        std::string path;
        if (!fileName(bsFilename, path)) return badName();
        // The const_cast is needed because threshold mode writes into the bitmap that ensureDepth
        // returned.
        CVxBitmap& bitmap = const_cast<CVxBitmap&>(
            picture::ensureDepth(source, encoderDepth(nBitsPixel, source), holder));
        picture::TiffOptions o;
        // Unlike JPEG there is no upper cap on the DPI here.
        o.dpi = nDPI < 1 ? 72 : int(nDPI);
        // A compression outside 0–7 that is not threshold mode on an 8-bit bitmap leaves
        // compression and predictor as TiffOptions sets them.
        if (nCompression >= 0 && nCompression < LONG(std::size(kMap))) {
            o.compression = kMap[nCompression].compression;
            o.predictor = kMap[nCompression].predictor;
        } else if (nCompression == kThresholdMode && bitmap.bits() == 8) {
            // Threshold mode: bytes below nDPI become 0 (in the caller's picture when
            // shared), written with PackBits at 72 dots per inch.
            for (LONG y = 0; y < bitmap.height(); ++y) {
                uint8_t* row = bitmap.line(y);
                // Every byte up to rowBytes of each row is compared with nDPI reused as the
                // threshold: with nDPI = 128, byte 127 becomes 0 and 128 stays.
                for (size_t x = 0; x < bitmap.rowBytes(); ++x)
                    if (row[x] < nDPI) row[x] = 0;
            }
            o.compression = 32773;
            o.dpi = 72;
        }
        picture::saveTiff(bitmap, path, o);
        return kWritten;
    } catch (const std::exception& e) {
        return notSaved(e);
    }
}

LONG C::PictureSaveAsBMP(IUnknown* ppictPicture, BSTR bsFilename, LONG nBitsPixel) {
    CVxBitmap source, holder;
    if (!source.LoadFromPicture(ppictPicture, false)) return notLoaded();
    try {
        std::string path;
        if (!fileName(bsFilename, path)) return badName();
        // BMP takes its depth exactly as TIFF does, so 24 bits is again written as 32.
        picture::saveBmp(picture::ensureDepth(source, encoderDepth(nBitsPixel, source), holder),
                         path);
        return kWritten;
    } catch (const std::exception& e) {
        return notSaved(e);
    }
}

LONG C::PictureSaveAsPNG(IUnknown* ppictPicture, BSTR bsFilename) {
    CVxBitmap source;
    if (!source.LoadFromPicture(ppictPicture, false)) return notLoaded();
    try {
        std::string path;
        if (!fileName(bsFilename, path)) return badName();
        // PNG is written from the loaded picture at its own depth, with no conversion.
        picture::savePng(source, path, 9);
        return kWritten;
    } catch (const std::exception& e) {
        return notSaved(e);
    }
}

}  // namespace vx::control
