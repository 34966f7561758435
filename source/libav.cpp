#include "libav.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert.h"
#include "decode.h"
#include "vx/gdi.h"

namespace vx::source::libav {
namespace {

constexpr size_t kScalerSlack = 64;

bool fullRange420or422(const AVFrame& f) {
    const auto format = AVPixelFormat(f.format);
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P) return true;
    return (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P) &&
           f.color_range == AVCOL_RANGE_JPEG;
}

bool videoRange420or422(const AVFrame& f) {
    const auto format = AVPixelFormat(f.format);
    return (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P) &&
           f.color_range != AVCOL_RANGE_JPEG;
}

// Full range (JPEG) to video range, as the scaler would round it.
uint8_t videoLuma(int i) {
    return uint8_t(std::lround(16 + i * 219.0 / 255.0));
}
uint8_t videoChroma(int i) {
    return uint8_t(std::lround(128 + (i - 128) * 224.0 / 255.0));
}

#if defined(__SSE2__)
// The same 16 bytes at a time, exactly: luma is 16 + round(i × 219 / 255) and
// chroma round((i × 224 + 3968) / 255), where round(x / 255) is
// (x + 128 + ((x + 128) >> 8)) >> 8 in 16-bit lanes for every x up to 65 152
// (x is at most 61 088 here).
struct RangeStep {
    __m128i mul, add, base;
};

inline __m128i toVideoRange(__m128i bytes, const RangeStep& r) {
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i h) {
        const __m128i x = _mm_add_epi16(_mm_mullo_epi16(h, r.mul), r.add);
        return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8), r.base);
    };
    return _mm_packus_epi16(half(_mm_unpacklo_epi8(bytes, zero)),
                            half(_mm_unpackhi_epi8(bytes, zero)));
}
#endif

// Row 'row' of a 4:2:0 or 4:2:2 picture packed into YUY2 at 'out': each
// chroma sample goes to two pixels, each chroma row of 4:2:0 to two rows (as
// the scaler's point conversion does). Video-range values stay as they are;
// full-range (JPEG) ones are brought to video range on the way, which the
// scaler does on its general path at several times the cost.
template <bool FullRange>
void packYuy2Row(const AVFrame& f, int row, uint8_t* out) {
    static const auto tables = [] {
        std::array<std::array<uint8_t, 256>, 2> t{};
        for (int i = 0; i < 256; ++i) {
            t[0][size_t(i)] = FullRange ? videoLuma(i) : uint8_t(i);
            t[1][size_t(i)] = FullRange ? videoChroma(i) : uint8_t(i);
        }
        return t;
    }();
    const auto& luma = tables[0];
    const auto& chroma = tables[1];
    const auto format = AVPixelFormat(f.format);
    const bool halfHeight = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUV420P;
    const int chromaRow = halfHeight ? row / 2 : row;
    const uint8_t* y = f.data[0] + ptrdiff_t(row) * f.linesize[0];
    const uint8_t* u = f.data[1] + ptrdiff_t(chromaRow) * f.linesize[1];
    const uint8_t* v = f.data[2] + ptrdiff_t(chromaRow) * f.linesize[2];
    int x = 0;
#if defined(__SSE2__)
    const RangeStep lumaStep{_mm_set1_epi16(219), _mm_set1_epi16(128), _mm_set1_epi16(16)};
    const RangeStep chromaStep{_mm_set1_epi16(224), _mm_set1_epi16(3968 + 128),
                               _mm_setzero_si128()};
    for (; x + 32 <= f.width; x += 32, out += 64) {
        __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16));
        if constexpr (FullRange) {
            uu = toVideoRange(uu, chromaStep);
            vv = toVideoRange(vv, chromaStep);
            y0 = toVideoRange(y0, lumaStep);
            y1 = toVideoRange(y1, lumaStep);
        }
        const __m128i uv0 = _mm_unpacklo_epi8(uu, vv), uv1 = _mm_unpackhi_epi8(uu, vv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(y0, uv0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(y0, uv0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi8(y1, uv1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi8(y1, uv1));
    }
#endif
    for (; x + 1 < f.width; x += 2, out += 4) {
        out[0] = luma[y[x]];
        out[1] = chroma[u[x / 2]];
        out[2] = luma[y[x + 1]];
        out[3] = chroma[v[x / 2]];
    }
}

// Calls emit(row, packed) for every row of a 4:2:0 or 4:2:2 picture with the
// row packed into YUY2 (in memory of this thread's, valid for the call).
template <class Emit>
void forEachPackedRow(const AVFrame& f, Emit emit) {
    thread_local std::vector<uint8_t> packed;
    packed.resize(size_t(f.width) * 2);
    const bool full = fullRange420or422(f);
    for (int row = 0; row < f.height; ++row) {
        full ? packYuy2Row<true>(f, row, packed.data()) : packYuy2Row<false>(f, row, packed.data());
        emit(row, packed.data());
    }
}

}  // namespace

