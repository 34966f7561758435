// The raw-frame writer: frames go uncompressed (or labelled VXB8, the code of
// raw camera frames) through a source pin, which negotiates their format, to
// the AVI muxer, which writes both the OpenDML indexes and the old idx1 index.
// A frame is written before AppendFrame returns.
#pragma once

#include <vector>

#include "aviwriter.h"
#include "bayer.h"

namespace vx::writer {

using source::FCC_VXB8;

// The source's output pin: the formats it offers, the one the muxer's stream
// takes, and the frames converted to it.
class CVxSampleSourcePin {
public:
    // The media type at a position: 0 the frame's own format, 1 32-bit RGB,
    // 2 24-bit RGB, 3 8-bit RGB with 256 colours. E_INVALIDARG below 0,
    // VFW_S_NO_MORE_ITEMS past 3 or before a format is known.
    HRESULT GetMediaType(int position, std::vector<uint8_t>& format) const;
    // VXB8, RGB8, RGB24 or RGB32 of the frame's width and height.
    HRESULT CheckMediaType(const std::vector<uint8_t>& format) const;

    // The first frame's header and colour table; the sample duration from scale : rate.
    void setFormat(const BITMAPINFOHEADER& header, const RGBQUAD* colours);
    void setRate(LONG scale, LONG rate) { m_duration = int64_t(scale) * 10000000 / rate; }
    int64_t sampleDuration() const { return m_duration; }

    // Connects to the muxer's stream: the first offered type it accepts.
    HRESULT connect(AviMuxer& muxer, int stream);
    void disconnect();

    // Writes a frame of the format set as one sample of the stream, converted
    // to the connected depth; the result of the write.
    HRESULT deliver(const uint8_t* data, size_t size);

private:
    HRESULT fill(const uint8_t* data, size_t size);

    BITMAPINFOHEADER m_header{};
    RGBQUAD m_colours[256]{};
    bool m_haveFormat = false;
    int64_t m_duration = 400000;
    int m_negotiatedDepth = 0;
    size_t m_bufferSize = 0;
    AviMuxer* m_muxer = nullptr;
    int m_stream = -1;
    std::vector<uint8_t> m_buffer;  // the sample being written
};

class CVxAVIWriterDS final : public CVxAVIWriter {
public:
    CVxAVIWriterDS();
    ~CVxAVIWriterDS() override;
    HRESULT Open(const std::string& fileName, LONG width, LONG height, LONG scale,
                 LONG rate) override;
    HRESULT Close() override;
    HRESULT AppendFrame(picture::CVxBitmap* bitmap) override;
    bool IsOpen() const override { return m_muxer.isOpen(); }
    const CVxSampleSourcePin& pin() const { return m_pin; }

private:
    AviMuxer m_muxer;
    CVxSampleSourcePin m_pin;
    int m_stream = -1;
    LONG m_scale = 1, m_rate = 25;
};

}  // namespace vx::writer
