// The frame-by-frame writers of a video object: a new AVI file from pictures.
// CVxAVIWriterVfw compresses with the chosen compressor and writes through our
// AVI muxer; the DirectShow-style writer (raw frames, optionally labelled VXB8)
// derives from the same base.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "avimuxer.h"
#include "bitmap.h"
#include "compressor.h"

namespace vx::writer {

constexpr DWORD ICMF_COMPVARS_VALID = 0x00000001;
constexpr uint32_t kHandlerDib = 0x20424944;   // "DIB "
constexpr uint32_t kHandlerMsvc = 0x6376736D;  // "msvc"

// The compressor variables (the COMPVARS role): which compressor, its settings,
// and the compressor opened for the current file.
struct CompressorVariables {
    LONG cbSize = 64;
    DWORD dwFlags = ICMF_COMPVARS_VALID;
    const CompressorInfo* hic = nullptr;  // the opened compressor; none when not opened
    DWORD fccType = kTypeVideoCompressor;
    DWORD fccHandler = kHandlerMsvc;
    LONG lKey = 1;
    LONG lDataRate = 0;  // kilobytes per second
    LONG lQ = 7500;
    std::vector<uint8_t> state;  // the compressor's own parameters (lpState, cbState)
};

// A failed step of a writer: its result and the step's name.
class CVxAVIWriterException : public std::runtime_error {
public:
    CVxAVIWriterException(HRESULT hr, const std::string& step)
        : std::runtime_error(step), m_hr(hr) {}
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

class CVxAVIWriter {
public:
    virtual ~CVxAVIWriter() = default;
    virtual HRESULT Open(const std::string& fileName, LONG width, LONG height, LONG scale,
                         LONG rate) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT AppendFrame(picture::CVxBitmap* bitmap) = 0;
    virtual bool IsOpen() const = 0;
    void FreeCompressor() {
        m_vars.hic = nullptr;
        m_vars.state.clear();
    }
    bool IsStreamStarted() const { return m_streamStarted; }
    CompressorVariables& CompressorVars() { return m_vars; }
    HRESULT LastResult() const { return m_lastResult; }
    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }

    // Where the writer's failures are told (one line each); none by default.
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // Files of more than this many bytes per RIFF list continue in OpenDML lists.
    void setRiffLimit(uint64_t bytes) { m_riffLimit = bytes; }
    // Whether closed files carry our stamp (a text stream).
    void setStamp(bool stamp) { m_stamp = stamp; }

protected:
    // Stores the result; a failure raises the writer exception naming the step.
    HRESULT check(HRESULT hr, const char* step);
    void logFailure(const CVxAVIWriterException& e);
    // The result for a frame the open writer cannot take at all (stored), or S_OK.
    HRESULT refuseFrame(const picture::CVxBitmap* bitmap);

    HRESULT m_lastResult = S_OK;
    LONG m_width = 0, m_height = 0;
    int m_fixedDepth = 0;
    bool m_streamStarted = false;
    CompressorVariables m_vars;
    std::function<void(const std::string&)> m_log;
    uint64_t m_riffLimit = AviMuxer::kDefaultRiffLimit;
    bool m_stamp = false;
};

class CVxAVIWriterVfw final : public CVxAVIWriter {
public:
    CVxAVIWriterVfw();
    ~CVxAVIWriterVfw() override;
    HRESULT Open(const std::string& fileName, LONG width, LONG height, LONG scale,
                 LONG rate) override;
    HRESULT Close() override;
    HRESULT AppendFrame(picture::CVxBitmap* bitmap) override;
    bool IsOpen() const override { return m_muxer.isOpen(); }
    LONG FramesWritten() const { return m_frames; }

private:
    void appendFrame(picture::CVxBitmap& bitmap);
    void startStream(const picture::CVxBitmap& frame);

    AviMuxer m_muxer;
    StreamHeader m_streamInfo;  // the AVISTREAMINFO role
    std::unique_ptr<Compressor>
        m_compressor;  // the compressed stream; none when writing raw frames
    int m_stream = -1;
    LONG m_frames = 0;
    std::vector<uint8_t> m_packet;
};

}  // namespace vx::writer
