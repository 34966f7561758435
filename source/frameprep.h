// Frame preparation: turns a mode frame and a rectangle of it into a 32-bit
// bitmap, through the stages the video mode asks for (depth, shift, upright,
// fields, mirror, rotation, sub-image cut). Stage outputs are cached, so a
// second request for another field or rectangle of the same source frame
// redoes only what differs, and a repeated request does nothing.
#pragma once

#include "bitmap.h"
#include "videomode.h"
#include "videosource.h"
#include "vx/comptr.h"
#include "vx/memberresults.h"

namespace vx::source {

struct DeinterlaceSettings {
    LONG mode = 0;  // VxAVI_DeinterlaceMode
    LONG bobEdgeDetect = 0;
    LONG bobJaggieThreshold = 0;
    LONG weaveSpatialTolerance = 600;
    LONG weaveTemporalTolerance = 300;
    LONG weaveSimilarityThreshold = 25;
};

struct FrameRect {
    LONG x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FrameRect&) const = default;
};

// Results of PrepareFrame besides 0: the members' own codes, which they hand on.
constexpr LONG kPrepareNotOpen = results::kNothingOpen;
constexpr LONG kPrepareNotDelivered = results::kNotDelivered;
constexpr LONG kPrepareTimeout = results::kTimedOut;

class CVxFramePreparation {
public:
    // Fixed at each open: the mode, the effective field swap and the geometry.
    void configure(LONG videoMode, bool swap, const ModeGeometry& geometry, LONG shiftPixels);
    // Forgets every stage output; the frame bitmap then holds no source frame.
    void reset();

    // 0, kPrepareNotOpen, kPrepareNotDelivered or kPrepareTimeout. The caller
    // holds the clip's frame lock.
    LONG PrepareFrame(CVxVideoSource& source, LONG modeFrame, const FrameRect& rect,
                      const DeinterlaceSettings& deinterlace);
    // The whole mode frame straight into the caller's memory, which has the
    // mode frame's size. When the mode shows source frames as they are (no
    // fields, sub-images, turns, mirror or shift), the source writes its frame
    // there itself, in one pass; otherwise, or where the source cannot, the
    // frame is prepared as PrepareFrame prepares it and read out. The pixels
    // are the same either way. Results as PrepareFrame's.
    LONG PrepareInto(CVxVideoSource& source, LONG modeFrame, const PixelTarget& target,
                     const DeinterlaceSettings& deinterlace);
    // The prepared frame (32 bits), valid until the next PrepareFrame or reset.
    picture::CVxBitmap* prepared() const { return m_prepared; }
    // Whether the prepared frame is the source's own memory (read it only after WaitReady).
    bool preparedIsSourceFrame() const { return m_prepared == &m_frame; }

    // Whether the source could not deliver the frame of this mode frame itself.
    bool FrameMissing(CVxVideoSource& source, LONG modeFrame);

    LONG lastModeFrame() const { return m_lastModeFrame; }
    LONG heldSourceFrame() const { return m_heldFrame; }
    // How many source frames were fetched (tests and benchmarks).
    uint64_t fetches() const { return m_fetches; }
    // How many of them the source wrote straight into a caller's memory.
    uint64_t directFetches() const { return m_directFetches; }

private:
    // Whether mode frames are the source's frames as they are.
    bool showsSourceFrames() const;
    // Forgets what was prepared (the memory stays for the next frame).
    void forget();
    // The mirror and the turn of the mode, on a field (or the whole frame, as
    // field 0) of a source frame; each is made once per field and source frame.
    picture::CVxBitmap* finalStages(picture::CVxBitmap* input, LONG sourceFrame, int field);

    LONG m_mode = 0;
    bool m_swap = false;
    ModeGeometry m_geometry;
    LONG m_shiftPixels = 6;

    picture::CVxBitmap m_frame;  // attached to the source's frame
    LONG m_heldFrame = -1;       // the source frame m_frame holds
    picture::CVxBitmap m_shift, m_upright, m_crop;
    picture::CVxBitmap m_mirror[2], m_rotation[2];

    // The current stage output F and what it was made for.
    picture::CVxBitmap* m_stageOutput = nullptr;
    LONG m_stageFrame = -1;  // source frame F was made from
    int m_cachedField = -2;  // field whose final result is cached
    bool m_done[2] = {false, false};
    picture::CVxBitmap* m_cached = nullptr;    // final result before cropping
    picture::CVxBitmap* m_prepared = nullptr;  // what is drawn

    LONG m_lastModeFrame = -1;
    FrameRect m_lastRect;
    uint64_t m_fetches = 0;
    uint64_t m_directFetches = 0;
};

}  // namespace vx::source
