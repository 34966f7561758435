// Appending a range of another video to the file the writer has open: a worker
// renders the frames from a private video object and writes them; a 100 ms
// timer on the control's window reports progress and the end as events.
#include <algorithm>

#include "clippool.h"
#include "controlids.h"
#include "vxavictrl.h"

namespace vx::control {

using C = CVxAVICtrl;

namespace {

// How long a cancel waits for the worker to leave the frame it is in.
constexpr auto kCancelWait = std::chrono::milliseconds(10000);

}  // namespace

LONG C::AVIWriteAppendVideo(BSTR bsFilename, LONG nAVIMode, LONG nStartSample, LONG nSamples,
                            LONG nX, LONG nY, LONG nWidth, LONG nHeight, LONG nZoom,
                            LONG nResizeCropMode, OLE_COLOR colBackground) {
    nStartSample = mapSample(nStartSample);
    CVxVideoClip& clip = currentClip();
    if (!clip.m_writer || !clip.m_writer->IsOpen()) return kAppendNoWriter;
    if (appendBusy(clip)) return kAppendBusy;
    // The video appended must not be the file being written.
    if (sameFile(toUtf8(bstrView(bsFilename)), clip.m_writerFile)) {
        clip.m_source.WriteLog("AVIWriteAppendVideo: the video is the file being written");
        return kAppendCannotOpen;
    }
    auto source = std::make_unique<CVxVideoClip>(this);
    if (source->open(bstrView(bsFilename), nAVIMode, 0) != 0) return kAppendCannotOpen;
    const LONG frames = source->frameCount();
    AppendJob::Range range;
    range.first = std::max<LONG>(nStartSample, 0);
    const LONG count = nSamples > 0 ? nSamples : frames;
    if (range.first >= frames) return kAppendStartPastEnd;
    range.end = LONG(std::min<int64_t>(int64_t(range.first) + count, frames));
    // The frames are rendered as PicturePart renders them.
    AppendJob::Render render = [this, nX, nY, nWidth, nHeight, nZoom](CVxVideoClip& from,
                                                                      LONG frame) {
        return vx::ComPtr<IUnknown>(
            picturePart(from, frame, nZoom, 0, 0, nX, nY, nWidth, nHeight, 0, 0, nullptr), false);
    };
    auto job = std::make_unique<AppendJob>(clip, std::move(source), range, nResizeCropMode,
                                           colBackground, std::move(render));
    // The timer serves every append of this control; setting it again is harmless.
    if (!SetTimer(m_window, kAppendTimer, kAppendTickMs, nullptr)) {
        clip.m_source.WriteLog("AVIWriteAppendVideo: no progress timer");
        return kAppendNoWriter;
    }
    try {
        job->start();
    } catch (const std::system_error& e) {
        if (!appendTimerRunning()) KillTimer(m_window, kAppendTimer);
        clip.m_source.WriteLog(std::string("AVIWriteAppendVideo: no worker thread: ") + e.what());
        return kAppendNoWriter;
    }
    clip.m_append = std::move(job);
    return kAppendStarted;
}

LONG C::AVIWriteAppendVideoCancel() {
    return finishAppend(currentClip(), true) ? kAppendStarted : kAppendBusy;
}

bool C::finishAppend(CVxVideoClip& clip, bool bounded) {
    AppendJob* job = clip.m_append.get();
    if (!job) return false;
    if (job->endReported) {
        // A cancelled job whose worker was still inside a frame: a clip about
        // to be given up waits for it (the job's destruction joins the worker).
        if (!bounded) clip.m_append.reset();
        return false;
    }
    job->cancel();
    job->endReported = true;
    // The timer serves every clip of this control: it stops with the last job.
    if (!appendTimerRunning()) KillTimer(m_window, kAppendTimer);
    const bool ended = !bounded || job->waitFor(kCancelWait);
    const LONG written = job->written();
    const HRESULT result = job->result();
    const std::string failure = job->failure();
    // A worker still inside a frame after the bounded wait: the job is ended
    // for the caller, but it stays with the clip, blocking the writer, until
    // the worker lets go.
    if (ended) clip.m_append.reset();
    if (!failure.empty())
        clip.m_source.WriteLog("AVIWriteAppendVideo: the worker failed: " + failure);
    fireLongEvent(kEventAppendDone, {written, result});
    return true;
}

bool C::appendTimerRunning() {
    auto running = [](const CVxVideoClip* c) {
        return c && c->m_append && !c->m_append->endReported;
    };
    return std::any_of(m_slots.begin(), m_slots.end(), running) || running(&m_placeholderClip);
}

bool C::appendBusy(CVxVideoClip& clip) {
    if (clip.m_append && clip.m_append->endReported && clip.m_append->finished())
        clip.m_append.reset();
    return clip.m_append != nullptr;
}

void C::appendTick() {
    std::vector<CVxVideoClip*> clips(m_slots.begin(), m_slots.end());
    clips.push_back(&m_placeholderClip);
    for (CVxVideoClip* clip : clips) {
        if (!clip) continue;
        AppendJob* job = clip->m_append.get();
        if (!job || job->endReported) continue;
        const LONG percent = job->percent();
        if (percent != job->lastReported) {
            job->lastReported = percent;
            fireLongEvent(kEventAppendProgress, {percent});
        }
        if (job->finished()) finishAppend(*clip);
    }
}

}  // namespace vx::control
