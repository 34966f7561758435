/*
 * Implements the shared writer helpers and the compressing writer. Open checks the size and rate,
 * makes the sizes even, creates the muxer file and adds one video stream, plus a stamp stream when
 * asked. For each AppendFrame it picks a pixel depth the compressor accepts and converts the frame
 * if needed. The first frame fixes that depth and sets the stream format: either the raw DIB
 * header with its colour table, or the opened compressor's output format. Failing steps go through
 * check, which stores the result and throws; the public methods catch, log and return the stored
 * result. Close finishes the file and resets the per-file state so the writer can be opened again.
 */
#include "aviwriter.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vx::writer {
namespace {

std::string hex(HRESULT hr) {
    char text[16];
    // The ten characters of "0x" and eight hex digits, plus the terminator, fit in the 16-byte
    // buffer.
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

bool isDib(uint32_t handler) {
    // Both codes pass through upperFcc before comparing, so any spelling it maps onto the DIB
    // handler's also counts as uncompressed.
    return upperFcc(handler) == upperFcc(kHandlerDib);
}

}  // namespace

HRESULT CVxAVIWriter::check(HRESULT hr, const char* step) {
    // Every step's result is stored, success included, so m_lastResult always holds the latest
    // one; a failure leaves by exception, which the public entry points catch.
    m_lastResult = hr;
    if (FAILED(hr)) throw CVxAVIWriterException(hr, step);
    return hr;
}

void CVxAVIWriter::logFailure(const CVxAVIWriterException& e) {
    // Writes nothing when no log is set; the line names the failed step and its result in hex.
    if (m_log)
        m_log(std::string("CVxAVIWriter: ") + e.what() + " failed (" + hex(e.result()) + ")");
}

HRESULT CVxAVIWriter::refuseFrame(const picture::CVxBitmap* bitmap) {
    // A refusal is stored as well as returned: E_FAIL when closed or when the size differs from
    // the opened one, E_POINTER for a null frame; S_OK is returned without being stored.
    if (!IsOpen()) return m_lastResult = E_FAIL;
    if (!bitmap) return m_lastResult = E_POINTER;
    if (bitmap->width() != m_width || bitmap->height() != m_height) return m_lastResult = E_FAIL;
    return S_OK;
}

CVxAVIWriterVfw::CVxAVIWriterVfw() {
    // Defaults until Open: an uncompressed video stream at 25 frames per time unit of 1.
    m_streamInfo.fccType = fourcc("vids");
    m_streamInfo.fccHandler = kHandlerDib;
    m_streamInfo.dwScale = 1;
    m_streamInfo.dwRate = 25;
    m_streamInfo.dwLength = 1;
}

CVxAVIWriterVfw::~CVxAVIWriterVfw() {
    Close();
}

HRESULT CVxAVIWriterVfw::Open(const std::string& fileName, LONG width, LONG height, LONG scale,
                              LONG rate) {
    // Refuses a second open, sizes of 4 or less, and a zero or negative scale or rate.
    if (IsOpen() || width <= 4 || height <= 4 || scale <= 0 || rate <= 0)
        return m_lastResult = E_FAIL;
    // Even sizes, as compressors of 4:2:0 pictures need them.
    m_width = width + (width & 1);
    // Height is rounded like width: 479 becomes 480, 480 stays, since & 1 adds one only to odd
    // values.
    m_height = height + (height & 1);
    m_streamInfo.dwScale = DWORD(scale);
    m_streamInfo.dwRate = DWORD(rate);
    m_streamInfo.left = m_streamInfo.top = 0;
    // The frame rectangle is clamped to the 16-bit fields, e.g. a width of 40000 is stored as
    // 32767.
    m_streamInfo.right = int16_t(std::min<LONG>(m_width, INT16_MAX));
    m_streamInfo.bottom = int16_t(std::min<LONG>(m_height, INT16_MAX));
    try {
        check(m_muxer.create(fileName, m_riffLimit), "AVIFileOpen())");
        MuxStream stream;
        stream.header = m_streamInfo;
        stream.name = "Vexa Video Stream";
        m_stream = m_muxer.addStream(std::move(stream));
        if (m_stamp) m_muxer.addStampStream();
    } catch (const CVxAVIWriterException& e) {
        logFailure(e);
        // The failing step's result is kept and returned after Close tears down whatever was
        // already created.
        const HRESULT hr = m_lastResult;
        Close();
        return m_lastResult = hr;
    }
    return m_lastResult;
}

HRESULT CVxAVIWriterVfw::Close() {
    HRESULT hr = S_OK;
    // Only an open muxer is closed, so a second Close, such as the destructor's after an explicit
    // one, does nothing to the file and returns S_OK.
    if (m_muxer.isOpen()) {
        hr = m_muxer.close();
        if (FAILED(hr) && m_log) m_log("CVxAVIWriter: closing the file failed (" + hex(hr) + ")");
    }
    // The compressor and its lookup are dropped so the next file searches again; depth and the
    // started flag reset so the next first frame fixes the format anew.
    m_compressor.reset();
    m_vars.hic = nullptr;
    m_width = m_height = 0;
    m_fixedDepth = 0;
    m_streamStarted = false;
    m_frames = 0;
    m_stream = -1;
    return hr;
}

HRESULT CVxAVIWriterVfw::AppendFrame(picture::CVxBitmap* bitmap) {
    // Refused frames return before the try, so they are not logged.
    if (HRESULT hr = refuseFrame(bitmap); FAILED(hr)) return hr;
    try {
        appendFrame(*bitmap);
    } catch (const CVxAVIWriterException& e) {
        // The result stored by check, or set before the throw, is returned; the frame counter does
        // not advance.
        logFailure(e);
    }
    return m_lastResult;
}

void CVxAVIWriterVfw::appendFrame(picture::CVxBitmap& frame) {
    // The compressor, found once; uncompressed output and unknown codes have none.
    if (!m_vars.hic && !isDib(m_vars.fccHandler)) m_vars.hic = findCompressor(m_vars.fccHandler);
    int depth = frame.bits();
    if (m_vars.hic) {
        BITMAPINFOHEADER query = frame.header();
        // Before the first frame: the frame's own depth if accepted, else the first of 32, 24, 8,
        // 1 the compressor accepts; if none is, the frame's depth is kept.
        if (m_fixedDepth == 0) {
            if (!compressorAccepts(*m_vars.hic, query)) {
                for (int bits : {32, 24, 8, 1}) {
                    if (bits == frame.bits()) continue;
                    query.biBitCount = WORD(bits);
                    if (compressorAccepts(*m_vars.hic, query)) {
                        depth = bits;
                        break;
                    }
                }
            }
        } else {
            // After the first frame the depth is fixed: each frame is queried at that depth and a
            // refusal throws with the stored result.
            query.biBitCount = WORD(m_fixedDepth);
            if (!compressorAccepts(*m_vars.hic, query)) {
                m_lastResult = hresult(uint32_t(-2));
                throw CVxAVIWriterException(m_lastResult, "ICCompressQuery()");
            }
            depth = m_fixedDepth;
        }
    } else if (m_fixedDepth) {
        // Without a compressor, later frames are converted to the first frame's depth.
        depth = m_fixedDepth;
    }
    picture::CVxBitmap converted;
    picture::CVxBitmap* source = &frame;
    if (depth != frame.bits()) {
        // Only these depths convert, e.g. a stream started with 16-bit frames fails on a later
        // 24-bit frame.
        if (depth != 1 && depth != 8 && depth != 24 && depth != 32) check(E_FAIL, "CreateCopy()");
        converted.CreateCopy(frame, depth);
        source = &converted;
    }
    BITMAPINFOHEADER& header = source->header();
    // The header is a reference, so when no conversion happened the caller's frame keeps the
    // filled size, e.g. a stride of 1920 bytes and 480 rows give 921600.
    if (header.biSizeImage == 0)
        header.biSizeImage = DWORD(source->stride() * size_t(source->height()));
    // The first frame, after any conversion, fixes the format and the depth.
    if (!m_streamStarted) startStream(*source);

    bool key;
    const uint8_t* data;
    size_t size;
    if (m_compressor) {
        check(m_compressor->compress(*source, m_frames, m_packet, key), "AVIStreamWrite()");
        data = m_packet.data();
        size = m_packet.size();
    } else {
        // Raw frames: with lKey 0 only frame 0 is key; otherwise every lKey-th frame, e.g. lKey 10
        // marks frames 0, 10, 20.
        key = m_vars.lKey == 0 ? m_frames == 0 : m_frames % m_vars.lKey == 0;
        data = source->pixels();
        size = header.biSizeImage;
    }
    // An empty packet or image fails the step before anything is written.
    if (size == 0) check(E_FAIL, "AVIStreamWrite()");
    check(m_muxer.write(m_stream, data, size, key), "AVIStreamWrite()");
    // Counts only the frames the muxer took; the key schedule and the compressor use this index.
    ++m_frames;
}

void CVxAVIWriterVfw::startStream(const picture::CVxBitmap& frame) {
    // From here on every frame is converted to this depth.
    m_fixedDepth = frame.bits();
    MuxStream& stream = m_muxer.stream(m_stream);
    if (isDib(m_vars.fccHandler)) {
        // The frame's header, with the colour table of 1- and 8-bit frames so
        // that other readers show them in their colours.
        const size_t colours = frame.bits() <= 8 ? size_t(1) << frame.bits() : 0;
        // 40 header bytes plus 4 per entry, e.g. 1064 bytes for an 8-bit frame.
        stream.format.resize(40 + 4 * colours);
        BITMAPINFOHEADER h = frame.header();
        h.biClrUsed = DWORD(colours);
        std::memcpy(stream.format.data(), &h, 40);
        if (colours) std::memcpy(stream.format.data() + 40, frame.colors(), 4 * colours);
        stream.header.fccHandler = kHandlerDib;
    } else {
        // A non-DIB handler with no compressor found fails here, before any chunk is written.
        if (!m_vars.hic) check(AVIERR_NOCOMPRESSOR, "AVIMakeCompressedStream()");
        CompressorSettings settings;
        settings.keyEvery = m_vars.lKey;
        settings.quality = m_vars.lQ;
        // Kilobytes become bytes, e.g. 500 gives 512000; zero or less means no target.
        settings.bytesPerSecond = m_vars.lDataRate > 0 ? m_vars.lDataRate * 1024 : 0;
        settings.scale = LONG(m_streamInfo.dwScale);
        settings.rate = LONG(m_streamInfo.dwRate);
        auto compressor = std::make_unique<Compressor>();
        check(compressor->open(*m_vars.hic, frame.header(), settings), "AVIMakeCompressedStream()");
        stream.format = compressor->format();
        stream.header.fccHandler = m_vars.hic->fccHandler;
        stream.header.dwQuality = DWORD(m_vars.lQ);
        m_compressor = std::move(compressor);
    }
    // Only records S_OK as the latest result; it cannot throw.
    check(S_OK, "AVIStreamSetFormat()");
    m_streamStarted = true;
}

}  // namespace vx::writer
