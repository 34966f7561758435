// One media file opened in one video mode, shared by the controls of a process
// through the clip pool. Every control member works on the control's current
// clip; a control's permanent placeholder clip is never opened.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "videosource.h"
#include "vx/com.h"
#include "vx/event.h"

namespace vx::control {

class CVxAVICtrl;

struct DeinterlaceValues {
    LONG bobEdgeDetect = 0;
    LONG bobJaggieThreshold = 0;
    LONG weaveSpatialTolerance = 600;
    LONG weaveTemporalTolerance = 300;
    LONG weaveSimilarityThreshold = 25;
};

// Size of one mode frame and where the sub-images of a camera layout lie.
struct ModeGeometry {
    LONG width = 0, height = 0;
    LONG stepX = 0, stepY = 0;
    LONG originX = 0, originY = 0;
};

// Video mode values: the low byte is the layout, the rest are flags.
namespace mode {
constexpr LONG kFields = 1;
constexpr LONG kJvc9x00 = 3;
constexpr LONG kJvc9x00Vert = 4;
constexpr LONG kJvc9x00_200 = 5;
constexpr LONG kRotate90 = 256;
constexpr LONG kRotate180 = 512;
constexpr LONG kRotate270 = 1024;
constexpr LONG kHorizontalFlip = 2048;
constexpr LONG kCodedOnly = 65536;
constexpr LONG kSwapFields = 524288;
// Mode frames per source frame.
LONG factor(LONG videoMode);
ModeGeometry geometry(LONG videoMode, LONG sourceWidth, LONG sourceHeight, float frameRate);
}  // namespace mode

// Results of the clip's open.
constexpr LONG kOpenFailed = -1;
constexpr LONG kFileMissing = -2;
constexpr LONG kEmptyName = -3;
constexpr LONG kStampFailed = -100;

// The existence test of an open: 0, kEmptyName or kFileMissing. Names with a
// "%" pass: the image back-end looks for a sequence's files itself.
LONG checkOpenName(std::u16string_view name);

class CVxVideoClip {
public:
    explicit CVxVideoClip(CVxAVICtrl* creator);
    ~CVxVideoClip();
    CVxVideoClip(const CVxVideoClip&) = delete;
    CVxVideoClip& operator=(const CVxVideoClip&) = delete;

    // True when this clip has exactly that file open as asked; a negative rate
    // leaves the rate out of the comparison.
    bool matches(std::u16string_view name, LONG videoMode, LONG sourceType, float rate);
    LONG open(std::u16string_view name, LONG videoMode, LONG sourceType);
    LONG close();
    void reset();

    bool isOpen() const { return m_source.IsOpen() == S_OK; }
    // VxAVI_SourceType of the back-end that opened the file; 0 when none did.
    LONG sourceType() const;
    LONG frameCount() const;  // in mode frames
    float frameRate() const;  // in mode frames per second
    float effectiveSourceRate() const;  // forced, else the file's own
    LONG modeFactor() const { return mode::factor(m_mode); }

    // holders, owner: guarded by m_holdersLock (taken inside the pool lock).
    std::mutex m_holdersLock;
    std::vector<CVxAVICtrl*> m_holders;  // most recent first, once per hold
    CVxAVICtrl* m_owner = nullptr;
    std::atomic<LONG> m_holdCount{0};

    std::u16string m_name;
    LONG m_mode = 0;
    bool m_fieldOrder = false;
    LONG m_deinterlaceMode = 0;  // VxAVI_DeinterlaceMode, stored unchecked
    DeinterlaceValues m_deinterlace;
    float m_forcedFrameRate = 0;  // 0 = not forced
    LONG m_lastPreparedSample = -1;
    RECT m_lastSourceRect{};
    ModeGeometry m_geometry;
    source::CVxVideoSource m_source;
    std::mutex m_frameLock;  // guards frame preparation
    Event m_ready{true, true};  // signalled while no preload of the clip runs
};

}  // namespace vx::control
