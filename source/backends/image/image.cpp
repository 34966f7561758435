/*
 * Serves still pictures as video frames: one image file, or a numbered run of files when the file
 * name gives a number pattern. open sets the shared SourceState and scans which numbers exist to
 * fix the frame count and first frame. seekTo decodes a file into the source's decode target and
 * swaps it in. getSample hands that bitmap out only while it belongs to the current frame.
 */
#include "image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>

#include "decode.h"

namespace vx::source {
namespace {

class ImageBackend final : public Backend {
public:
    ImageBackend(CVxVideoSource& source, std::optional<NumberPattern> pattern)
        : m_source(source), m_state(source.state()), m_pattern(std::move(pattern)) {}

    HRESULT open();
    HRESULT seekTo(LONG frame) override;
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels, IUnknown** mediaSample) override;
    HRESULT getFileInfo(LONG, std::string& text) override {
        text.clear();
        return S_OK;
    }
    bool isOpen() const override { return true; }

private:
    bool exists(LONG number);

    CVxVideoSource& m_source;
    SourceState& m_state;
    std::optional<NumberPattern> m_pattern;
};

// Every probe is counted by the source; a number the pattern cannot turn into a name counts as
// missing instead of failing.
bool ImageBackend::exists(LONG number) {
    m_source.countFileProbe();
    std::string name;
    try {
        name = frameName(*m_pattern, number);
    } catch (const std::exception&) {
        return false;
    }
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

HRESULT ImageBackend::open() {
    m_state.subFrameCount = 1;
    m_state.deliveredFrame = -1;
    m_state.loadedSubFrame = -1;
    m_state.kind = kImages;
    m_state.frameCount = 1;
    m_state.frameRate = 25.0f;
    // 400000 in 100-ns units is 40 ms, one frame at the 25 fps set above; a duration already set
    // is kept.
    if (m_state.frameDuration == 0) m_state.frameDuration = 400000;
    if (!m_pattern) return seekTo(0);

    // Forward scan: the step grows tenfold after ten hits in a row and shrinks
    // tenfold after each miss, resuming from the highest number found; in single
    // steps up to 100 missing numbers are crossed. 64-bit so that no step wraps.
    int64_t highest = 0, firstFound = -1, candidate = 0, step = 10;
    int hitStreak = 0, misses = 0;
    // Example with files 0 to 200: hits at 0 to 90 raise the step to 100; 100 and 200 hit and 300
    // misses. From 200 the step drops to 10 (210 misses), then to 1. 201 onward then misses 101
    // times, ending with frameCount 201. Numbers past INT32_MAX count as misses.
    while (misses <= 100) {
        if (candidate <= INT32_MAX && exists(LONG(candidate))) {
            highest = candidate;
            if (firstFound == -1) firstFound = candidate;
            ++hitStreak;
            candidate += step;
            misses = 0;
            if (hitStreak == 10) {
                step *= 10;
                hitStreak = 0;
            }
        } else {
            if (step <= 1) {
                ++misses;
            } else {
                step /= 10;
                candidate = highest;
            }
            candidate += step;
            hitStreak = 0;
        }
    }
    m_state.frameCount = LONG(highest + 1);

    // Backward scan for numbers below the first one found.
    misses = 0;
    // When the forward scan found nothing, only 0 is tried.
    for (int64_t n = std::max<int64_t>(firstFound - 1, 0); n >= 0 && misses <= 100; --n) {
        if (exists(LONG(n)))
            firstFound = n;
        else
            ++misses;
    }
    return seekTo(LONG(firstFound));
}

HRESULT ImageBackend::seekTo(LONG requested) {
    const LONG clamped = std::clamp(requested, LONG(0), m_state.frameCount);
    m_state.currentFrame = clamped;
    // A request out of range still loads the clamped frame but reports E_FAIL.
    const HRESULT inRange = clamped == requested ? S_OK : E_FAIL;
    // Decoding is skipped when this frame and the requested sub-image are already loaded.
    if (clamped == m_state.deliveredFrame && m_state.requestedSubFrame == m_state.loadedSubFrame)
        return inRange;
    try {
        std::string name = m_pattern ? frameName(*m_pattern, clamped) : m_state.fileName;
        picture::CVxBitmap& target = m_source.imageDecodeTarget();
        // A negative requested sub-image decodes sub-image 0.
        int subImages =
            picture::decodeFile(name, target, std::max<LONG>(m_state.requestedSubFrame, 0));
        // State changes only after a successful decode, so a failed load leaves deliveredFrame on
        // the old frame and getSample refuses it.
        m_source.swapImageFrame();
        m_state.subFrameCount = subImages;
        m_state.width = target.width();
        m_state.height = target.height();
        m_state.loadedSubFrame = m_state.requestedSubFrame;
        m_state.deliveredFrame = clamped;
    } catch (const std::exception& e) {
        m_source.WriteLog(std::string("image load failed: ") + e.what());
        return E_FAIL;
    }
    return inRange;
}

HRESULT ImageBackend::getSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    // A frame whose file failed to load is not delivered: the bitmap still holds
    // another frame's picture.
    picture::CVxBitmap& frame = m_source.imageFrame();
    if (frame.empty() || m_state.deliveredFrame != m_state.currentFrame) return E_FAIL;
    *header = &frame.header();
    *pixels = frame.pixels();
    return S_OK;
}

}  // namespace

HRESULT openImages(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    // Without a pattern in the name, the backend shows that one file alone.
    return openBackend<ImageBackend>(out, source, findNumberPattern(source.GetFileName()));
}

}  // namespace vx::source
