#include "compressedcopy.h"

#include <cstdio>
#include <numeric>

#include "aviwriter.h"
#include "transform.h"

namespace vx::writer {
namespace {

constexpr DWORD AVICOMPRESSF_DATARATE = 0x2;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x4;

HRESULT copyFrames(source::CVxVideoSource& source, CVxAVIWriterVfw& writer,
                   const std::function<bool(int)>& progress) {
    const LONG frames = source.GetFrameCount();
    // The frames go to the writer as the source decodes them (YUY2 stays YUY2
    // for compressors that take it as it is).
    source.PreferRgb32(false);
    for (LONG n = 0; n < frames; ++n) {
        if (progress && progress(int(int64_t(n) * 100 / frames))) return AVIERR_USERABORT;
        if (HRESULT hr = source.SeekTo(n); FAILED(hr)) return hr;
        picture::CVxBitmap frame;
        if (HRESULT hr = source.GetBitmapSample(frame, nullptr); FAILED(hr)) return hr;
        picture::CVxBitmap* picture = &frame;
        picture::CVxBitmap cut;
        if (frame.width() != writer.Width() || frame.height() != writer.Height()) {
            // Writers keep even sizes: an odd row or column is cut off (or one added).
            picture::filterCrop(frame, cut, 0, 0, writer.Width(), writer.Height(), 0);
            picture = &cut;
        }
        if (HRESULT hr = writer.AppendFrame(picture); FAILED(hr)) return hr;
    }
    if (progress) progress(100);
    return S_OK;
}

}  // namespace

HRESULT saveCompressedCopy(source::CVxVideoSource& source, const source::CompressOptions& options,
                           const std::string& fileName, const std::function<bool(int)>& progress) {
    CVxAVIWriterVfw writer;
    CompressorVariables& vars = writer.CompressorVars();
    vars.fccHandler = options.fccHandler;
    vars.lKey = (options.dwFlags & AVICOMPRESSF_KEYFRAMES) ? LONG(options.dwKeyFrameEvery) : 0;
    vars.lQ = LONG(options.dwQuality);
    vars.lDataRate =
        (options.dwFlags & AVICOMPRESSF_DATARATE) ? LONG(options.dwBytesPerSecond / 1024) : 0;
    // The copy keeps the stream's own rate; where the source knows none, 10^7 :
    // the frame duration in 100-ns units, reduced.
    LONG scale = 0, rate = 0;
    if (!source.GetStreamRate(scale, rate)) {
        int64_t duration = source.GetFrameDuration() > 0 ? source.GetFrameDuration() : 400000;
        int64_t units = 10000000;
        const int64_t g = std::gcd(duration, units);
        scale = LONG(duration / g);
        rate = LONG(units / g);
    }
    HRESULT hr = writer.Open(fileName, source.GetWidth(), source.GetHeight(), scale, rate);
    const bool created = writer.IsOpen();
    if (SUCCEEDED(hr)) hr = copyFrames(source, writer, progress);
    const HRESULT closed = writer.IsOpen() ? writer.Close() : S_OK;
    if (SUCCEEDED(hr)) hr = closed;
    if (FAILED(hr) && created) std::remove(fileName.c_str());
    return hr;
}

}  // namespace vx::writer
