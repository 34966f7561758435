// The process-wide pool through which the controls of a process share clips:
// two controls that open the same file in the same mode, type and rate hold
// one clip and one source.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "videoclip.h"
#include "vx/inputfile.h"

namespace vx::control {

using vx::sameFile;

// Destroys a clip that has left the pool once no preload of it runs: it waits
// for the clip's ready event first.
struct ClipDisposal {
    void operator()(CVxVideoClip* clip) const;
};

class CVxClipPool {
public:
    // A clip whose last hold has gone. It is destroyed when the owner lets go
    // of it, which may wait for the preload worker: the worker needs the
    // control's open lock and the pool lock to finish, so the owner lets go of
    // it after it has let go of those locks.
    using ReleasedClip = std::unique_ptr<CVxVideoClip, ClipDisposal>;

    static CVxClipPool& instance();

    // The first clip that matches, else the first clip held only by this
    // control (when it has no video list open), else a new one. The control
    // becomes the clip's newest holder and owner.
    CVxVideoClip* acquire(CVxAVICtrl* control, std::u16string_view name, LONG videoMode,
                          LONG sourceType, float rate, bool listOpen);
    // Drops one hold of the control. The clip whose last hold goes leaves the
    // pool and is handed back to be destroyed (see ReleasedClip); otherwise the
    // result is empty. Clips not in the pool (placeholders) are left alone.
    [[nodiscard]] ReleasedClip release(CVxAVICtrl* control, CVxVideoClip* clip);

    size_t size();  // clips in the pool (tests)
    // Whether an open clip reads this file (the same file, whatever its name).
    bool reads(const std::string& path);

private:
    std::mutex m_lock;  // guards m_clips; taken inside a control's open lock, never waited under
    std::vector<std::unique_ptr<CVxVideoClip>> m_clips;
};

// A function called when the destruction of a released clip is about to wait
// for a preload of it. It is for the tests alone, which check that the pool
// stays free meanwhile; it is not set otherwise.
using ClipDisposalHook = void (*)(CVxVideoClip& clip);
void setClipDisposalHook(ClipDisposalHook hook);

}  // namespace vx::control
