#include "videosource.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/avi/avi.h"
#include "backends/ffmpeg/ffmpeg.h"
#include "backends/ffmpeg/moviereader.h"
#include "backends/image/image.h"
#include "cameraheader.h"
#include "vx/inputfile.h"

namespace vx::source {
namespace {

using OpenFunction = HRESULT (*)(CVxVideoSource&, std::unique_ptr<Backend>&);

// The back-ends by order letter, with the context text a failed open logs.
// A letter whose back-end is not part of this build fails with E_NOTIMPL.
struct BackendEntry {
    char letter;
    const char* context;
    OpenFunction open;
};

constexpr BackendEntry kBackends[] = {
    {'6', "open file using DX6 failed", &openFfmpeg6},
    {'8', "open file using DX8 failed", &openFfmpeg8},
    {'B', "open file using BMP failed", &openImages},
    {'M', "open file using MLT failed", &openIndexedMpeg},
    {'Q', "open file using QTW failed", &openMovie},
    {'V', "open file using VFW failed", &openAvi},
};

bool isBackendLetter(char letter) {
    return std::any_of(std::begin(kBackends), std::end(kBackends),
                       [letter](const BackendEntry& e) { return e.letter == letter; });
}

// The user's own folder for index files: the cache folder, else a folder of
// the user's in /tmp. Not the shared temporary folder itself: anyone could
// put files there under the names indexes are looked for by, or links under
// the names they are written to.
std::string defaultIndexFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::string(cache) + "/vexa/mpeg-index";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/vexa/mpeg-index";
    return "/tmp/vexa-mpeg-index-" + std::to_string(::getuid());
}

constexpr const char* kDefaultOrder = "VB68Q";
// "DIB " read as a little-endian 32-bit value.
constexpr DWORD kCompressionDib = 0x20424944;

uint32_t readLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Why an open failed where no back-end said more.
const char* const kFailureFolder = "it is a folder";
const char* const kFailureNotRegular = "it is no regular file (a FIFO, a device or a socket)";
const char* const kFailureNoReaderNamed = "the order names no reader";
const char* const kFailureNoReader = "no reader of this build can open it";
const char* const kFailureNotThisReader = "the reader of that source type cannot open it";

}  // namespace

std::string resultText(HRESULT hr) {
    struct Known {
        HRESULT hr;
        bool mediaText;  // a media error text stands alone; system texts carry the code
        const char* text;
    };
    static constexpr Known kTexts[] = {
        {VFW_E_NOT_RUNNING, true,
         "The operation could not be performed because the filter is not running."},
        {VFW_E_NOT_CONNECTED, true,
         "The operation cannot be performed because the pins are not connected."},
        {E_FAIL, false, "Unspecified error"},
        {E_NOTIMPL, false, "Not implemented"},
        {E_OUTOFMEMORY, false,
         "Not enough memory resources are available to complete this operation."},
        {E_INVALIDARG, false, "The parameter is incorrect."},
        {E_POINTER, false, "Invalid pointer"},
    };
    char line[320];
    for (const Known& k : kTexts) {
        if (k.hr != hr) continue;
        if (k.mediaText) return k.text;
        std::snprintf(line, sizeof line, "%s (0x%x)", k.text, unsigned(hr));
        return line;
    }
    std::snprintf(line, sizeof line, "error code (0x%x)", unsigned(hr));
    return line;
}

CVxVideoSource::CVxVideoSource()
    : m_imageFrame(std::make_unique<picture::CVxBitmap>()),
      m_imageDecodeTarget(std::make_unique<picture::CVxBitmap>()) {
    SetMpegIndex(true, false, "");
    ResetMembers();
}

CVxVideoSource::~CVxVideoSource() {
    Close();
}

void CVxVideoSource::ResetMembers() {
    m_backend.reset();
    SourceState fresh;
    fresh.fileName = std::move(m_state.fileName);
    fresh.lastResult = m_state.lastResult;
    fresh.requestedSubFrame = m_state.requestedSubFrame;
    m_state = std::move(fresh);
}

LONG CVxVideoSource::Close() {
    m_backend.reset();
    ResetMembers();
    return 0;
}

HRESULT CVxVideoSource::IsOpen() const {
    return m_state.kind != kClosed && m_backend && m_backend->isOpen() ? S_OK : VFW_E_NOT_RUNNING;
}

HRESULT CVxVideoSource::CheckResult(HRESULT hr, bool raise, const char* context) {
    m_state.lastResult = hr;
    if (SUCCEEDED(hr)) return hr;
    std::string text = resultText(hr);
    if (context) text += std::string(" [") + context + "]";
    if (m_log.isOpen()) WriteLog(text);
    if (raise) throw CVxVideoSourceException(hr, text);
    return hr;
}

