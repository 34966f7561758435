// Appending a range of another video to the file the writer has open: a worker
// renders the frames from a private video object and writes them; a 100 ms
// timer on the control's window reports progress and the end as events.
#include <algorithm>

#include "clippool.h"
#include "controlids.h"
#include "vxavictrl.h"

namespace vx::control {

using picture::CVxBitmap;
using C = CVxAVICtrl;

namespace {

constexpr auto kCancelWait = std::chrono::milliseconds(10000);

// Set by tests only (see setAppendFrameHook); read by every append worker.
std::atomic<AppendFrameHook> gAppendFrameHook{nullptr};

}  // namespace

void setAppendFrameHook(AppendFrameHook hook) {
    gAppendFrameHook = hook;
}

void C::appendWorker(C* control, std::shared_ptr<AppendJob> job) {
    bool failed = false;
    for (LONG i = job->first; i < job->end && job->running; ++i) {
        if (AppendFrameHook hook = gAppendFrameHook) hook(i);
        vx::ComPtr<IUnknown> picture(
            control->picturePart(*job->source, i, job->zoom, 0, 0, job->x, job->y, job->width,
                                 job->height, 0, 0, nullptr),
            false);
        CVxBitmap frame;
        if (!picture || !frame.LoadFromPicture(picture.get(), false)) {
            job->result = E_FAIL;
            failed = true;
            break;
        }
        if (writeFrame(*job->target, frame, job->mode, job->background) == 0) {
            ++job->written;
            job->result = 1;
        } else {
            job->result = 0;  // a refused frame is passed over
        }
        job->percent = LONG(int64_t(i - job->first) * 100 / (job->end - job->first));
    }
    if (!failed) job->percent = 100;
    job->source.reset();
    job->done.set();
}

LONG C::AVIWriteAppendVideo(BSTR bsFilename, LONG nAVIMode, LONG nStartSample, LONG nSamples,
                            LONG nX, LONG nY, LONG nWidth, LONG nHeight, LONG nZoom,
                            LONG nResizeCropMode, OLE_COLOR colBackground) {
    CVxVideoClip& clip = currentClip();
    if (!clip.m_writer || !clip.m_writer->IsOpen()) return kAppendNoWriter;
    if (appendBusy(clip)) return kAppendBusy;
    // The video appended must not be the file being written.
    if (sameFile(toUtf8(bstrView(bsFilename)), clip.m_writerFile)) {
        clip.m_source.WriteLog("AVIWriteAppendVideo: the video is the file being written");
        return kAppendCannotOpen;
    }
    auto job = std::make_shared<AppendJob>();
    job->target = &clip;
    job->source = std::make_unique<CVxVideoClip>(this);
    if (job->source->open(bstrView(bsFilename), nAVIMode, 0) != 0) return kAppendCannotOpen;
    const LONG frames = job->source->frameCount();
    job->first = std::max<LONG>(nStartSample, 0);
    const LONG count = nSamples > 0 ? nSamples : frames;
    if (job->first >= frames) return kAppendStartPastEnd;
    job->end = LONG(std::min<int64_t>(int64_t(job->first) + count, frames));
    job->x = nX;
    job->y = nY;
    job->width = nWidth;
    job->height = nHeight;
    job->zoom = nZoom;
    job->mode = nResizeCropMode;
    job->background = colBackground;
    clip.m_appendRunning = true;
    if (!SetTimer(m_window, kAppendTimer, 100, nullptr)) {
        clip.m_appendRunning = false;
        return kAppendNoWriter;
    }
    clip.m_append = job;
    try {
        job->worker = std::thread(&C::appendWorker, this, job);
    } catch (const std::system_error&) {
        clip.m_append.reset();
        clip.m_appendRunning = false;
        return kAppendNoWriter;
    }
    return kAppendStarted;
}

LONG C::AVIWriteAppendVideoCancel() {
    return finishAppend(currentClip(), true) ? kAppendStarted : kAppendBusy;
}

bool C::finishAppend(CVxVideoClip& clip, bool bounded) {
    if (!bounded) settleAppend(clip, true);
    std::shared_ptr<AppendJob> job = clip.m_append;
    if (!job) return false;
    // The timer serves every clip of this control: it stops with the last job.
    clip.m_append.reset();
    bool others = false;
    for (CVxVideoClip* c : m_slots) others = others || (c && c != &clip && c->m_append);
    others = others || (&clip != &m_placeholderClip && m_placeholderClip.m_append);
    if (!others) KillTimer(m_window, kAppendTimer);
    job->running = false;
    if (bounded && !job->done.waitFor(kCancelWait)) {
        // A worker still inside a frame after 10 s: the job is ended for the
        // caller, but the writer stays blocked until the worker lets it go, and
        // the clip and the control are not given up before it has.
        clip.m_stuckAppend = job;
    } else {
        job->done.wait();
        job->worker.join();
        clip.m_appendRunning = false;
    }
    fireLongEvent(kEventAppendDone, {job->written, job->result});
    return true;
}

void C::settleAppend(CVxVideoClip& clip, bool wait) {
    std::shared_ptr<AppendJob> job = clip.m_stuckAppend;
    if (!job || (!wait && !job->done.isSet())) return;
    job->done.wait();
    job->worker.join();
    clip.m_stuckAppend.reset();
    clip.m_appendRunning = false;
}

bool C::appendBusy(CVxVideoClip& clip) {
    settleAppend(clip, false);
    return clip.m_appendRunning;
}

void C::appendTick() {
    std::vector<CVxVideoClip*> clips(m_slots.begin(), m_slots.end());
    clips.push_back(&m_placeholderClip);
    for (CVxVideoClip* clip : clips) {
        if (!clip) continue;
        std::shared_ptr<AppendJob> job = clip->m_append;
        if (!job) continue;
        const LONG percent = job->percent;
        if (percent != job->lastReported) {
            job->lastReported = percent;
            fireLongEvent(kEventAppendProgress, {percent});
        }
        if (job->done.isSet()) finishAppend(*clip);
    }
}

}  // namespace vx::control
