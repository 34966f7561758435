/*
 * Implements the raw-frame writer, in which a sample source pin negotiates one video type with the
 * muxer and hands it every frame as a key chunk. On the first frame, AppendFrame sets the pin's
 * format from that frame; with the FCC_VXB8 handler, the format also carries that code and the
 * quality. connect then takes the first offered type the pin itself accepts and writes it into the
 * muxer stream's format and rate, and the frame depth becomes fixed. Each later frame is converted
 * to that depth, after which deliver copies or converts it into a buffer of the negotiated size
 * and writes it. Close disconnects the pin before closing the file.
 */
#include "aviwriterds.h"

#include <cstring>

#include "vx/gdi.h"

namespace vx::writer {
namespace {

constexpr HRESULT VFW_S_NO_MORE_ITEMS = hresult(0x00040103);

size_t imageSize(const BITMAPINFOHEADER& h) {
    // A negative, top-down height counts by its magnitude; the size is rows times the DIB stride
    // of width and depth.
    const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    return gdi::dibStride(h.biWidth, h.biBitCount) * size_t(height);
}

const BITMAPINFOHEADER& headerOf(const std::vector<uint8_t>& format) {
    // Reads the first 40 bytes, so the format must hold at least that many.
    return *reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
}

}  // namespace

void CVxSampleSourcePin::setFormat(const BITMAPINFOHEADER& header, const RGBQUAD* colours) {
    // The whole table is copied when colours are given, else zeroed, so later types never read
    // stale colours.
    m_header = header;
    if (colours)
        std::memcpy(m_colours, colours, sizeof m_colours);
    else
        std::memset(m_colours, 0, sizeof m_colours);
    m_haveFormat = true;
}

HRESULT CVxSampleSourcePin::GetMediaType(int position, std::vector<uint8_t>& format) const {
    if (position < 0) return E_INVALIDARG;
    // Offers at most four types: 0 is the frame's own header, 1 to 3 are 32, 24 and 8-bit RGB.
    if (position > 3 || !m_haveFormat) return VFW_S_NO_MORE_ITEMS;
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = m_header.biWidth;
    // Offered types are always bottom-up: a negative frame height becomes positive.
    h.biHeight = m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight;
    h.biPlanes = 1;
    static const WORD depths[] = {0, 32, 24, 8};
    if (position == 0) {
        h.biBitCount = m_header.biBitCount;
        h.biCompression = m_header.biCompression;
        h.biClrUsed = m_header.biClrUsed;
        h.biClrImportant = m_header.biClrImportant;
    } else {
        h.biBitCount = depths[position];
        // The 8-bit type carries a full 256-entry table.
        h.biClrUsed = position == 3 ? 256 : 0;
    }
    h.biSizeImage = DWORD(imageSize(h));
    // Up to 8 bits the frame's colour table, or a grey ramp when it has none.
    const size_t colours = h.biBitCount <= 8 ? size_t(1) << h.biBitCount : 0;
    format.assign(40 + 4 * colours, 0);
    std::memcpy(format.data(), &h, 40);
    // The frame's table is used only for an indexed frame that has one (biClrUsed set, or 8 bits);
    // otherwise a grey ramp, e.g. for 1 bit entries 0 and 255, for 8 bits entry i is i.
    const bool own = m_header.biBitCount <= 8 && (m_header.biClrUsed || m_header.biBitCount == 8);
    for (size_t i = 0; i < colours; ++i) {
        RGBQUAD q =
            own ? m_colours[i]
                : RGBQUAD{uint8_t(i * 255 / (colours - 1)), uint8_t(i * 255 / (colours - 1)),
                          uint8_t(i * 255 / (colours - 1)), 0};
        std::memcpy(format.data() + 40 + 4 * i, &q, 4);
    }
    return S_OK;
}

HRESULT CVxSampleSourcePin::CheckMediaType(const std::vector<uint8_t>& format) const {
    // A shorter format cannot hold a header.
    if (format.size() < 40) return E_INVALIDARG;
    const BITMAPINFOHEADER& h = headerOf(format);
    const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const LONG frameHeight = m_header.biHeight < 0 ? -m_header.biHeight : m_header.biHeight;
    // Only the frame's width and row count are accepted, in either row order.
    if (h.biWidth != m_header.biWidth || height != frameHeight) return E_INVALIDARG;
    const bool vxb8 = h.biCompression == FCC_VXB8 && h.biBitCount == 8;
    // Accepted are 8-bit FCC_VXB8 or uncompressed 8, 24 or 32 bits, e.g. for a 16-bit frame
    // position 0 is refused and position 1 (32 bits) taken.
    const bool rgb =
        h.biCompression == 0 && (h.biBitCount == 8 || h.biBitCount == 24 || h.biBitCount == 32);
    return vxb8 || rgb ? S_OK : E_INVALIDARG;
}

HRESULT CVxSampleSourcePin::connect(AviMuxer& muxer, int stream) {
    // The muxer takes any video: the first type this pin accepts itself.
    std::vector<uint8_t> format;
    int position = 0;
    // Tries the positions in order and stops at the first accepted one; past position 3
    // GetMediaType no longer returns S_OK.
    for (; GetMediaType(position, format) == S_OK; ++position)
        if (CheckMediaType(format) == S_OK) break;
    // All four offered types were refused.
    if (position > 3) return E_FAIL;
    const BITMAPINFOHEADER& h = headerOf(format);
    // From here on samples are converted to this depth and sized to this image size.
    m_negotiatedDepth = h.biBitCount;
    m_bufferSize = h.biSizeImage;
    MuxStream& s = muxer.stream(stream);
    s.format = format;
    s.header.fccHandler = h.biCompression;
    // Sample times of 100-ns units: the stream's rate is 10^7 : the sample duration.
    s.header.dwScale = DWORD(m_duration);
    // e.g. a sample duration of 400000 units gives 10^7 / 400000 = 25 samples per second.
    s.header.dwRate = 10000000;
    s.header.dwSuggestedBufferSize = DWORD(m_bufferSize);
    // Stored only after success, so deliver refuses samples until a connect succeeds.
    m_muxer = &muxer;
    m_stream = stream;
    return S_OK;
}

void CVxSampleSourcePin::disconnect() {
    // Without a muxer, later deliver calls return E_UNEXPECTED.
    m_muxer = nullptr;
    m_stream = -1;
    m_buffer = {};
}

HRESULT CVxSampleSourcePin::deliver(const uint8_t* data, size_t size) {
    if (!m_muxer) return E_UNEXPECTED;
    if (HRESULT hr = fill(data, size); FAILED(hr)) return hr;
    // Every sample is a sync point.
    return m_muxer->write(m_stream, m_buffer.data(), m_buffer.size(), true);
}

// The sample filled from a frame: copied when its depth is the connected one,
// else converted to it.
HRESULT CVxSampleSourcePin::fill(const uint8_t* data, size_t size) {
    // Each sample is exactly the negotiated size and zero-filled, so shorter input leaves zeros at
    // the end and longer input is cut.
    if (!data || size == 0) return E_UNEXPECTED;
    m_buffer.assign(m_bufferSize, 0);
    // Same depth as negotiated: a plain copy.
    if (m_header.biBitCount == m_negotiatedDepth) {
        std::memcpy(m_buffer.data(), data, std::min(m_buffer.size(), size));
        return S_OK;
    }
    // The frame's header followed by its whole colour table, so converting an indexed frame sees
    // its colours.
    std::vector<uint8_t> info(40 + sizeof m_colours);
    std::memcpy(info.data(), &m_header, 40);
    std::memcpy(info.data() + 40, m_colours, sizeof m_colours);
    picture::CVxBitmap frame, converted;
    if (!frame.Attach(*reinterpret_cast<const BITMAPINFOHEADER*>(info.data()),
                      const_cast<uint8_t*>(data)))
        return E_FAIL;
    // e.g. a 16-bit frame negotiated at 32 bits is converted here for every sample.
    converted.CreateCopy(frame, m_negotiatedDepth);
    std::memcpy(m_buffer.data(), converted.pixels(),
                std::min(m_buffer.size(), converted.memorySize()));
    return S_OK;
}

CVxAVIWriterDS::CVxAVIWriterDS() {
    // No handler: raw frames unless FCC_VXB8 is chosen before the first frame.
    m_vars.fccHandler = 0;
}

CVxAVIWriterDS::~CVxAVIWriterDS() {
    Close();
}

HRESULT CVxAVIWriterDS::Open(const std::string& fileName, LONG width, LONG height, LONG scale,
                             LONG rate) {
    // The same checks as the compressing writer, but the sizes are kept as given and not rounded.
    if (IsOpen() || width <= 4 || height <= 4 || scale <= 0 || rate <= 0)
        return m_lastResult = E_FAIL;
    try {
        m_scale = scale;
        m_rate = rate;
        m_pin.setRate(scale, rate);
        // A create failure throws; the catch closes whatever was made and returns the stored
        // result.
        check(m_muxer.create(fileName, m_riffLimit), "CVxAVIWriterDS(): create file writer");
        m_muxer.setOpenDmlIndex(true);  // the old-style index comes along
        MuxStream stream;
        stream.header.fccType = fourcc("vids");
        stream.header.right = int16_t(std::min<LONG>(width, INT16_MAX));
        stream.header.bottom = int16_t(std::min<LONG>(height, INT16_MAX));
        m_stream = m_muxer.addStream(std::move(stream));
        if (m_stamp) m_muxer.addStampStream();
        m_width = width;  // kept as given
        m_height = height;
    } catch (const CVxAVIWriterException& e) {
        logFailure(e);
        const HRESULT hr = m_lastResult;
        Close();
        return m_lastResult = hr;
    }
    // Success always stores S_OK.
    return m_lastResult = S_OK;
}

HRESULT CVxAVIWriterDS::Close() {
    // The pin lets go of the muxer first, so no sample reaches a muxer that is closing.
    m_pin.disconnect();
    HRESULT hr = S_OK;
    if (m_muxer.isOpen()) {
        hr = m_muxer.close();
        if (FAILED(hr) && m_log) m_log("CVxAVIWriterDS: closing the file failed");
    }
    m_width = m_height = 0;
    m_fixedDepth = 0;
    m_streamStarted = false;
    m_stream = -1;
    return hr;
}

HRESULT CVxAVIWriterDS::AppendFrame(picture::CVxBitmap* bitmap) {
    if (HRESULT hr = refuseFrame(bitmap); FAILED(hr)) return hr;
    try {
        picture::CVxBitmap converted;
        picture::CVxBitmap* frame = bitmap;
        // After the first frame, each frame is converted to the depth fixed then; only 8, 24 and
        // 32 bits convert.
        if (m_fixedDepth && frame->bits() != m_fixedDepth) {
            if (m_fixedDepth != 8 && m_fixedDepth != 24 && m_fixedDepth != 32)
                check(E_FAIL, "CreateCopy()");
            converted.CreateCopy(*frame, m_fixedDepth);
            frame = &converted;
        }
        BITMAPINFOHEADER header = frame->header();
        // A copy of the header, so the caller's frame is not changed; a zero size is filled as
        // stride times rows.
        if (header.biSizeImage == 0)
            header.biSizeImage = DWORD(frame->stride() * size_t(frame->height()));
        if (!m_streamStarted) {
            // Only the first frame sets the format; with FCC_VXB8 the header carries that code and
            // the quality lQ in biClrImportant.
            if (m_vars.fccHandler == FCC_VXB8) {
                header.biCompression = FCC_VXB8;
                header.biClrImportant = DWORD(m_vars.lQ);
            }
            // Colours only for indexed frames; deeper frames leave the table zeroed.
            m_pin.setFormat(header, frame->bits() <= 8 ? frame->colors() : nullptr);
            check(m_pin.connect(m_muxer, m_stream), "CVxAVIWriterDS(): connect AVI muxer");
            // Set only after connect succeeds; a failed connect leaves the stream unstarted, so
            // the next frame tries again.
            m_fixedDepth = frame->bits();
            m_streamStarted = true;
        }
        // The size given is the frame's own; fill copies or converts it into the negotiated size.
        check(m_pin.deliver(frame->pixels(), header.biSizeImage), "CVxAVIWriterDS(): deliver");
    } catch (const CVxAVIWriterException& e) {
        // Logged; m_lastResult holds the failing step's result.
        logFailure(e);
    }
    return m_lastResult;
}

}  // namespace vx::writer
