// A video appended to the file a clip's writer has open: frames of a private
// video object rendered and written on a worker thread.
//
// The job is the one owner of that thread. It starts the worker, is the one
// that asks it to stop, and joins it when it is destroyed; the clip being
// written owns the job, so neither the clip nor its writer goes before the
// worker has let them go.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vx/com.h"
#include "vx/comptr.h"
#include "vx/event.h"

namespace vx::control {

class CVxVideoClip;

class AppendJob {
public:
    // Frame n of the source as a picture, as the picture members render it;
    // empty when the frame cannot be rendered.
    using Render = std::function<vx::ComPtr<IUnknown>(CVxVideoClip& source, LONG frame)>;

    struct Range {
        LONG first = 0, end = 0;  // the source's frames first .. end - 1
    };

    AppendJob(CVxVideoClip& target, std::unique_ptr<CVxVideoClip> source, Range range,
              LONG resizeCropMode, OLE_COLOR background, Render render);
    // Asks the worker to stop at its next frame and waits until it has.
    ~AppendJob();
    AppendJob(const AppendJob&) = delete;
    AppendJob& operator=(const AppendJob&) = delete;

    // Starts the worker; std::system_error when no thread can be made.
    void start();
    // Asks the worker to stop before its next frame.
    void cancel() { m_worker.request_stop(); }
    // Whether the worker has ended, and waiting (at most the time) until it has.
    bool finished() { return m_done.isSet(); }
    bool waitFor(std::chrono::milliseconds timeout) { return m_done.waitFor(timeout); }

    // Progress in percent, the last frame's result (1 written, 0 refused,
    // E_FAIL not rendered) and the number of frames written.
    LONG percent() const { return m_percent; }
    HRESULT result() const { return m_result; }
    LONG written() const { return m_written; }
    // Why the worker stopped before the end of the range when it failed (its
    // result is then E_FAIL); empty otherwise.
    std::string failure() const;

    // The control's bookkeeping, on its thread: the percentage last reported,
    // and whether the job's end has been reported (a cancelled job whose
    // worker was still inside a frame is kept, blocking the writer, until the
    // worker lets go).
    LONG lastReported = -1;
    bool endReported = false;

private:
    void run(std::stop_token stop);

    CVxVideoClip& m_target;
    std::unique_ptr<CVxVideoClip> m_source;  // the worker's alone once it runs
    const Range m_range;
    const LONG m_mode;
    const OLE_COLOR m_background;
    const Render m_render;
    Event m_done{true};  // set once by the worker when it ends (stays set)
    std::atomic<LONG> m_percent{0};
    std::atomic<HRESULT> m_result{0};
    std::atomic<LONG> m_written{0};
    mutable std::mutex m_failureLock;  // guards m_failure
    std::string m_failure;
    std::jthread m_worker;  // last: stopped and joined before the rest is destroyed
};

// A function the append worker calls before it renders each frame. It is for
// the tests alone, which hold a worker inside a frame with it (or make it fail
// there); it is not set otherwise.
using AppendFrameHook = void (*)(LONG frame);
void setAppendFrameHook(AppendFrameHook hook);

}  // namespace vx::control
