#include "libav.h"

#include <cstring>

#include "decode.h"
#include "vx/gdi.h"

namespace vx::source::libav {

bool toDib(const AVFrame& frame, Scaler& scaler, bool yuy2, std::vector<uint8_t>& dib) {
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || int64_t(w) * h > picture::kMaxDecodedPixels) return false;
    yuy2 = yuy2 && w % 2 == 0;
    scaler.reset(sws_getCachedContext(scaler.release(), w, h, AVPixelFormat(frame.format), w, h,
                                      yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                      nullptr));
    if (!scaler) return false;
    const size_t stride = size_t(w) * (yuy2 ? 2 : 4);
    dib.resize(40 + stride * size_t(h));
    BITMAPINFOHEADER header{40, w, h, 1, WORD(yuy2 ? 16 : 32), yuy2 ? FCC_YUY2 : BI_RGB,
                            DWORD(stride * size_t(h)), 0, 0, 0, 0};
    std::memcpy(dib.data(), &header, 40);
    // Rows written from the last memory row upwards: bottom-up, as a DIB stores them.
    uint8_t* dst[4] = {dib.data() + 40 + stride * size_t(h - 1), nullptr, nullptr, nullptr};
    const int dstStride[4] = {-int(stride), 0, 0, 0};
    return sws_scale(scaler.get(), frame.data, frame.linesize, 0, h, dst, dstStride) == h;
}

}  // namespace vx::source::libav
