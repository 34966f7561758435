// The raw-frame writer: frames go uncompressed (or labelled VXB8, the code of
// raw camera frames) from a push source with its own streaming thread to the
// AVI muxer, which writes both the OpenDML indexes and the old idx1 index.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "aviwriter.h"
#include "bayer.h"
#include "vx/event.h"

namespace vx::writer {

using source::FCC_VXB8;

// The source's output pin: formats it offers and the hand-over of frames to
// its streaming thread.
class CVxSampleSourcePin {
public:
    CVxSampleSourcePin();
    ~CVxSampleSourcePin();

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

    // Connects to the muxer's stream (the first offered type it accepts) and
    // starts the streaming thread.
    HRESULT connectAndRun(AviMuxer& muxer, int stream);
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Hands a frame to the streaming thread and waits until it is consumed;
    // the result of its delivery.
    HRESULT deliver(const uint8_t* data, size_t size);

private:
    void stream();
    HRESULT fill(std::vector<uint8_t>& buffer);

    BITMAPINFOHEADER m_header{};
    RGBQUAD m_colours[256]{};
    bool m_haveFormat = false;
    int64_t m_duration = 400000;
    int m_negotiatedDepth = 0;
    size_t m_bufferSize = 0;
    AviMuxer* m_muxer = nullptr;
    int m_stream = -1;

    std::mutex m_lock;  // guards m_data, m_size, m_time, m_result and m_stopping
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    int64_t m_time = 0;
    HRESULT m_result = S_OK;
    bool m_stopping = false;
    Event m_ready{false}, m_consumed{false};
    std::thread m_thread;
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
