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

// Playlists are recognised by their extension.
bool isPlaylistName(std::u16string_view trimmed) {
    if (trimmed.size() < 4) return false;
    std::string last4;
    for (char16_t c : trimmed.substr(trimmed.size() - 4))
        last4 += c < 128 ? char(std::tolower(int(c))) : '?';
    return std::string_view(".asx|.wax|.m3u|.wpl|.wvx|.wmx").find(last4) != std::string_view::npos;
}

}  // namespace

// ---- slots and the pool ----
LONG C::slotOpen(LONG slot, std::u16string_view name, LONG videoMode, LONG sourceType,
                 bool closeAllFirst) {
    // Appends of the clips given up end first, outside the open lock: their
    // Done event may call back into the control.
    for (LONG i = 0; i < kMaxSlots; ++i)
        if (m_slots[size_t(i)] && (closeAllFirst || i == slot)) finishAppend(*m_slots[size_t(i)]);
    std::lock_guard lock(m_openLock);
    const float rate = m_forcedFrameRate;
    const bool listOpen = m_listOpen;
    // The sub-image chosen before an open belongs to the file about to be opened.
    const LONG subFrame = currentClip().m_source.GetSubFrame();
    CVxVideoClip* clip =
        CVxClipPool::instance().acquire(this, name, videoMode, sourceType, rate, listOpen);
    if (closeAllFirst) {
        closeAll(false);
    } else if (m_slots[size_t(slot)]) {
        finishAppend(*m_slots[size_t(slot)]);
        CVxClipPool::instance().release(this, m_slots[size_t(slot)]);
    }
    m_slots[size_t(slot)] = clip;
    if (!clip->matches(name, videoMode, sourceType, rate)) clip->m_source.SetSubFrame(subFrame);
    LONG result = clip->open(name, videoMode, sourceType);
    clip->applyForcedRate(rate);
    m_forcedFrameRate = rate;
    return result;
}

void C::closeAll(bool keepList) {
    for (CVxVideoClip*& clip : m_slots) {
        if (!clip) continue;
        if (clip == m_currentClip) m_currentClip = &m_placeholderClip;
        finishAppend(*clip);
        CVxClipPool::instance().release(this, clip);
        clip = nullptr;
    }
    m_slotCount = 0;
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
}

// ---- members ----
LONG C::AVIOpen(BSTR bsFilename, LONG nAVIMode) {
    return AVIOpenAs(bsFilename, nAVIMode, 0);
}

LONG C::AVIOpenAs(BSTR bsFilename, LONG nAVIMode, LONG nAVIType) {
    const std::u16string_view name = bstrView(bsFilename);
    const bool wantList = (nAVIType & kPlaylistType) != 0;
    if (currentClip().matches(name, nAVIMode, nAVIType, m_forcedFrameRate) &&
        m_listOpen == wantList)
        return 0;
    if (LONG check = checkOpenName(name)) return check;
    m_storedSourceType = nAVIType;
    const std::u16string_view trimmed = trimRight(name);
    if (wantList || isPlaylistName(trimmed)) {
        // Video lists come with the playlist reader; until then a playlist is
        // opened as a plain file, and a forced playlist fails.
        closeAll(false);
        if (wantList) return kOpenFailed;
    }
    LONG result = slotOpen(0, name, nAVIMode, nAVIType, true);
    m_currentIndex = 0;
    m_currentClip = m_slots[0];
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
    // opened at another forced rate is not reused for it.
    const LONG videoMode = currentClip().m_mode;
    slotOpen(m_currentIndex, m_openName, videoMode, m_storedSourceType, false);
    m_currentClip = m_slots[size_t(m_currentIndex)];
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
