#include "libav.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "decode.h"
#include "vx/gdi.h"

namespace vx::source::libav {
namespace {

bool fullRange420or422(const AVFrame& f) {
    const auto format = AVPixelFormat(f.format);
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P) return true;
    return (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P) && f.color_range == AVCOL_RANGE_JPEG;
}

// Full-range (JPEG) 4:2:0 and 4:2:2 pictures packed into YUY2 of video range
// by table; the scaler takes its general path for the range change, which
// costs several times as much. Rows go bottom-up from 'bottom'.
void packFullRangeYuy2(const AVFrame& f, uint8_t* bottom, size_t stride) {
    static const auto tables = [] {
        std::array<std::array<uint8_t, 256>, 2> t{};
        for (int i = 0; i < 256; ++i) {
            t[0][size_t(i)] = uint8_t(std::lround(16 + i * 219.0 / 255.0));
            t[1][size_t(i)] = uint8_t(std::lround(128 + (i - 128) * 224.0 / 255.0));
        }
        return t;
    }();
    const auto& luma = tables[0];
    const auto& chroma = tables[1];
    const bool halfHeight = f.format == AV_PIX_FMT_YUVJ420P || f.format == AV_PIX_FMT_YUV420P;
    for (int row = 0; row < f.height; ++row) {
        const uint8_t* y = f.data[0] + ptrdiff_t(row) * f.linesize[0];
        const int chromaRow = halfHeight ? row / 2 : row;
        const uint8_t* u = f.data[1] + ptrdiff_t(chromaRow) * f.linesize[1];
        const uint8_t* v = f.data[2] + ptrdiff_t(chromaRow) * f.linesize[2];
        uint8_t* out = bottom + stride * size_t(f.height - 1 - row);
        for (int x = 0; x + 1 < f.width; x += 2, out += 4) {
            out[0] = luma[y[x]];
            out[1] = chroma[u[x / 2]];
            out[2] = luma[y[x + 1]];
            out[3] = chroma[v[x / 2]];
        }
    }
}

}  // namespace

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int decoderThreads(int width, int height) { return int64_t(width) * height >= 1280 * 720 ? 0 : 1; }

bool toDib(const AVFrame& frame, Scaler& scaler, bool yuy2, std::vector<uint8_t>& dib) {
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || int64_t(w) * h > picture::kMaxDecodedPixels) return false;
    yuy2 = yuy2 && w % 2 == 0;
    const bool packed = yuy2 && fullRange420or422(frame);
    if (!packed) scaler.reset(sws_getCachedContext(scaler.release(), w, h, AVPixelFormat(frame.format), w, h,
                                      yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                      nullptr));
    if (!packed && !scaler) return false;
    const size_t stride = size_t(w) * (yuy2 ? 2 : 4);
    dib.resize(40 + stride * size_t(h));
    BITMAPINFOHEADER header{40, w, h, 1, WORD(yuy2 ? 16 : 32), yuy2 ? FCC_YUY2 : BI_RGB,
                            DWORD(stride * size_t(h)), 0, 0, 0, 0};
    std::memcpy(dib.data(), &header, 40);
    if (packed) {
        packFullRangeYuy2(frame, dib.data() + 40, stride);
        return true;
    }
    // Rows written from the last memory row upwards: bottom-up, as a DIB stores them.
    uint8_t* dst[4] = {dib.data() + 40 + stride * size_t(h - 1), nullptr, nullptr, nullptr};
    const int dstStride[4] = {-int(stride), 0, 0, 0};
    return sws_scale(scaler.get(), frame.data, frame.linesize, 0, h, dst, dstStride) == h;
}

}  // namespace vx::source::libav
