// Opening and closing: AVIOpen, AVIOpenAs, AVIClose, FrameRateForced, the
// properties of the open file, and the slots of the video list that hold
// clips from the process-wide pool.
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "clippool.h"
#include "vxavictrl.h"

namespace vx::control {
namespace {

using C = CVxAVICtrl;

constexpr LONG kPlaylistType = 16;  // VXAVI_SOURCE_PLAYLIST

BSTR newText(std::u16string_view s) {
    return SysAllocStringLen(s.data(), UINT(s.size()));
}
BSTR newText(const std::string& utf8) {
    return newText(toUtf16(utf8));
}

std::u16string_view trimRight(std::u16string_view s) {
    while (!s.empty() && std::iswspace(wint_t(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---- slots and the pool ----
LONG C::slotOpen(LONG index, std::u16string_view name, LONG videoMode, LONG sourceType,
                 bool closeAllFirst, bool worker, CVxVideoClip* letGo) {
    // The worker needs the open lock to finish a request: it is stopped
    // before the lock is taken, never waited for under it.
    if (closeAllFirst) m_preload.stop();
    // Appends of the clips given up end first, outside the open lock: their
    // Done event may call back into the control.
    if (!worker)
        for (LONG i = 0; i < kMaxSlots; ++i)
            if (CVxVideoClip* held = slot(i);
                held && held != &m_placeholderClip && (closeAllFirst || i == index))
                finishAppend(*held);
    // A clip whose last hold goes here is destroyed once the open lock is let
    // go: its destruction may wait for the worker, which needs that lock.
    CVxClipPool::ReleasedClip given;
    std::lock_guard lock(m_openLock);
    const float rate = m_forcedFrameRate;
    const bool listOpen = m_listOpen;
    // The sub-image chosen before a plain open belongs to the file about to be opened.
    const LONG subFrame = listOpen ? -1 : currentClip().m_source.GetSubFrame();
    CVxVideoClip* clip =
        CVxClipPool::instance().acquire(this, name, videoMode, sourceType, rate, listOpen);
    if (closeAllFirst) {
        closeAll(false);
    } else {
        // The worker lets go of the clip its request named whatever the slot
        // holds by now: that clip's destruction waits for this.
        if (letGo) letGo->m_ready.set();
        if (CVxVideoClip* held = slot(index)) {
            if (!worker && held != &m_placeholderClip) finishAppend(*held);
            given = CVxClipPool::instance().release(this, held);
        }
    }
    m_slots[size_t(index)] = clip;
    // The clip may be another item's too, and that item's frames may be read
    // on the control's thread while the worker opens this one.
    std::lock_guard frame(clip->m_frameLock);
    if (subFrame >= 0 && !clip->matches(name, videoMode, sourceType, rate))
        clip->m_source.SetSubFrame(subFrame);
    LONG result = clip->open(name, videoMode, sourceType);
    clip->applyForcedRate(rate);
    m_forcedFrameRate = rate;
    return result;
}

void C::releaseSlot(LONG index) {
    CVxVideoClip* clip = m_slots[size_t(index)].exchange(nullptr);
    if (!clip || clip == &m_placeholderClip) return;
    if (clip == m_currentClip) m_currentClip = &m_placeholderClip;
    finishAppend(*clip);
    // Destroyed at once when this was its last hold: callers hold no lock the
    // worker needs, or have stopped it.
    CVxClipPool::ReleasedClip gone = CVxClipPool::instance().release(this, clip);
}

void C::closeAll(bool keepList) {
    m_preload.stop();
    for (LONG i = 0; i < kMaxSlots; ++i) releaseSlot(i);
    m_slotCount = 0;
    m_playlist.reset();
    if (!keepList) resetVideoList();
}

void C::resetVideoList() {
    m_currentClip = &m_placeholderClip;
    m_currentIndex = 0;
    m_slotCount = 1;
    m_listOpen = false;
    m_storedSourceType = 0;
    m_forcedFrameRate = 0;
    m_mergeCutBitDepth = 0;
    m_openName.clear();
    m_timeline = VideoListTimeline();
    m_loadedOrder.fill(-1);
    m_loadedOrder[0] = 0;
    m_loadedCount = 1;
    m_lastTouched = -1;
    m_lastRequested = -1;
}

// ---- members ----
LONG C::AVIOpen(BSTR bsFilename, LONG nAVIMode) {
    return AVIOpenAs(bsFilename, nAVIMode, 0);
}

LONG C::AVIOpenAs(BSTR bsFilename, LONG nAVIMode, LONG nAVIType) {
    m_listFailure.clear();
    const LONG result = openAs(bstrView(bsFilename), nAVIMode, nAVIType);
    if (result != results::kOk) noteFailure(openFailureText(result));
    return result;
}

std::string C::openFailureText(LONG result) const {
    switch (result) {
        case results::kFileMissing: return "the file does not exist";
        case results::kEmptyName: return "the name is empty";
        case results::kStampFailed: return "the file fails the stamp test of the coded-only mode";
        default: break;
    }
    if (!m_listFailure.empty()) return m_listFailure;
    const CVxVideoClip* clip = m_slots[0].load();
    if (clip && !clip->m_source.FailureText().empty()) return clip->m_source.FailureText();
    return "it cannot be opened";
}

void C::noteFailure(std::string text) {
    std::lock_guard lock(m_failureLock);
    m_lastFailure = std::move(text);
}

std::string C::LastFailure() const {
    std::lock_guard lock(m_failureLock);
    return m_lastFailure;
}

LONG C::openAs(std::u16string_view name, LONG nAVIMode, LONG nAVIType) {
    const bool wantList = (nAVIType & kPlaylistType) != 0;
    if (currentClip().matches(name, nAVIMode, nAVIType, m_forcedFrameRate) &&
        m_listOpen == wantList)
        return 0;
    if (LONG check = checkOpenName(name)) return check;
    m_storedSourceType = nAVIType;
    const std::u16string_view trimmed = trimRight(name);
    if (wantList || isPlaylistName(toUtf8(trimmed))) {
        // The list's name compared exactly, as the clips' names are: a name
        // in other letter case is another file.
        if (m_listOpen && m_openName == trimmed) {
            // The open list in another mode: the current item is opened again
            // in that mode and the list read again around it.
            try {
                const LONG index = m_currentIndex;
                const std::u16string file = slot(index) ? currentClip().m_name : itemFile(index);
                LONG result = slotOpen(index, file, nAVIMode, nAVIType, false);
                m_currentClip = slot(index);
                return readPlaylist(m_openName, nAVIMode, index) ? result : results::kFailed;
            } catch (const std::exception& e) {
                m_listFailure = std::string("the playlist cannot be read: ") + e.what();
                return results::kFailed;
            }
        }
        closeAll(false);
        m_openName = trimmed;
        try {
            if (m_preload.start() && readPlaylist(m_openName, nAVIMode, -1)) {
                m_currentIndex = -1;
                (void)mapSample(0);
                return 0;
            }
            if (m_listFailure.empty())
                m_listFailure = "the playlist cannot be read, or it names no item";
        } catch (const std::exception& e) {
            m_listFailure = std::string("the playlist cannot be read: ") + e.what();
        }
        // Not a list after all: what the reading left open goes, and the
        // file is tried as a plain video.
        closeAll(false);
        if (wantList) return results::kFailed;
        m_listFailure.clear();
        m_storedSourceType = nAVIType;
    }
    LONG result = slotOpen(0, name, nAVIMode, nAVIType, true);
    m_currentIndex = 0;
    m_currentClip = slot(0);
    if (result == 0) {
        m_openName = trimmed;
        CVxVideoClip& clip = currentClip();
        FireAVIChanged(clip.isOpen(), 0, 1, 0, clip.frameCount(), 0, 0, clip.frameCount());
    } else {
        m_openName.clear();
    }
    return result;
}

LONG C::AVIClose() {
    closeAll(false);
    return 0;
}

float C::GetFrameRateForced() {
    return currentClip().m_forcedFrameRate;
}

void C::SetFrameRateForced(float value) {
    if (value == m_forcedFrameRate) return;
    m_forcedFrameRate = value < 0 || std::isnan(value) ? 0 : value;
    // Reopen the current file: the rate takes part in the clip match, so a clip
    // opened at another forced rate is not reused for it. With a list open
    // that is the current item's own file, not the playlist.
    const LONG videoMode = currentClip().m_mode;
    std::lock_guard mapping(m_frameMappingLock);
    const std::u16string file = m_listOpen ? itemFile(m_currentIndex) : m_openName;
    slotOpen(m_currentIndex, file, videoMode, m_storedSourceType, false);
    m_currentClip = slot(m_currentIndex);
    setModified();
}

// ---- properties of the open file (the current clip) ----
VARIANT_BOOL C::GetIsOpen() {
    return m_listOpen || currentClip().isOpen() ? VARIANT_TRUE : VARIANT_FALSE;
}

BSTR C::GetFilename() {
    CVxVideoClip& clip = currentClip();
    return clip.isOpen() ? newText(clip.m_source.GetFileName()) : newText(std::u16string_view());
}

LONG C::GetNumberOfFrames() {
    if (m_listOpen && m_timeline.count() > 0) return m_timeline.listStart(m_timeline.count());
    return currentClip().frameCount();
}
float C::GetFrameRate() {
    return currentClip().frameRate();
}
LONG C::GetFrameWidth() {
    return currentClip().m_geometry.width;
}
LONG C::GetFrameHeight() {
    return currentClip().m_geometry.height;
}
LONG C::GetAVIMode() {
    return currentClip().m_mode;
}
LONG C::GetSourceType() {
    return currentClip().sourceType() + (m_listOpen ? kPlaylistType : 0);
}
LONG C::GetAVIFrame() {
    return currentClip().m_source.GetCurrentFrame();
}
LONG C::GetAVISubFrame() {
    return currentClip().m_source.GetSubFrame();
}
void C::SetAVISubFrame(LONG value) {
    currentClip().m_source.SetSubFrame(value);
    setModified();
}
LONG C::GetNumberOfSubFrames() {
    return currentClip().m_source.GetSubFrameCount();
}
BSTR C::GetIndexFilename() {
    return newText(currentClip().m_source.GetIndexFileName());
}

BSTR C::GetFileInfo(LONG nInfoType) {
    CVxVideoClip& clip = currentClip();
    if (nInfoType == source::kFileInfoFrameSize) {
        char size[40];
        std::snprintf(size, sizeof size, "%d x %d", clip.m_geometry.width, clip.m_geometry.height);
        return newText(std::string(size));
    }
    std::string text;
    if (FAILED(clip.m_source.GetFileInfo(nInfoType, text))) text.clear();
    return newText(text);
}

}  // namespace vx::control
