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

class CVxClipPool {
public:
    static CVxClipPool& instance();

    // The first clip that matches, else the first clip held only by this
    // control (when it has no video list open), else a new one. The control
    // becomes the clip's newest holder and owner.
    CVxVideoClip* acquire(CVxAVICtrl* control, std::u16string_view name, LONG videoMode,
                          LONG sourceType, float rate, bool listOpen);
    // Drops one hold of the control; the last hold destroys the clip once no
    // preload of it runs. Clips not in the pool (placeholders) are left alone.
    void release(CVxAVICtrl* control, CVxVideoClip* clip);

    size_t size();  // clips in the pool (tests)
    // Whether an open clip reads this file (the same file, whatever its name).
    bool reads(const std::string& path);

private:
    std::mutex m_lock;  // guards m_clips; taken inside a control's open lock
    std::vector<std::unique_ptr<CVxVideoClip>> m_clips;
};

}  // namespace vx::control
