#include "videoclip.h"

#include <sys/stat.h>

#include <cmath>

#include "avifile.h"
#include "settings.h"
#include "vx/comptr.h"

namespace vx::control {
namespace {

// The forced back-end of an open, by the low four bits of the source type:
// 1 "V", 2 "6", 3 "Q", 4 "B", 5 "M", 6 "8"; anything else uses the OpenOrder setting.
std::string orderLetters(LONG sourceType) {
    static constexpr const char* kForced[] = {nullptr, "V", "6", "Q", "B", "M", "8"};
    LONG low = sourceType & 15;
    if (low >= 1 && low <= 6) return kForced[low];
    return settings::source().openOrder;
}

// The public VxAVI_SourceType of each source kind (kind 0 is nothing open).
constexpr LONG kPublicSourceType[] = {0, 2, 6, 1, 4, 3, 5};

}  // namespace

// A NUL inside a name would make the file system see another, shorter name.
LONG checkOpenName(std::u16string_view name) {
    if (name.empty()) return results::kEmptyName;
    if (name.find(u'\0') != std::u16string_view::npos) return results::kFileMissing;
    if (name.find(u'%') != std::u16string_view::npos) return 0;
    struct stat st;
    return ::stat(toUtf8(name).c_str(), &st) == 0 ? 0 : results::kFileMissing;
}

CVxVideoClip::CVxVideoClip(CVxAVICtrl* creator) : m_owner(creator) {
    if (creator) m_holders.push_back(creator);
    reset();
}

CVxVideoClip::~CVxVideoClip() = default;

void CVxVideoClip::reset() {
    const settings::Source& s = settings::source();
    m_source.SetForceClock(s.forceClock);
    m_source.SetForceControlByTime(s.forceControlByTime);
    m_source.SetMpegIndex(s.mpegIndex, s.mpegIndexAlways, s.mpegIndexPath);
    m_source.SetLogFile(s.debugLog);
    m_name.clear();
    m_mode = 0;
    m_fieldOrder = s.swapFields;
    m_forcedFrameRate = 0;
    m_geometry = {};
    m_preparation.reset();
    // The writer's mask and compressor lists belong to the file that was open.
    // The append job is not dropped here: the control ends it before it gives
    // a clip to another file, and a worker that is still inside a frame keeps
    // its job (and the writer) until it lets go.
    {
        std::lock_guard lock(m_maskLock);
        m_mask.reset();
        m_maskX = m_maskY = 0;
        m_maskTransparent = 0;
    }
    m_compressorsAll.clear();
    m_compressorsCompatible.clear();
    m_compressorListsBuilt = false;
}

LONG CVxVideoClip::close() {
    reset();
    return m_source.Close() == 0 ? 0 : -1;
}

LONG CVxVideoClip::sourceType() const {
    LONG kind = m_source.GetSourceKind();
    return kind >= 0 && kind <= 6 ? kPublicSourceType[kind] : 0;
}

float CVxVideoClip::effectiveSourceRate() const {
    return m_forcedFrameRate > 0 ? m_forcedFrameRate : m_source.GetFrameRate();
}

LONG CVxVideoClip::frameCount() const {
    return m_source.GetFrameCount() * modeFactor();
}

float CVxVideoClip::frameRate() const {
    return effectiveSourceRate() * float(modeFactor());
}

bool CVxVideoClip::matches(std::u16string_view name, LONG videoMode, LONG type, float rate) {
    // A clip whose open failed holds nothing, whatever its name says.
    if (!isOpen()) return false;
    if (videoMode != m_mode) return false;
    if ((type & 15) != 0 && (type & 15) != sourceType()) return false;
    // Rates are compared per source frame: the mode factor applies to both alike.
    const float own = effectiveSourceRate();
    if (rate == 0 && m_forcedFrameRate > 0 && std::fabs(m_forcedFrameRate - own) >= 0.001f)
        return false;
    if (rate > 0 && std::fabs(rate - own) >= 0.001f) return false;
    // File names are compared exactly: on this system's file systems a name in
    // other letter case is another file.
    if (name != m_name) return false;
    if (m_source.GetSourceKind() == source::kImages &&
        m_source.GetLoadedSubFrame() != m_source.GetSubFrame())
        return false;
    return true;
}

LONG CVxVideoClip::open(std::u16string_view name, LONG videoMode, LONG type) {
    if (matches(name, videoMode, type, -1)) return 0;
    if (LONG check = checkOpenName(name)) return check;
    if ((videoMode & mode::kCodedOnly) && !source::avi::passesStampTest(toUtf8(name))) {
        close();
        return results::kStampFailed;
    }
    bool opened;
    if (matches(name, m_mode, type, -1)) {
        // The same file in another mode: the source stays open.
        reset();
        m_name = name;
        opened = true;
    } else {
        close();
        m_name = name;
        opened = SUCCEEDED(m_source.Open(toUtf8(name), orderLetters(type).c_str(), 0, 40000));
    }
    m_mode = videoMode;
    const bool swap = settings::source().swapFields;
    m_fieldOrder = (videoMode & mode::kSwapFields) ? swap : !swap;
    configureMode();
    return opened ? 0 : results::kFailed;
}

void CVxVideoClip::configureMode() {
    m_geometry = source::modeGeometry(m_mode, m_source.GetWidth(), m_source.GetHeight(),
                                      effectiveSourceRate());
    // The field order flag is the negation of the effective swap.
    m_preparation.configure(m_mode, !m_fieldOrder, m_geometry, settings::source().shiftPixels);
}

// The camera layouts take their sub-image sizes from the rate, so a rate
// forced after the open reshapes the mode frames.
void CVxVideoClip::applyForcedRate(float rate) {
    const float forced = rate < 0 ? 0 : rate;
    if (forced == m_forcedFrameRate) return;
    m_forcedFrameRate = forced;
    if (isOpen()) configureMode();
}

source::DeinterlaceSettings CVxVideoClip::deinterlaceSettings() const {
    return {m_deinterlaceMode,
            m_deinterlace.bobEdgeDetect,
            m_deinterlace.bobJaggieThreshold,
            m_deinterlace.weaveSpatialTolerance,
            m_deinterlace.weaveTemporalTolerance,
            m_deinterlace.weaveSimilarityThreshold};
}

LONG CVxVideoClip::PrepareFrame(LONG sample, const source::FrameRect& rect) {
    return m_preparation.PrepareFrame(m_source, sample, rect, deinterlaceSettings());
}

LONG CVxVideoClip::PrepareInto(LONG sample, const PixelTarget& target) {
    return m_preparation.PrepareInto(m_source, sample, target, deinterlaceSettings());
}

}  // namespace vx::control
