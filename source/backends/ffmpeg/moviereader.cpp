/*
 * Reads QuickTime and MPEG-4 movies frame by frame. CVxLibavMovieReader opens a MediaSplitter over
 * the file, attaches a CVxSampleGrabber built on that splitter and a decoder made from it, and
 * takes the size, frame count and rate from them. Each Seek asks the grabber for one frame and
 * keeps the header and pixel pointers it returns. MovieBackend is the source's side: it creates
 * one reader, copies its dimensions into the shared SourceState, and passes seeks and sample
 * requests on to it. Open has to succeed before Seek or any getter is of use.
 */
#include "moviereader.h"

#include <algorithm>
#include <new>

#include "samplegrabber.h"
#include "splitter.h"

namespace vx::source {
namespace {

// Movies through libavformat's QuickTime/MPEG-4 demuxer and libavcodec; frames
// are handed out as 32-bit bottom-up DIBs.
class CVxLibavMovieReader final : public CVxMovieReader {
public:
    bool Initialize(HWND) override { return true; }  // nothing to set up beforehand
    bool Open(const std::string& fileName) override;
    bool Seek(LONG frame) override;
    bool HasMovie() const override { return m_grabber != nullptr; }
    LONG GetWidth() const override { return m_width; }
    LONG GetHeight() const override { return m_height; }
    LONG GetFrameCount() const override { return m_frameCount; }
    float GetFrameRate() const override { return m_frameRate; }
    BITMAPINFOHEADER* GetHeader() const override { return m_header; }
    uint8_t* GetPixels() const override { return m_pixels; }

private:
    // The grabber is reset before the splitter because it was built on a reference to the splitter
    // and must not outlive it. Setting m_delivered back to -1 keeps the next Seek(0) from being
    // skipped as already shown.
    void close() {
        m_grabber.reset();
        m_splitter.reset();
        m_header = nullptr;
        m_pixels = nullptr;
        m_delivered = -1;
    }

    std::unique_ptr<MediaSplitter> m_splitter;
    std::unique_ptr<CVxSampleGrabber> m_grabber;
    LONG m_width = 0, m_height = 0, m_frameCount = 0;
    float m_frameRate = 0;
    // This is the index of the frame last shown, or -1 for none. Seek returns at once when asked
    // for it again.
    LONG m_delivered = -1;
    BITMAPINFOHEADER* m_header = nullptr;
    uint8_t* m_pixels = nullptr;
};

bool CVxLibavMovieReader::Open(const std::string& fileName) {
    if (fileName.empty()) return false;
    close();
    m_splitter = std::make_unique<MediaSplitter>();
    if (FAILED(m_splitter->open(fileName, true))) {
        close();
        return false;
    }
    m_grabber = std::make_unique<CVxSampleGrabber>(*m_splitter, makeDecoder(*m_splitter));
    if (FAILED(m_grabber->connect(false))) {
        close();
        return false;
    }
    m_width = m_grabber->description().width;
    m_height = m_grabber->description().height;
    m_frameCount = m_splitter->frameCount();
    // Frames per second: the frame count over the movie's duration.
    const double seconds = double(m_splitter->duration()) / 1e7;
    m_frameRate = seconds > 0 ? float(m_frameCount / seconds) : 0.0f;
    // A movie of several frames opens only when its first frame comes.
    return m_frameCount <= 1 || Seek(0);
}

bool CVxLibavMovieReader::Seek(LONG frame) {
    if (!m_grabber) return false;
    // One past the last frame is allowed. For example, with 100 frames, Seek(150) clamps to 100,
    // the grabber is sent to frame 99, and 100 is recorded, so a later Seek(100) returns at once.
    const LONG requested = std::clamp(frame, LONG(0), m_frameCount);
    if (requested == m_delivered) return true;
    // The pointers are cleared first, so a failed seek or a preroll discontinuity returns false
    // with no stale picture left behind.
    m_header = nullptr;
    m_pixels = nullptr;
    // The end of the movie shows its last frame.
    if (FAILED(m_grabber->SeekAndWait(std::min(requested, m_frameCount - 1))) ||
        m_grabber->prerollDiscontinuity())
        return false;
    m_header = m_grabber->header();
    m_pixels = m_grabber->pixels();
    if (!m_header) return false;
    m_delivered = requested;
    return true;
}

// Source kind 5: the source's operations on its reader.
class MovieBackend final : public Backend {
public:
    explicit MovieBackend(CVxVideoSource& source) : m_source(source), m_state(source.state()) {}

    HRESULT open() {
        m_state.lastResult = E_FAIL;
        m_reader = CreateMovieReader();
        if (!m_reader) return E_FAIL;
        // This reader's Initialize ignores the window, so a null one is enough.
        if (!m_reader->Initialize(HWND(0)) || !m_reader->Open(m_state.fileName)) return E_FAIL;
        m_state.width = m_reader->GetWidth();
        m_state.height = m_reader->GetHeight();
        m_state.frameCount = m_reader->GetFrameCount();
        m_state.frameRate = m_reader->GetFrameRate();
        m_state.kind = kMovie;
        return S_OK;
    }
    HRESULT seekTo(LONG frame) override {
        // The frame is recorded in the shared state even when the reader's Seek fails.
        const LONG clamped = std::clamp(frame, LONG(0), m_state.frameCount);
        m_state.currentFrame = clamped;
        return m_reader->Seek(clamped) ? S_OK : E_FAIL;
    }
    HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                      IUnknown** mediaSample) override {
        if (mediaSample) *mediaSample = nullptr;
        // With no reader or no open movie, this returns VFW_E_NOT_RUNNING, and the caller's
        // pointers are left untouched.
        if (!m_reader || !m_reader->HasMovie()) return VFW_E_NOT_RUNNING;
        *header = m_reader->GetHeader();
        *pixels = m_reader->GetPixels();
        return *header && *pixels ? S_OK : E_FAIL;
    }
    HRESULT getFileInfo(LONG infoKind, std::string& text) override {
        text.clear();
        if (!m_reader || !m_reader->HasMovie()) return VFW_E_NOT_RUNNING;
        if (infoKind == kFileInfoFcc) {
            text = "qtm";
            return S_OK;
        }
        if (infoKind == kFileInfoCopyright) return S_OK;
        return m_state.lastResult;
    }
    bool isOpen() const override { return m_reader && m_reader->HasMovie(); }

private:
    CVxVideoSource& m_source;
    SourceState& m_state;
    std::unique_ptr<CVxMovieReader> m_reader;
};

}  // namespace

std::unique_ptr<CVxMovieReader> CreateMovieReader() {
    // Because of nothrow, an allocation failure yields a null pointer instead of an exception, and
    // open turns that into E_FAIL.
    return std::unique_ptr<CVxMovieReader>(new (std::nothrow) CVxLibavMovieReader());
}

HRESULT openMovie(CVxVideoSource& source, std::unique_ptr<Backend>& out) {
    return openBackend<MovieBackend>(out, source);
}

}  // namespace vx::source