std::string errorText(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

std::string fourccText(uint32_t code) {
    std::array<char, AV_FOURCC_MAX_STRING_SIZE> text{};
    return av_fourcc_make_string(text.data(), code);
}

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int decoderThreads(AVCodecID codec, int width, int height) {
    constexpr int64_t kHdArea = 1280 * 720, kSdArea = 720 * 480;
    const int64_t area = int64_t(width) * height;
    return area >= kHdArea || (codec == AV_CODEC_ID_MPEG2VIDEO && area >= kSdArea) ? 0 : 1;
}

namespace {

// Sizes the DIB for w × h pixels of 32 bits or YUY2 and 'slack' bytes past
// them, writes its header and returns where its rows start.
uint8_t* startDib(std::vector<uint8_t>& dib, int w, int h, bool yuy2, size_t slack) {
    const size_t stride = size_t(w) * (yuy2 ? 2 : 4);
    dib.resize(40 + stride * size_t(h) + slack);
    const BITMAPINFOHEADER header{
        40, w, h, 1, WORD(yuy2 ? 16 : 32), yuy2 ? FCC_YUY2 : BI_RGB, DWORD(stride * size_t(h)),
        0,  0, 0, 0};
    std::memcpy(dib.data(), &header, 40);
    return dib.data() + 40;
}

}  // namespace

bool toDib(const AVFrame& frame, Scaler& scaler, DibFormat format, std::vector<uint8_t>& dib) {
    const int w = frame.width, h = frame.height;
    if (w <= 0 || h <= 0 || int64_t(w) * h > picture::kMaxDecodedPixels) return false;
    const bool yuy2 = format != DibFormat::kRgb32 && w % 2 == 0;
    const bool packed = yuy2 && (fullRange420or422(frame) || videoRange420or422(frame));
    if (format == DibFormat::kRgb32 && AVPixelFormat(frame.format) == AV_PIX_FMT_BGR24) {
        // 24-bit pictures (uncompressed video) are widened row by row, the
        // fourth byte 0 as in every other 32-bit frame.
        uint8_t* rows = startDib(dib, w, h, false, 0);
        const size_t stride = size_t(w) * 4;
        for (int row = 0; row < h; ++row)
            picture::bgr24RowTo32(frame.data[0] + ptrdiff_t(row) * frame.linesize[0], w,
                                  rows + stride * size_t(h - 1 - row));
        return true;
    }
    if (packed) {
        // Packed by our own code; asked for in 32 bits, each packed row is converted at once.
        const bool to32 = format == DibFormat::kYuy2To32;
        uint8_t* rows = startDib(dib, w, h, !to32, 0);
        const size_t stride = size_t(w) * (to32 ? 4 : 2);
        forEachPackedRow(frame, [&](int row, const uint8_t* packedRow) {
            uint8_t* out = rows + stride * size_t(h - 1 - row);
            if (to32)
                picture::yuy2RowTo32(packedRow, w, out);
            else
                std::memcpy(out, packedRow, stride);
        });
        return true;
    }
    scaler.reset(sws_getCachedContext(scaler.release(), w, h, AVPixelFormat(frame.format), w, h,
                                      yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA, SWS_POINT,
                                      nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const size_t stride = size_t(w) * (yuy2 ? 2 : 4);
    // The header gives the image's size; the room past it is for the scaler's last word (below).
    uint8_t* image = startDib(dib, w, h, yuy2, kScalerSlack);
    // The scaler writes whole words of several pixels and so passes the end of
    // rows whose width is not a multiple of them. Rows of a multiple of 16
    // pixels it fills exactly, so it writes them straight into the DIB,
    // bottom-up (a row passed after all would spoil the start of the row above
    // it, which the row comparison with the scaler's own output shows; the
    // first row written would run into the room past the image).
    if (w % 16 == 0) {
        uint8_t* dst[4] = {image + stride * size_t(h - 1), nullptr, nullptr, nullptr};
        const int dstStride[4] = {-int(stride), 0, 0, 0};
        return sws_scale(scaler.get(), frame.data, frame.linesize, 0, h, dst, dstStride) == h;
    }
    // Other widths go into rows padded to 64 bytes, which are then copied bottom-up into the DIB.
    const size_t padded = (stride + 63) & ~size_t(63);
    thread_local std::vector<uint8_t> rows;
    rows.resize(padded * size_t(h) + kScalerSlack);
    uint8_t* dst[4] = {rows.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(padded), 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, h, dst, dstStride) != h)
        return false;
    for (int row = 0; row < h; ++row)
        std::memcpy(image + stride * size_t(h - 1 - row), rows.data() + padded * size_t(row),
                    stride);
    return true;
}

namespace {

// Pictures of one byte per pixel (grey, or colour indices) as toDib makes
// them: what the scaler makes of each of the 256 values, read out in the
// target's order, looked up pixel by pixel. False where the scaler does not
// answer.
bool bytesToPixels(const AVFrame& frame, const PixelTarget& target) {
    constexpr int kValues = 256;
    constexpr size_t kPaletteBytes = kValues * 4;
    const auto format = AVPixelFormat(frame.format);
    std::array<uint8_t, kPaletteBytes> palette{};
    if (format == AV_PIX_FMT_PAL8) {
        if (!frame.data[1]) return false;
        std::memcpy(palette.data(), frame.data[1], kPaletteBytes);
    }
    struct Table {
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int order = -1;
        std::array<uint8_t, kPaletteBytes> palette{};
        std::vector<uint8_t> pixels;  // each value's pixel in the order
        bool identity = false;        // grey values that stay as they are
    };
    thread_local Table table;
    const int bytes = PixelOrderBytes(target.order);
    if (table.format != format || table.order != target.order || table.palette != palette) {
        table.format = AV_PIX_FMT_NONE;
        Frame values(av_frame_alloc());
        if (!values) return false;
        values->format = format;
        values->width = kValues;
        values->height = 1;
        if (av_frame_get_buffer(values.get(), 0) < 0) return false;
        for (int i = 0; i < kValues; ++i) values->data[0][i] = uint8_t(i);
        if (format == AV_PIX_FMT_PAL8) std::memcpy(values->data[1], palette.data(), kPaletteBytes);
        Scaler scaler(sws_getContext(kValues, 1, format, kValues, 1, AV_PIX_FMT_BGRA, SWS_POINT,
                                     nullptr, nullptr, nullptr));
        std::vector<uint8_t> wide(size_t(kValues) * 4 + kScalerSlack);
        uint8_t* dst[4] = {wide.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {kValues * 4, 0, 0, 0};
        if (!scaler ||
            sws_scale(scaler.get(), values->data, values->linesize, 0, 1, dst, dstStride) != 1)
            return false;
        table.pixels.resize(size_t(kValues) * size_t(bytes));
        PixelRowFrom32(wide.data(), kValues, target.order, table.pixels.data());
        table.identity = target.order == kPixelGrey;
        for (int i = 0; i < kValues && table.identity; ++i)
            table.identity = table.pixels[size_t(i)] == i;
        table.format = format;
        table.order = target.order;
        table.palette = palette;
    }
    const int w = frame.width;
    for (int row = 0; row < frame.height; ++row) {
        const uint8_t* in = frame.data[0] + ptrdiff_t(row) * frame.linesize[0];
        uint8_t* out = target.row(row);
        if (table.identity) {
            std::memcpy(out, in, size_t(w));
            continue;
        }
        const uint8_t* pixels = table.pixels.data();
        switch (bytes) {
            case 1:
                for (int x = 0; x < w; ++x) out[x] = pixels[in[x]];
                break;
            case 3:
                for (int x = 0; x < w; ++x, out += 3) std::memcpy(out, pixels + 3 * in[x], 3);
                break;
            default:
                for (int x = 0; x < w; ++x, out += 4) std::memcpy(out, pixels + 4 * in[x], 4);
                break;
        }
    }
    return true;
}

}  // namespace

bool toPixels(const AVFrame& frame, DibFormat format, const PixelTarget& target) {
    const int w = frame.width, h = frame.height;
    if (!target.fits(w, h)) return false;
    const bool yuy2 = format != DibFormat::kRgb32 && w % 2 == 0;
    const auto pixelFormat = AVPixelFormat(frame.format);
    if (format == DibFormat::kRgb32 && pixelFormat == AV_PIX_FMT_BGR24) {
        for (int row = 0; row < h; ++row)
            PixelRowFrom24(frame.data[0] + ptrdiff_t(row) * frame.linesize[0], w, target.order,
                           target.row(row));
        return true;
    }
    if (format == DibFormat::kRgb32 &&
        (pixelFormat == AV_PIX_FMT_GRAY8 || pixelFormat == AV_PIX_FMT_PAL8))
        return bytesToPixels(frame, target);
    // Only the pictures toDib packs itself and hands out in 32 bits.
    if (format != DibFormat::kYuy2To32 || !yuy2 ||
        !(fullRange420or422(frame) || videoRange420or422(frame)))
        return false;
    thread_local std::vector<uint8_t> wide;
    if (target.order != kPixelBgra) wide.resize(size_t(w) * 4);
    forEachPackedRow(frame, [&](int row, const uint8_t* packed) {
        if (target.order == kPixelBgra) {
            picture::yuy2RowTo32(packed, w, target.row(row));
        } else {
            picture::yuy2RowTo32(packed, w, wide.data());
            PixelRowFrom32(wide.data(), w, target.order, target.row(row));
        }
    });
    return true;
}

}  // namespace vx::source::libav
