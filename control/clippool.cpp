/*
 * Holds every shared clip in one vector under the pool lock. acquire finds or makes a clip and
 * puts the control at the front of the clip's holder list, guarded by the clip's own holder lock,
 * which is only taken inside the pool lock. release undoes one hold, and the last one removes the
 * clip and hands it out. The clip is then destroyed through ClipDisposal, which waits for any
 * preload to finish before deleting it.
 */
#include "clippool.h"

#include <algorithm>
#include <atomic>

namespace vx::control {

namespace {

// Set by tests only (see setClipDisposalHook).
std::atomic<ClipDisposalHook> gClipDisposalHook{nullptr};

}  // namespace

void setClipDisposalHook(ClipDisposalHook hook) {
    gClipDisposalHook = hook;
}

void ClipDisposal::operator()(CVxVideoClip* clip) const {
    // A preload of the clip may still run: its end signals the ready event.
    if (!clip->m_ready.isSet())
        if (ClipDisposalHook hook = gClipDisposalHook) hook(*clip);
    // The hook runs only when the wait below would block.
    clip->m_ready.wait();
    delete clip;
}

CVxClipPool& CVxClipPool::instance() {
    // Never destroyed: controls released during process exit still find it.
    static CVxClipPool* pool = new CVxClipPool;
    return *pool;
}

bool CVxClipPool::reads(const std::string& path) {
    std::lock_guard lock(m_lock);
    for (auto& clip : m_clips)
        if (clip->isOpen() && sameFile(clip->m_source.GetFileName(), path)) return true;
    return false;
}

CVxVideoClip* CVxClipPool::acquire(CVxAVICtrl* control, std::u16string_view name, LONG videoMode,
                                   LONG sourceType, float rate, bool listOpen) {
    std::lock_guard lock(m_lock);
    CVxVideoClip* taken = nullptr;
    for (auto& clip : m_clips) {
        // A match is taken even while other controls hold it; that is how two controls come to
        // share one clip.
        if (clip->matches(name, videoMode, sourceType, rate)) {
            taken = clip.get();
            break;
        }
    }
    if (!taken && !listOpen) {
        for (auto& clip : m_clips) {
            std::lock_guard holders(clip->m_holdersLock);
            // A clip with no holders is never reused here; one held twice by this control alone
            // is.
            if (!clip->m_holders.empty() &&
                std::all_of(clip->m_holders.begin(), clip->m_holders.end(),
                            [control](CVxAVICtrl* c) { return c == control; })) {
                taken = clip.get();
                break;
            }
        }
    }
    if (!taken) {
        // When the vector is full it grows by 50 places at a time; the clips themselves never
        // move, since each sits behind a unique_ptr.
        if (m_clips.capacity() == m_clips.size()) m_clips.reserve(m_clips.size() + 50);
        m_clips.push_back(std::make_unique<CVxVideoClip>(control));
        taken = m_clips.back().get();
        taken->m_holders.clear();  // the hold below lists the creator
    }
    {
        std::lock_guard holders(taken->m_holdersLock);
        taken->m_holders.insert(taken->m_holders.begin(), control);
        taken->m_owner = control;
    }
    ++taken->m_holdCount;
    return taken;
}

CVxClipPool::ReleasedClip CVxClipPool::release(CVxAVICtrl* control, CVxVideoClip* clip) {
    std::lock_guard lock(m_lock);
    auto it =
        std::find_if(m_clips.begin(), m_clips.end(), [clip](auto& c) { return c.get() == clip; });
    if (it == m_clips.end()) return nullptr;
    // For example, with a count of 2 one hold remains. Only the control's first entry is erased,
    // and if that control was the owner, the newest remaining holder becomes owner.
    if (--clip->m_holdCount > 0) {
        std::lock_guard holders(clip->m_holdersLock);
        auto mine = std::find(clip->m_holders.begin(), clip->m_holders.end(), control);
        if (mine != clip->m_holders.end()) {
            const bool wasOwner = clip->m_owner == control;
            clip->m_holders.erase(mine);
            if (wasOwner)
                clip->m_owner = clip->m_holders.empty() ? nullptr : clip->m_holders.front();
        }
        return nullptr;
    }
    // The pool lock is released when this function returns, before the caller destroys the clip
    // and waits for its preload.
    ReleasedClip gone(it->release());
    m_clips.erase(it);
    return gone;
}

size_t CVxClipPool::size() {
    std::lock_guard lock(m_lock);
    return m_clips.size();
}

}  // namespace vx::control