HRESULT CVxVideoSource::openWith(char letter) {
    for (const BackendEntry& entry : kBackends) {
        if (entry.letter != letter) continue;
        HRESULT hr = E_NOTIMPL;
        // A failed back-end leaves the source closed for the next letter, with
        // the durations this open was given (not what the back-end derived).
        const int64_t forced = m_state.frameDuration, fallback = m_state.defaultFrameDuration;
        if (entry.open) {
            std::unique_ptr<Backend> backend;
            try {
                hr = entry.open(*this, backend);
            } catch (const CVxVideoSourceException& e) {
                hr = e.result();
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr)) m_backend = std::move(backend);
        }
        if (FAILED(hr)) {
            Close();
            m_state.frameDuration = forced;
            m_state.defaultFrameDuration = fallback;
        }
        return CheckResult(hr, false, entry.context);
    }
    return S_FALSE;  // not a back-end letter: skipped
}

void CVxVideoSource::NoteOpenFailure(const std::string& why, bool recognised) {
    if (why.empty() || (!m_failure.empty() && (m_failureRecognised || !recognised))) return;
    m_failure = why;
    m_failureRecognised = recognised;
    WriteLog(why);
}

HRESULT CVxVideoSource::Open(const std::string& fileName, const char* order,
                             int64_t forcedFrameDuration, int64_t defaultFrameDuration) {
    Close();
    WriteLog("Open(\"" + fileName + "\")");
    m_failure.clear();
    m_failureRecognised = false;
    m_state.frameDuration = forcedFrameDuration;
    m_state.defaultFrameDuration = std::max<int64_t>(defaultFrameDuration, 100);
    m_state.fileName = fileName;
    m_indexFileName.clear();  // an index file belongs to the file it indexes
    // A name that exists but is no regular file (a FIFO, a device) is nothing
    // any back-end may read: it would block or never end.
    if (struct stat st; ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        NoteOpenFailure(S_ISDIR(st.st_mode) ? kFailureFolder : kFailureNotRegular, true);
        return CheckResult(E_ACCESSDENIED, false, "open");
    }
    std::string letters = order ? order : kDefaultOrder;
    bool tried = false;
    for (char c : letters) {
        if (m_state.kind != kClosed) break;
        HRESULT hr = openWith(char(std::toupper(static_cast<unsigned char>(c))));
        if (hr != S_FALSE) tried = true;
    }
    if (m_state.kind != kClosed) {
        m_state.lastResult = ReadCameraHeader();
        if (m_state.kind != kImages) m_state.requestedSubFrame = 0;
    } else if (!tried) {
        // An order without any back-end letter opens nothing: that is a failure,
        // not the result some earlier operation left behind.
        m_state.lastResult = E_FAIL;
        NoteOpenFailure(kFailureNoReaderNamed, true);
    }
    const size_t readers = size_t(std::count_if(letters.begin(), letters.end(), [](char c) {
        return isBackendLetter(char(std::toupper(static_cast<unsigned char>(c))));
    }));
    if (m_state.kind != kClosed)
        m_failure.clear();
    else if (m_failure.empty())
        NoteOpenFailure(readers == 1 ? kFailureNotThisReader : kFailureNoReader, false);
    return m_state.lastResult;
}

HRESULT CVxVideoSource::SeekTo(LONG frame) {
    if (!m_backend) return CheckResult(VFW_E_NOT_RUNNING, false);
    return m_state.lastResult = m_backend->seekTo(frame);
}

HRESULT CVxVideoSource::GetSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                  IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    *header = nullptr;
    *pixels = nullptr;
    if (!m_backend) return CheckResult(VFW_E_NOT_RUNNING, false);
    HRESULT hr = m_backend->getSample(header, pixels, mediaSample);
    m_state.lastResult = hr;
    if (FAILED(hr) || !*header) return hr;
    BITMAPINFOHEADER& h = **header;
    // The first frame after an open decides the orientation; image files decide it per frame.
    if (!m_state.orientationChecked || m_state.kind == kImages) {
        m_state.topDown = h.biHeight < 0;
        m_state.orientationChecked = true;
    }
    if (h.biHeight < 0) h.biHeight = -h.biHeight;
    if (h.biCompression == kCompressionDib) h.biCompression = BI_RGB;
    return hr;
}

