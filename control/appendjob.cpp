// The append worker: renders the frames of the appended video and hands them
// to the writer of the target clip, one after another, until the range ends or
// it is asked to stop.
#include "appendjob.h"

#include "videoclip.h"

namespace vx::control {

using picture::CVxBitmap;

namespace {

// Set by tests only (see setAppendFrameHook); read by every append worker.
std::atomic<AppendFrameHook> gAppendFrameHook{nullptr};

}  // namespace

void setAppendFrameHook(AppendFrameHook hook) {
    gAppendFrameHook = hook;
}

AppendJob::AppendJob(CVxVideoClip& target, std::unique_ptr<CVxVideoClip> source, Range range,
                     LONG resizeCropMode, OLE_COLOR background, Render render)
    : m_target(target),
      m_source(std::move(source)),
      m_range(range),
      m_mode(resizeCropMode),
      m_background(background),
      m_render(std::move(render)) {}

AppendJob::~AppendJob() = default;  // the jthread asks the worker to stop and joins it

void AppendJob::start() {
    m_worker = std::jthread([this](std::stop_token stop) { run(stop); });
}

std::string AppendJob::failure() const {
    std::lock_guard lock(m_failureLock);
    return m_failure;
}

void AppendJob::run(std::stop_token stop) {
    bool failed = false;
    try {
        for (LONG i = m_range.first; i < m_range.end && !stop.stop_requested(); ++i) {
            if (AppendFrameHook hook = gAppendFrameHook) hook(i);
            vx::ComPtr<IUnknown> picture = m_render(*m_source, i);
            CVxBitmap frame;
            if (!picture || !frame.LoadFromPicture(picture.get(), false)) {
                m_result = E_FAIL;
                failed = true;
                break;
            }
            if (writeFrame(m_target, frame, m_mode, m_background) == 0) {
                ++m_written;
                m_result = 1;
            } else {
                m_result = 0;  // a refused frame is passed over
            }
            m_percent = LONG(int64_t(i - m_range.first) * 100 / (m_range.end - m_range.first));
        }
    } catch (const std::exception& e) {
        // Nothing may leave the thread: the job ends as a frame that cannot be
        // rendered ends it, and the control reports why.
        {
            std::lock_guard lock(m_failureLock);
            m_failure = e.what();
        }
        m_result = E_FAIL;
        failed = true;
    }
    if (!failed) m_percent = 100;
    m_source.reset();  // the appended file is closed as soon as the work is done
    m_done.set();
}

}  // namespace vx::control
