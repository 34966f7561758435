// CVxVideoSource: one open video or image file behind a uniform frame
// interface. Open tries the back-ends named by an order of letters; the one
// that opens the file answers size, count, rate and information, seeks and
// hands out its current frame as a DIB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "bitmap.h"
#include "debuglog.h"
#include "vx/com.h"
#include "vx/gdi.h"
#include "vx/mediaresults.h"
#include "vx/pixels.h"

namespace vx::source {

using vx::PixelTarget;

// The information kinds of GetFileInfo (VxAVI_FileInfo).
constexpr LONG kFileInfoFrameSize = -1;
constexpr LONG kFileInfoFcc = -2;
constexpr LONG kFileInfoCopyright = 0x504F4349;  // "ICOP"

// Source kinds: the back-end that opened the file; 0 = nothing open.
enum SourceKind : LONG {
    kClosed = 0,
    kDirectShow6 = 1,
    kDirectShow8 = 2,
    kVideoForWindows = 3,
    kImages = 4,
    kMovie = 5,
    kIndexedMpeg = 6,
};

// Raised by CheckResult with the throw flag; every back-end operation that
// raises it catches it itself, so it never leaves the source.
// A failed step of a back-end: its result and what it was doing ("DX6_Open(): run").
class CVxVideoSourceException : public std::runtime_error {
public:
    CVxVideoSourceException(HRESULT hr, const std::string& what)
        : std::runtime_error(what), m_hr(hr) {}
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

class CVxVideoSource;

// The options of a compressed copy of the open video stream (the
// AVICOMPRESSOPTIONS role): what the save options dialog edits and the save reads.
struct CompressOptions {
    uint32_t fccType = 0x73646976;     // "vids"
    uint32_t fccHandler = 0x6376736D;  // "msvc"
    DWORD dwKeyFrameEvery = 1;
    DWORD dwQuality = 10000;
    DWORD dwBytesPerSecond = 0;
    DWORD dwFlags = 12;  // key frames, valid
};

// The compressed copy's dialog and save routine. They need the writer's
// compressors, which sit above the source, so the caller hands them in.
// The dialog answers S_OK when confirmed, E_FAIL when cancelled.
using SaveOptionsDialog = std::function<HRESULT(HWND parent, CompressOptions& options)>;
// Copies the source's frames, recompressed, into a new file; 'progress' gets
// the percentage and answers true to stop the copy.
using CompressedCopier =
    std::function<HRESULT(CVxVideoSource& source, const CompressOptions& options,
                          const std::string& fileName, const std::function<bool(int)>& progress)>;

// State shared by the source and whichever back-end opened the file. Frame
// numbers are 32-bit, durations 100-ns units.
struct SourceState {
    std::string fileName;  // kept after Close
    LONG kind = kClosed;
    HRESULT lastResult = S_OK;
    LONG width = 0, height = 0;
    LONG frameCount = 0;
    float frameRate = 0;
    int64_t frameDuration = 0;
    int64_t defaultFrameDuration = 0;
    LONG currentFrame = 0;
    LONG deliveredFrame = -1;
    LONG subFrameCount = 1;
    LONG requestedSubFrame = 0;  // survives Close
    LONG loadedSubFrame = -1;
    bool missing = false;
    bool reseek = false;
    bool topDown = false;
    bool orientationChecked = false;
    // Repositionings and single steps of the stream (kind 1), for tests and benchmarks.
    uint64_t seeks = 0, steps = 0;
    CompressOptions saveOptions;  // back to the defaults with every reset
};

// One decoding back-end, made by its open and destroyed by Close.
class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual HRESULT seekTo(LONG frame) = 0;
    // The current frame: its header (with colour table) and bottom-up pixels.
    [[nodiscard]] virtual HRESULT getSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                            IUnknown** mediaSample) = 0;
    [[nodiscard]] virtual HRESULT getFileInfo(LONG infoKind, std::string& text) = 0;
    // The current frame straight into the caller's memory, upright, byte for
    // byte as getSample's frame made upright and read out in the target's
    // order would be. E_NOTIMPL where the back-end does not do it for this
    // frame: the frame then goes the general way.
    [[nodiscard]] virtual HRESULT frameInto(const PixelTarget& /*target*/) { return E_NOTIMPL; }
    virtual bool isOpen() const = 0;
    // The picture's aspect ratio when the stream says what it is.
    virtual bool aspect(LONG& /*x*/, LONG& /*y*/) const { return false; }
    // The stream's own rate as scale and rate, where the file keeps them.
    virtual bool streamRate(LONG& /*scale*/, LONG& /*rate*/) const { return false; }
};