HRESULT CVxVideoSource::GetBitmapSample(picture::CVxBitmap& bitmap, IUnknown** mediaSample) {
    if (mediaSample) *mediaSample = nullptr;
    if (m_state.kind == kImages) {
        if (m_imageFrame->empty() || m_state.deliveredFrame != m_state.currentFrame) return E_FAIL;
        return bitmap.Attach(m_imageFrame->header(), m_imageFrame->pixels()) ? S_OK : E_FAIL;
    }
    BITMAPINFOHEADER* header = nullptr;
    uint8_t* pixels = nullptr;
    HRESULT hr = CheckResult(GetSample(&header, &pixels, mediaSample), false, "GetBitmapSample()");
    if (FAILED(hr)) return hr;
    if (!pixels) return E_FAIL;
    // Frames stay in the source's memory until the next seek: attach, never copy.
    return bitmap.Attach(*header, pixels) ? S_OK : E_FAIL;
}

HRESULT CVxVideoSource::FrameInto(const PixelTarget& target) {
    if (!m_backend) return CheckResult(VFW_E_NOT_RUNNING, false);
    // The first frame after an open decides the orientation, on the general way.
    if (!m_state.orientationChecked || m_state.kind == kImages) return E_NOTIMPL;
    const HRESULT hr = m_backend->frameInto(target);
    if (hr != E_NOTIMPL) m_state.lastResult = hr;
    return hr;
}

HRESULT CVxVideoSource::GetFileInfo(LONG infoKind, std::string& text) {
    text.clear();
    if (!m_backend) return CheckResult(VFW_E_NOT_RUNNING, false);
    return m_state.lastResult = m_backend->getFileInfo(infoKind, text);
}

// Only files read by the AVI back-end have a stream to copy.
HRESULT CVxVideoSource::ShowSaveOptions(HWND parent, const SaveOptionsDialog& dialog) {
    HRESULT hr = m_state.kind < kDirectShow6 || m_state.kind > kIndexedMpeg ? VFW_E_NOT_RUNNING
                 : m_state.kind != kVideoForWindows || !dialog
                     ? E_NOTIMPL
                     : dialog(parent, m_state.saveOptions);
    return m_state.lastResult = hr;
}

HRESULT CVxVideoSource::SaveCompressed(const std::string& fileName, const CompressedCopier& copy,
                                       const std::function<bool(int)>& progress) {
    HRESULT hr = m_state.kind < kDirectShow6 || m_state.kind > kIndexedMpeg ? VFW_E_NOT_RUNNING
                 : m_state.kind != kVideoForWindows || !copy
                     ? E_NOTIMPL
                     : copy(*this, m_state.saveOptions, fileName, progress);
    return m_state.lastResult = hr;
}

bool CVxVideoSource::WaitReady(int) {
    return true;
}

std::pair<LONG, LONG> CVxVideoSource::aspect() const {
    LONG x = 4, y = 3;
    if (m_state.kind == kDirectShow6 && m_backend && !m_backend->aspect(x, y)) x = 4, y = 3;
    return {x, y};
}

void CVxVideoSource::SetMpegIndex(bool enabled, bool always, const std::string& folder) {
    m_mpegIndexEnabled = enabled;
    m_mpegIndexAlways = always;
    m_indexFolder = folder.empty() ? defaultIndexFolder() : folder;
    if (m_indexFolder.back() != '/') m_indexFolder += '/';
}

HRESULT CVxVideoSource::ReadAviRate() {
    const std::string& name = m_state.fileName;
    if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".avi") != 0) return E_FAIL;
    UniqueFd file = openInputFile(name);
    if (!file) return E_FAIL;
    uint8_t head[1236];
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(file.get(), head + got, sizeof head - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    // The first stream header's dwScale and dwRate, where a plain AVI file keeps them.
    if (got < 136) return E_FAIL;
    uint32_t scale = readLe32(head + 128), rate = readLe32(head + 132);
    if (scale == 0 || rate == 0) return E_FAIL;
    m_state.frameRate = float(rate) / float(scale);
    m_state.frameDuration = int64_t(10000000.0 / m_state.frameRate);
    return S_OK;
}

LONG CVxVideoSource::ReadCameraHeader() {
    for (const std::string& name : cameraHeaderNames(m_state.fileName)) {
        // A header that is not a regular file (a FIFO would block) is passed over.
        UniqueFile file = openInputStream(name);
        if (!file) continue;
        CameraHeader header;
        bool found = parseCameraHeader(file.get(), header);
        if (found) {
            if (header.recordRate > 0) {
                m_state.frameRate = float(header.recordRate);
                m_state.frameDuration = 10000000 / header.recordRate;
            }
            if (header.totalFrames > 0 && header.totalFrames < m_state.frameCount)
                m_state.frameCount = LONG(header.totalFrames);
        }
        break;  // only the first header that opens is read
    }
    return S_OK;
}

}  // namespace vx::source
