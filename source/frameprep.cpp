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

// The camera layouts that put several sub-images in each field of a source
// frame: every mode frame is cut out of one of them.
bool isSubImageLayout(LONG layout) {
    return layout == mode::kJvc9x00 || layout == mode::kJvc9x00Vert || layout == mode::kJvc9x00_200;
}

// Where a mode frame's sub-image lies in its field, from the sub-images'
// origin (the geometry's), in pixels.
struct SubImageOffset {
    LONG x = 0, y = 0;
};

// The four sub-images of a field of the 200-frame layout, numbered 0 and 1
// across the first row and 2 and 3 across the second: mode frames take them
// in that order. Mirrored or turned, the field shows each mode frame's
// picture in another place; these tables give, for the place a mode frame's
// sub-image has in the field as it was recorded, the place it has after the
// mirror, the quarter turn, the half turn and the three-quarter turn (each
// applied in that order when several are asked for).
constexpr LONG kQuadrantMirrored[4] = {1, 0, 3, 2};
constexpr LONG kQuadrantTurned90[4] = {1, 3, 0, 2};
constexpr LONG kQuadrantTurned180[4] = {3, 2, 1, 0};
constexpr LONG kQuadrantTurned270[4] = {2, 0, 3, 1};

// The offset of the sub-image a mode frame shows (the origin of every other
// layout). The two-picture layouts alternate between their two sub-images,
// one above the other (kJvc9x00) or side by side (kJvc9x00Vert); a turn or a
// mirror can move the second picture to the first place, and a quarter turn
// lays the pair the other way (the geometry's steps are turned with it).
SubImageOffset subImageOffset(LONG videoMode, LONG modeFrame, const ModeGeometry& geometry) {
    const bool turned90 = videoMode & mode::kRotate90;
    const bool turned180 = videoMode & mode::kRotate180;
    const bool turned270 = videoMode & mode::kRotate270;
    const bool mirrored = videoMode & mode::kHorizontalFlip;
    SubImageOffset offset;
    switch (mode::layout(videoMode)) {
        case mode::kJvc9x00: {
            if (turned90) offset.x = modeFrame % 2 == 0 ? geometry.stepX : 0;
            const LONG place = modeFrame + (turned180 ? 1 : 0);
            if (turned270) offset.x = place % 2 != 0 ? geometry.stepX : 0;
            offset.y = place % 2 != 0 ? geometry.stepY : 0;
            break;
        }
        case mode::kJvc9x00Vert: {
            LONG place = modeFrame + (mirrored ? 1 : 0);
            if (turned90) offset.y = place % 2 != 0 ? geometry.stepY : 0;
            if (turned180) place += 1;
            if (turned270) offset.y = place % 2 != 0 ? 0 : geometry.stepY;
            offset.x = place % 2 != 0 ? geometry.stepX : 0;
            break;
        }
        case mode::kJvc9x00_200: {
            LONG quadrant = modeFrame % 4;
            if (mirrored) quadrant = kQuadrantMirrored[quadrant];
            if (turned90) quadrant = kQuadrantTurned90[quadrant];
            if (turned180) quadrant = kQuadrantTurned180[quadrant];
            if (turned270) quadrant = kQuadrantTurned270[quadrant];
            offset.x = quadrant % 2 != 0 ? geometry.stepX : 0;
            offset.y = quadrant >= 2 ? geometry.stepY : 0;
            break;
        }
        default: break;
    }
    return offset;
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

LONG CVxFramePreparation::PrepareFrame(CVxVideoSource& source, LONG modeFrame,
                                       const FrameRect& rect,
                                       const DeinterlaceSettings& deinterlaceSettings) {
    if (source.IsOpen() != S_OK) return kPrepareNotOpen;
    if (modeFrame < 0) modeFrame = std::max<LONG>(m_heldFrame, 0);
    if (m_prepared && modeFrame == m_lastModeFrame && rect == m_lastRect) return 0;
    const LONG modeFramesPerSourceFrame = mode::factor(m_mode);
    const LONG layout = mode::layout(m_mode);
    const LONG sourceFrame = modeFrame / modeFramesPerSourceFrame;

    // A new source frame: fetch it. The sample object a back-end may hand out
    // with it keeps the frame's memory while the stages read it; it is let go
    // on every way out of here, a timeout or a throwing stage among them.
    ComPtr<IUnknown> sample;
    bool fetched = false;
    if (sourceFrame != m_heldFrame || !m_stageOutput) {
        // Only fields are made of YUY2 frames themselves: other layouts take
        // them converted to 32 bits, which the source may do on its way.
        source.PreferRgb32(!isFieldLayout(layout));
        (void)source.SeekTo(sourceFrame);  // a clamped seek still delivers its frame
        if (!source.WaitReady(results::kFrameWaitMs)) return kPrepareTimeout;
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
    int field = -1;
    if (isFieldLayout(layout)) {
        const bool secondHalf = layout == mode::kFields        ? modeFrame % 2 != 0
                                : layout == mode::kJvc9x00_200 ? modeFrame % 8 > 3
                                                               : modeFrame % 4 > 1;
        field = secondHalf == m_swap ? 1 : 0;
        if (source.GetMissingFlag()) {
            // The source delivered the previous picture: show its last mode frame.
            modeFrame = std::max<LONG>(0, modeFrame - modeFrame % modeFramesPerSourceFrame - 1);
            field = 1;
        }
    }

    // Stages that depend on the source frame only.
    if (fetched) {
        CVxBitmap* stage = &m_frame;
        if (!source.WaitReady(results::kFrameWaitMs)) return kPrepareTimeout;
        if (stage->bits() < 16 || stage->header().biCompression == kCompressionRgb555Subtype)
            stage = to32(stage);
        if (m_mode & mode::kCodecOffset) {
            if (stage->isYuy2()) stage = to32(stage);
            CVxFilterShift(m_shiftPixels, 0).Apply(*stage, m_shift);
            stage = &m_shift;
        }
        if (source.IsTopDown()) {
            CVxFilterOrient(CVxFilterOrient::kFlipVertically).Apply(*stage, m_upright);
            stage = &m_upright;
        }
        if (isFieldLayout(layout)) deinterlace(*stage, deinterlaceSettings);
        m_stageOutput = stage;
    }

    // The bitmap the final stages work on, or the cached result.
    CVxBitmap* result = nullptr;
    if (sourceFrame == m_stageFrame && (field == m_cachedField || field == -1)) {
        result = m_cached;
    } else {
        if (field >= 0) {
            result = &m_stageOutput->Field(field);
        } else {
            result = m_stageOutput;
            field = 0;
        }
        result = finalStages(result, sourceFrame, field);
    }

    // Cut the rectangle (for camera layouts, the sub-image) out of the result.
    if (!source.WaitReady(results::kFrameWaitMs)) return kPrepareTimeout;
    const bool whole = rect == FrameRect{0, 0, m_geometry.width, m_geometry.height};
    if (isSubImageLayout(layout) || !whole) {
        const SubImageOffset offset = subImageOffset(m_mode, modeFrame, m_geometry);
        picture::filterCrop(*result, m_crop, m_geometry.originX + offset.x + rect.x,
                            m_geometry.originY + offset.y + rect.y, rect.w, rect.h, 0);
        m_prepared = &m_crop;
    } else {
        m_prepared = result;
    }
    m_heldFrame = sourceFrame;
    m_lastModeFrame = modeFrame;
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

LONG CVxFramePreparation::PrepareInto(CVxVideoSource& source, LONG modeFrame,
                                      const PixelTarget& target,
                                      const DeinterlaceSettings& deinterlaceSettings) {
    if (source.IsOpen() != S_OK) return kPrepareNotOpen;
    if (modeFrame < 0) modeFrame = std::max<LONG>(m_heldFrame, 0);
    const FrameRect whole{0, 0, m_geometry.width, m_geometry.height};
    const bool held = m_prepared && modeFrame == m_lastModeFrame && whole == m_lastRect;
    if (!held && showsSourceFrames() && source.GetWidth() == whole.w &&
        source.GetHeight() == whole.h) {
        source.PreferRgb32(true);
        (void)source.SeekTo(modeFrame);  // a clamped seek still delivers its frame
        if (!source.WaitReady(results::kFrameWaitMs)) return kPrepareTimeout;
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
    if (const LONG result = PrepareFrame(source, modeFrame, whole, deinterlaceSettings);
        result != 0)
        return result;
    if (preparedIsSourceFrame() && !source.WaitReady(results::kFrameWaitMs)) return kPrepareTimeout;
    const CVxBitmap& frame = *m_prepared;
    if (frame.bits() != 32 || frame.width() != target.width || frame.height() != target.height)
        return kPrepareNotDelivered;
    for (LONG y = 0; y < frame.height(); ++y)
        PixelRowFrom32(frame.line(y), frame.width(), target.order, target.row(y));
    return 0;
}

CVxBitmap* CVxFramePreparation::finalStages(CVxBitmap* input, LONG sourceFrame, int field) {
    CVxBitmap* stage = input->bits() != 32 ? to32(input) : input;
    if (sourceFrame != m_stageFrame) m_done[0] = m_done[1] = false;
    const bool done = m_done[field];
    m_done[field] = true;
    if (m_mode & mode::kHorizontalFlip) {
        if (!done) CVxFilterOrient(CVxFilterOrient::kMirror).Apply(*stage, m_mirror[field]);
        stage = &m_mirror[field];
    }
    if (int turn = rotationOf(m_mode); turn >= 0) {
        if (!done) CVxFilterOrient(turn).Apply(*stage, m_rotation[field]);
        stage = &m_rotation[field];
    }
    m_stageFrame = sourceFrame;
    m_cachedField = field;
    m_cached = stage;
    return stage;
}

bool CVxFramePreparation::FrameMissing(CVxVideoSource& source, LONG modeFrame) {
    const LONG kind = source.GetSourceKind();
    if (kind != kDirectShow6 && kind != kIndexedMpeg) return false;
    const LONG s = modeFrame / mode::factor(m_mode);
    if (s != source.GetCurrentFrame()) (void)source.SeekTo(s);
    return source.GetMissingFlag();
}

}  // namespace vx::source