class CVxVideoSource {
public:
    CVxVideoSource();
    ~CVxVideoSource();
    CVxVideoSource(const CVxVideoSource&) = delete;
    CVxVideoSource& operator=(const CVxVideoSource&) = delete;

    // The order is a string of back-end letters; null means the default order.
    [[nodiscard]] HRESULT Open(const std::string& fileName, const char* order,
                               int64_t forcedFrameDuration, int64_t defaultFrameDuration);
    LONG Close();
    void ResetMembers();
    [[nodiscard]] HRESULT SeekTo(LONG frame);
    LONG ReadCameraHeader();
    [[nodiscard]] HRESULT GetBitmapSample(picture::CVxBitmap& bitmap, IUnknown** mediaSample);
    // The current frame straight into the caller's memory (see Backend::frameInto);
    // E_NOTIMPL when it must go the general way.
    [[nodiscard]] HRESULT FrameInto(const PixelTarget& target);
    [[nodiscard]] HRESULT GetSample(BITMAPINFOHEADER** header, uint8_t** pixels,
                                    IUnknown** mediaSample);
    [[nodiscard]] HRESULT GetFileInfo(LONG infoKind, std::string& text);
    [[nodiscard]] HRESULT ReadAviRate();
    // The compressed copy of a file the AVI back-end reads, through the
    // caller's dialog and copier (E_NOTIMPL for other files or without them).
    [[nodiscard]] HRESULT ShowSaveOptions(HWND parent, const SaveOptionsDialog& dialog);
    [[nodiscard]] HRESULT SaveCompressed(const std::string& fileName, const CompressedCopier& copy,
                                         const std::function<bool(int)>& progress);
    CompressOptions& SaveOptions() { return m_state.saveOptions; }
    [[nodiscard]] HRESULT IsOpen() const;

    const std::string& GetFileName() const { return m_state.fileName; }
    const std::string& GetIndexFileName() const { return m_indexFileName; }
    void SetIndexFileName(const std::string& name) { m_indexFileName = name; }
    LONG GetWidth() const { return m_state.width; }
    LONG GetHeight() const { return m_state.height; }
    // The picture's aspect ratio for kind 1, 4:3 for every other kind.
    LONG GetAspectX() const { return aspect().first; }
    LONG GetAspectY() const { return aspect().second; }
    float GetFrameRate() const { return m_state.frameRate; }
    int64_t GetFrameDuration() const { return m_state.frameDuration; }
    // The exact rate of the open stream (AVI files keep it as scale and rate).
    bool GetStreamRate(LONG& scale, LONG& rate) const {
        return m_backend && m_backend->streamRate(scale, rate);
    }
    LONG GetFrameCount() const { return m_state.frameCount; }
    LONG GetSubFrameCount() const { return m_state.subFrameCount; }
    LONG GetCurrentFrame() const { return m_state.currentFrame; }
    LONG GetSubFrame() const { return m_state.requestedSubFrame; }
    void SetSubFrame(LONG subFrame) { m_state.requestedSubFrame = subFrame; }
    LONG GetLoadedSubFrame() const { return m_state.loadedSubFrame; }
    LONG GetSourceKind() const { return m_state.kind; }
    bool GetMissingFlag() const { return m_state.missing; }
    bool IsTopDown() const { return m_state.topDown; }
    HRESULT GetLastResult() const { return m_state.lastResult; }
    uint64_t GetSeekCount() const { return m_state.seeks; }
    uint64_t GetStepCount() const { return m_state.steps; }
    void SetForceClock(bool on) { m_forceClock = on; }
    void SetForceControlByTime(bool on) { m_forceControlByTime = on; }
    bool forceClock() const { return m_forceClock; }
    bool forceControlByTime() const { return m_forceControlByTime; }
    // Whether YUV frames that would come as packed YUY2 may come already
    // converted to 32 bits (the same pixels): for users that convert them
    // anyway. Back-ends that cannot do it hand out YUY2 as before.
    void PreferRgb32(bool on) { m_rgb32Preferred = on; }
    bool rgb32Preferred() const { return m_rgb32Preferred; }
    bool WaitReady(int milliseconds);
    void SetLogFile(const std::string& fileName) { m_log.open(fileName); }
    void SetMpegIndex(bool enabled, bool always, const std::string& folder);
    bool mpegIndexEnabled() const { return m_mpegIndexEnabled; }
    bool mpegIndexAlways() const { return m_mpegIndexAlways; }
    const std::string& indexFolder() const { return m_indexFolder; }

