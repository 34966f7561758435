// The video list: a playlist's items placed one after the other on one
// timeline of frames, a few of them open at once, the next one opened ahead
// of time by the preload worker.
#include <cmath>

#include "settings.h"
#include "vxavictrl.h"

namespace vx::control {

using C = CVxAVICtrl;

std::u16string C::itemFile(LONG index) const {
    if (!m_playlist || index < 0 || size_t(index) >= m_playlist->count()) return {};
    return toUtf16(m_playlist->Item(size_t(index)).sourceURL);
}

bool C::readPlaylist(std::u16string_view name, LONG videoMode, LONG modeItem) {
    std::lock_guard mapping(m_frameMappingLock);
    if (!m_playlist) {
        std::string error;
        m_playlist = PlaylistFile::newPlaylist(toUtf8(name), &error);
        if (!m_playlist) {
            m_listFailure = "the playlist cannot be read: " + error;
            currentClip().m_source.WriteLog("Playlist " + toUtf8(name) + ": " + error);
            return false;
        }
    }
    const size_t count = std::min(m_playlist->count(), VideoListTimeline::kMaxListItems);
    if (count < 1) {
        m_listFailure = "the playlist names no item";
        return false;
    }
    if (!m_listOpen) {
        // A new list: the one entry a plain open keeps for slot 0 names no clip here.
        m_loadedOrder.fill(-1);
        m_loadedCount = 0;
        m_lastTouched = -1;
    }
    m_listOpen = true;
    m_slotCount = LONG(count);
    // The items are opened here, the worker's too: its open ends first.
    if (m_preload.pending()) m_preload.waitServed();
    // Items the list gives no timing are opened now, each in its slot.
    auto open = [this](size_t i, int32_t mode) -> std::optional<VideoListTimeline::FileFacts> {
        const LONG index = LONG(i);
        touch(index);
        slotOpen(index, itemFile(index), mode, m_storedSourceType, false);
        CVxVideoClip* clip = slot(index);
        if (!clip || !clip->isOpen()) return std::nullopt;
        return VideoListTimeline::FileFacts{clip->frameRate(), clip->frameCount()};
    };
    const std::vector<int32_t> previousModes = m_timeline.modes();
    m_timeline = VideoListTimeline::build(*m_playlist, videoMode, modeItem, open,
                                          userDecimalSeparator(), previousModes);
    return true;
}

LONG C::mapSample(LONG sample) {
    // (A list being read has no timeline yet.)
    if (!m_listOpen || m_timeline.count() == 0) return sample;
    struct Changed {
        bool isOpen;
        LONG file, files, start, frames, selFrame, selStart, selFrames;
    };
    std::optional<Changed> changed;
    LONG mapped;
    {
        std::lock_guard mapping(m_frameMappingLock);
        const LONG old = m_currentIndex;
        const LONG index = m_timeline.itemOf(sample, old);
        // The worker is opening exactly this item: its open is the one to use.
        if (m_preload.requestedItem() == index) m_preload.waitServed();
        CVxVideoClip* held = slot(index);
        const bool wasEmpty = !held || held == &m_placeholderClip;
        touch(index);
        // An item the worker opened is found in the pool: no second open.
        if (index != old || wasEmpty) {
            slotOpen(index, itemFile(index), m_timeline.mode(index), m_storedSourceType, false);
            m_currentClip = slot(index);
        }
        m_currentIndex = index;
        preload(sample);
        mapped = m_timeline.fileFrame(size_t(index), sample);
        if (index != old || wasEmpty) {
            CVxVideoClip& clip = currentClip();
            const size_t i = size_t(index);
            const LONG end =
                m_timeline.pretendEnd(i) > 0 ? m_timeline.pretendEnd(i) : m_timeline.end(i);
            changed = Changed{
                clip.isOpen(),     index,  LONG(m_timeline.count()), m_timeline.listStart(i),
                clip.frameCount(), mapped, m_timeline.start(i),      end - m_timeline.start(i)};
        }
    }
    if (changed)
        FireAVIChanged(changed->isOpen, changed->file, changed->files, changed->start,
                       changed->frames, changed->selFrame, changed->selStart, changed->selFrames);
    return mapped;
}

void C::touch(LONG index) {
    if (slot(index)) {
        if (index == m_lastTouched) return;
        for (LONG k = 1; k < m_loadedCount; ++k) {
            if (m_loadedOrder[size_t(k)] == index) {
                std::swap(m_loadedOrder[size_t(k)], m_loadedOrder[size_t(k - 1)]);
                break;
            }
        }
        m_lastTouched = index;
        return;
    }
    const LONG allowed = std::min<LONG>(settings::list().maxConcurrentItems, kMaxLoaded);
    LONG at = m_loadedCount;
    if (m_loadedCount >= allowed) {
        // The least used item gives way, never the current one nor the one
        // the worker is opening.
        const LONG requested = m_preload.requestedItem();
        auto spared = [&](LONG k, bool byClip) {
            const LONG item = m_loadedOrder[size_t(k)];
            return item == m_currentIndex || item == requested ||
                   (byClip && slot(item) == m_currentClip);
        };
        at = -1;
        for (LONG k = m_loadedCount - 1; k >= 0 && at < 0; --k)
            if (!spared(k, true)) at = k;
        for (LONG k = m_loadedCount - 1; k >= 0 && at < 0; --k)
            if (!spared(k, false)) at = k;
        if (at < 0) at = m_loadedCount - 1;
        releaseSlot(m_loadedOrder[size_t(at)]);
        --m_loadedCount;
    }
    m_loadedOrder[size_t(at)] = index;
    m_slots[size_t(index)] = &m_placeholderClip;
    ++m_loadedCount;
}

void C::preload(LONG frame) {
    const int period = settings::list().preloadPeriodSeconds;
    if (period == 0 || m_preload.pending()) {
        m_lastRequested = frame;
        return;
    }
    const double ahead = double(currentClip().frameRate()) * period;
    const LONG last = LONG(m_timeline.count()) - 1;
    LONG index = m_currentIndex;
    const bool forward = frame > m_lastRequested;
    if (forward) {
        const double target = std::trunc(double(frame) + ahead);
        while (index < last && target >= m_timeline.listStart(size_t(index) + 1)) ++index;
    } else if (frame < m_lastRequested) {
        const double target = std::trunc(double(frame) - ahead);
        while (index > 0 && target < m_timeline.listStart(size_t(index))) --index;
    }
    if (index != m_currentIndex && index != m_preload.requestedItem()) {
        touch(index);
        // An item whose clip is open already needs no second open.
        CVxVideoClip* held = slot(index);
        if (held == &m_placeholderClip || !held || !held->isOpen()) {
            const size_t i = size_t(index);
            const LONG first = m_timeline.fileFrame(
                i, forward ? m_timeline.listStart(i) : int64_t(m_timeline.listStart(i + 1)) - 1);
            m_preload.post({index, held, itemFile(index), index, m_timeline.mode(i),
                            m_storedSourceType, first});
        }
    }
    m_lastRequested = frame;
}

void C::serveRequest(const CVxPreloadThread::Request& request) {
    try {
        if (slotOpen(request.slot, request.fileName, request.mode, request.sourceType, false, true,
                     request.previousClip) != 0)
            return;
        // The frame playback reaches first is prepared too, so that the change
        // of item costs no more than a frame step. Not in a clip that others
        // hold (another item of the same file, the current one perhaps): their
        // frames would be disturbed.
        CVxVideoClip* clip = slot(request.slot);
        if (request.firstFrame < 0 || !clip || clip->m_holdCount.load() != 1) return;
        std::lock_guard frame(clip->m_frameLock);
        const source::FrameRect whole{0, 0, clip->m_geometry.width, clip->m_geometry.height};
        (void)clip->PrepareFrame(request.firstFrame,
                                 whole);  // a failure shows again when asked for
    } catch (const std::exception& e) {
        // The item is opened again when it becomes current. A clip the slot
        // still holds is no longer waited for.
        CVxVideoClip* clip = slot(request.slot);
        const std::string text =
            "item " + std::to_string(request.itemIndex) + " of the playlist: " + e.what();
        if (clip && clip != &m_placeholderClip) clip->m_source.WriteLog(text);
        noteFailure(text);
        if (request.previousClip && clip == request.previousClip)
            request.previousClip->m_ready.set();
    }
}

}  // namespace vx::control
