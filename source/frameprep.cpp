#include "frameprep.h"

#include <algorithm>

#include "convert.h"
#include "deinterlace.h"
#include "orientfilters.h"
#include "transform.h"

namespace vx::source {
namespace {

using picture::CVxBitmap;

// Some decoders leave the first 32 bits of the media subtype of 5-5-5 RGB in
// the header's compression field.
constexpr DWORD kCompressionRgb555Subtype = 0xE436EB7C;
constexpr int kWaitMilliseconds = 30000;

enum DeinterlaceMode { kAuto = 0, kBob = 1, kWeave = 2, kSimple = 3 };

// A 32-bit copy of 'from' in its scratch bitmap.
CVxBitmap* to32(CVxBitmap* from) {
    CVxBitmap& scratch = from->Scratch();
    scratch.CreateUncleared(from->width(), from->height(), 32, from->resolution());
    picture::convertInto(*from, scratch);
    return &scratch;
}

bool isFieldLayout(LONG layout) {
    return layout == mode::kFields || layout == mode::kJvc9x00 || layout == mode::kJvc9x00Vert ||
           layout == mode::kJvc9x00_200;
}

void deinterlace(CVxBitmap& frame, const DeinterlaceSettings& d) {
    switch (d.mode) {
        case kBob: picture::deinterlaceBob(frame, d.bobEdgeDetect, d.bobJaggieThreshold); break;
        case kWeave:
            picture::deinterlaceWeave(frame, d.weaveSpatialTolerance, d.weaveTemporalTolerance,
                                      d.weaveSimilarityThreshold, nullptr);
            break;
        case kSimple: picture::deinterlaceSimple(frame); break;
        default:
            if (frame.isYuy2())
                picture::deinterlaceBob(frame, d.bobEdgeDetect, d.bobJaggieThreshold);
            else
                picture::deinterlaceSimple(frame);
            break;
    }
}

// The rotation of exactly one rotation flag, or -1.
int rotationOf(LONG videoMode) {
    switch (videoMode & mode::kRotations) {
        case mode::kRotate90: return CVxFilterOrient::kRotate90;
        case mode::kRotate180: return CVxFilterOrient::kRotate180;
        case mode::kRotate270: return CVxFilterOrient::kRotate270;
        default: return -1;
    }
}

}  // namespace

void CVxFramePreparation::configure(LONG videoMode, bool swap, const ModeGeometry& geometry,
                                    LONG shiftPixels) {
    reset();
    m_mode = videoMode;
    m_swap = swap;
    m_geometry = geometry;
    m_shiftPixels = shiftPixels;
}

void CVxFramePreparation::reset() {
    forget();
    m_frame.Free();
    for (CVxBitmap* b : {&m_shift, &m_upright, &m_crop, &m_mirror[0], &m_mirror[1], &m_rotation[0],
                         &m_rotation[1]})
        b->Free();
    m_lastRect = {};
}

LONG CVxFramePreparation::PrepareFrame(CVxVideoSource& source, LONG n, const FrameRect& rect,
                                       const DeinterlaceSettings& deinterlaceSettings) {
    if (source.IsOpen() != S_OK) return kPrepareNotOpen;
    if (n < 0) n = std::max<LONG>(m_heldFrame, 0);
    if (m_prepared && n == m_lastModeFrame && rect == m_lastRect) return 0;
    const LONG k = mode::factor(m_mode);
    const LONG layout = mode::layout(m_mode);
    const LONG s = n / k;

    // A new source frame: fetch it. The sample object a back-end may hand out
    // with it keeps the frame's memory while the stages read it; it is let go
    // on every way out of here, a timeout or a throwing stage among them.
    ComPtr<IUnknown> sample;
    bool fetched = false;
    if (s != m_heldFrame || !m_stageOutput) {
        // Only fields are made of YUY2 frames themselves: other layouts take
        // them converted to 32 bits, which the source may do on its way.
        source.PreferRgb32(!isFieldLayout(layout));
        (void)source.SeekTo(s);  // a clamped seek still delivers its frame
        if (!source.WaitReady(kWaitMilliseconds)) return kPrepareTimeout;
        HRESULT hr = source.GetBitmapSample(m_frame, sample.put());
        if (FAILED(hr) || m_frame.empty()) {
            // Nothing of the old frame can be trusted now: the next call fetches again.
            m_heldFrame = -1;
            m_stageOutput = nullptr;
            m_stageFrame = -1;
            m_prepared = nullptr;
            return kPrepareNotDelivered;
        }
        ++m_fetches;
        fetched = true;
    }

    // The field this mode frame shows.
    int g = -1;
    if (isFieldLayout(layout)) {
        const bool v = layout == mode::kFields        ? n % 2 != 0
                       : layout == mode::kJvc9x00_200 ? n % 8 > 3
                                                      : n % 4 > 1;
        g = (!v && !m_swap) || (v && m_swap) ? 1 : 0;
        if (source.GetMissingFlag()) {
            // The source delivered the previous picture: show its last mode frame.
            n = std::max<LONG>(0, n - n % k - 1);
            g = 1;
        }
    }

    // Stages that depend on the source frame only.
    if (fetched) {
        CVxBitmap* f = &m_frame;
        if (!source.WaitReady(kWaitMilliseconds)) return kPrepareTimeout;
        if (f->bits() < 16 || f->header().biCompression == kCompressionRgb555Subtype) f = to32(f);
        if (m_mode & mode::kCodecOffset) {
            if (f->isYuy2()) f = to32(f);
            CVxFilterShift(m_shiftPixels, 0).Apply(*f, m_shift);
            f = &m_shift;
        }
        if (source.IsTopDown()) {
            CVxFilterOrient(CVxFilterOrient::kFlipVertically).Apply(*f, m_upright);
            f = &m_upright;
        }
        if (isFieldLayout(layout)) deinterlace(*f, deinterlaceSettings);
        m_stageOutput = f;
    }

    // The bitmap the final stages work on, or the cached result.
    CVxBitmap* m = nullptr;
    if (s == m_stageFrame && (g == m_cachedField || g == -1)) {
        m = m_cached;
    } else {
        if (g >= 0) {
            m = &m_stageOutput->Field(g);
        } else {
            m = m_stageOutput;
            g = 0;
        }
        m = finalStages(m, s, g);
    }

    // Cut the rectangle (for camera layouts, the sub-image) out of the result.
    if (!source.WaitReady(kWaitMilliseconds)) return kPrepareTimeout;
    const LONG u = n;
    const bool r90 = m_mode & mode::kRotate90, r180 = m_mode & mode::kRotate180,
               r270 = m_mode & mode::kRotate270, flip = m_mode & mode::kHorizontalFlip;
    const ModeGeometry& geo = m_geometry;
    LONG dx = 0, dy = 0;
    bool cut = true;
    switch (layout) {
        case mode::kJvc9x00: {
            if (r90) dx = u % 2 == 0 ? geo.stepX : 0;
            const LONG p = u + (r180 ? 1 : 0);
            if (r270) dx = p % 2 != 0 ? geo.stepX : 0;
            dy = p % 2 != 0 ? geo.stepY : 0;
            break;
        }
        case mode::kJvc9x00Vert: {
            LONG p = u + (flip ? 1 : 0);
            if (r90) dy = p % 2 != 0 ? geo.stepY : 0;
            if (r180) p += 1;
            if (r270) dy = p % 2 != 0 ? 0 : geo.stepY;
            dx = p % 2 != 0 ? geo.stepX : 0;
            break;
        }
        case mode::kJvc9x00_200: {
            static constexpr LONG kT0[] = {1, -1, 1, -1}, kT1[] = {1, 2, -2, -1},
                                  kT2[] = {3, 1, -1, -3}, kT3[] = {2, -1, 1, -2};
            LONG q = u;
            if (flip) q += kT0[q % 4];
            if (r90) q += kT1[q % 4];
            if (r180) q += kT2[q % 4];
            if (r270) q += kT3[q % 4];
            dx = q % 2 != 0 ? geo.stepX : 0;
            dy = q % 4 >= 2 ? geo.stepY : 0;
            break;
        }
        default: cut = !(rect == FrameRect{0, 0, geo.width, geo.height}); break;
    }
    if (cut) {
        picture::filterCrop(*m, m_crop, geo.originX + dx + rect.x, geo.originY + dy + rect.y,
                            rect.w, rect.h, 0);
        m_prepared = &m_crop;
    } else {
        m_prepared = m;
    }
    m_heldFrame = s;
    m_lastModeFrame = u;
    m_lastRect = rect;
    return 0;
}

bool CVxFramePreparation::showsSourceFrames() const {
    constexpr LONG kPictureChanges = mode::kRotations | mode::kHorizontalFlip | mode::kCodecOffset;
    return mode::layout(m_mode) == mode::kNormal && mode::factor(m_mode) == 1 &&
           (m_mode & kPictureChanges) == 0 && m_geometry.originX == 0 && m_geometry.originY == 0;
}

void CVxFramePreparation::forget() {
    m_heldFrame = -1;
    m_stageOutput = nullptr;
    m_stageFrame = -1;
    m_cachedField = -2;
    m_done[0] = m_done[1] = false;
    m_cached = nullptr;
    m_prepared = nullptr;
    m_lastModeFrame = -1;
}

LONG CVxFramePreparation::PrepareInto(CVxVideoSource& source, LONG n, const PixelTarget& target,
                                      const DeinterlaceSettings& deinterlaceSettings) {
    if (source.IsOpen() != S_OK) return kPrepareNotOpen;
    if (n < 0) n = std::max<LONG>(m_heldFrame, 0);
    const FrameRect whole{0, 0, m_geometry.width, m_geometry.height};
    const bool held = m_prepared && n == m_lastModeFrame && whole == m_lastRect;
    if (!held && showsSourceFrames() && source.GetWidth() == whole.w &&
        source.GetHeight() == whole.h) {
        source.PreferRgb32(true);
        (void)source.SeekTo(n);  // a clamped seek still delivers its frame
        if (!source.WaitReady(kWaitMilliseconds)) return kPrepareTimeout;
        const HRESULT hr = source.FrameInto(target);
        if (hr != E_NOTIMPL) {
            // The source has moved on: what was prepared is no longer in its memory.
            forget();
            if (FAILED(hr)) return kPrepareNotDelivered;
            ++m_fetches;
            ++m_directFetches;
            return 0;
        }
        // The general way, from the frame the source now holds.
    }
    if (const LONG result = PrepareFrame(source, n, whole, deinterlaceSettings); result != 0)
        return result;
    if (preparedIsSourceFrame() && !source.WaitReady(kWaitMilliseconds)) return kPrepareTimeout;
    const CVxBitmap& frame = *m_prepared;
    if (frame.bits() != 32 || frame.width() != target.width || frame.height() != target.height)
        return kPrepareNotDelivered;
    for (LONG y = 0; y < frame.height(); ++y)
        PixelRowFrom32(frame.line(y), frame.width(), target.order, target.row(y));
    return 0;
}

CVxBitmap* CVxFramePreparation::finalStages(CVxBitmap* m, LONG s, int g) {
    if (m->bits() != 32) m = to32(m);
    if (s != m_stageFrame) m_done[0] = m_done[1] = false;
    const bool done = m_done[g];
    m_done[g] = true;
    if (m_mode & mode::kHorizontalFlip) {
        if (!done) CVxFilterOrient(CVxFilterOrient::kMirror).Apply(*m, m_mirror[g]);
        m = &m_mirror[g];
    }
    if (int t = rotationOf(m_mode); t >= 0) {
        if (!done) CVxFilterOrient(t).Apply(*m, m_rotation[g]);
        m = &m_rotation[g];
    }
    m_stageFrame = s;
    m_cachedField = g;
    m_cached = m;
    return m;
}

bool CVxFramePreparation::FrameMissing(CVxVideoSource& source, LONG modeFrame) {
    const LONG kind = source.GetSourceKind();
    if (kind != kDirectShow6 && kind != kIndexedMpeg) return false;
    const LONG s = modeFrame / mode::factor(m_mode);
    if (s != source.GetCurrentFrame()) (void)source.SeekTo(s);
    return source.GetMissingFlag();
}

}  // namespace vx::source