    // Records a result; a failure is logged (with the context) and, with the
    // throw flag, raised as CVxVideoSourceException.
    HRESULT CheckResult(HRESULT hr, bool raise, const char* context = nullptr);
    void WriteLog(const std::string& text, bool prefix = true) { m_log.write(text, prefix); }
    // Why the last open failed, in words a user reads ("the file has no video
    // stream"); empty after an open that succeeded.
    const std::string& FailureText() const { return m_failure; }
    // A back-end says why it cannot open the file. The reason of one that
    // knows the file's format ('recognised') outweighs those of back-ends
    // that do not; among alike, the first stands.
    void NoteOpenFailure(const std::string& why, bool recognised);

    // For back-ends.
    SourceState& state() { return m_state; }
    picture::CVxBitmap& imageFrame() { return *m_imageFrame; }
    // Decoding goes into a second bitmap that becomes the frame only when it
    // succeeded, so a damaged file never leaves a half-written frame behind.
    void swapImageFrame() { std::swap(m_imageFrame, m_imageDecodeTarget); }
    picture::CVxBitmap& imageDecodeTarget() { return *m_imageDecodeTarget; }
    // Files looked for by the image back-end's sequence scan (for benchmarks).
    uint64_t fileProbes() const { return m_fileProbes; }
    void countFileProbe() { ++m_fileProbes; }

private:
    HRESULT openWith(char letter);
    std::pair<LONG, LONG> aspect() const;

    SourceState m_state;
    std::unique_ptr<Backend> m_backend;
    std::string m_indexFileName;
    bool m_forceClock = false;
    bool m_forceControlByTime = false;
    bool m_rgb32Preferred = false;
    bool m_mpegIndexEnabled = true;
    bool m_mpegIndexAlways = false;
    std::string m_indexFolder;
    DebugLog m_log;
    std::string m_failure;
    bool m_failureRecognised = false;
    // The image back-end's frame: lives as long as the source; Close keeps it.
    std::unique_ptr<picture::CVxBitmap> m_imageFrame;
    std::unique_ptr<picture::CVxBitmap> m_imageDecodeTarget;
    uint64_t m_fileProbes = 0;
};

// Makes a back-end and opens it; the source keeps it whatever the result, so
// that a failed open is undone by the source's Close. A failure raised inside
// the open ends it with its result.
template <class B, class... Arguments>
HRESULT openBackend(std::unique_ptr<Backend>& out, CVxVideoSource& source,
                    Arguments&&... arguments) {
    auto backend = std::make_unique<B>(source, std::forward<Arguments>(arguments)...);
    HRESULT hr;
    try {
        hr = backend->open();
    } catch (const CVxVideoSourceException& e) {
        hr = e.result();
    }
    out = std::move(backend);
    return hr;
}

// The text CheckResult logs for a result (without context).
std::string resultText(HRESULT hr);

}  // namespace vx::source
