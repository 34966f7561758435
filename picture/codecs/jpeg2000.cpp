// JPEG 2000 (JP2 files and raw codestreams) through OpenJPEG: one component
// gives an 8-bit grey bitmap, three a 24-bit and four a 32-bit one. Samples of
// more than 8 bits keep their high bits; subsampled components are widened.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "../decode.h"

namespace vx::picture::codecs {
namespace {

// OpenJPEG reads a return of (size_t)-1 as end of stream, so a read of zero bytes is reported that
// way.
OPJ_SIZE_T readFn(void* buffer, OPJ_SIZE_T n, void* user) {
    size_t count = static_cast<MemorySource*>(user)->read(buffer, n);
    return count ? count : OPJ_SIZE_T(-1);  // OpenJPEG's end of stream
}
// A negative skip or one past the end moves to the end and returns the distance actually moved.
OPJ_OFF_T skipFn(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemorySource*>(user);
    if (n < 0 || OPJ_SIZE_T(n) > m->size - m->pos) {
        OPJ_OFF_T moved = OPJ_OFF_T(m->size - m->pos);
        m->pos = m->size;
        return moved;
    }
    m->pos += OPJ_SIZE_T(n);
    return n;
}
// Seeking to exactly the size is allowed, which leaves the stream at its end.
OPJ_BOOL seekFn(OPJ_OFF_T to, void* user) {
    auto* m = static_cast<MemorySource*>(user);
    if (to < 0 || OPJ_SIZE_T(to) > m->size) return OPJ_FALSE;
    m->pos = OPJ_SIZE_T(to);
    return OPJ_TRUE;
}

// Keeps only the first error message, with trailing newlines and spaces trimmed.
void onError(const char* text, void* user) {
    auto* s = static_cast<std::string*>(user);
    if (s->empty()) *s = text;
    while (!s->empty() && (s->back() == '\n' || s->back() == ' ')) s->pop_back();
}
// Warnings and information messages are discarded.
void onQuiet(const char*, void*) {}

// These deleters free the codec, stream and image on every exit; declared in that order, the image
// is destroyed first and the codec last.
struct CodecCloser {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

const uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool isJp2(const uint8_t* p, size_t n) {
    return n >= 12 && std::memcmp(p, kJp2Signature, 12) == 0;
}
// A raw codestream starts with the SOC marker directly followed by the SIZ marker.
bool isCodestream(const uint8_t* p, size_t n) {
    return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}
bool sniff(const uint8_t* p, size_t n) {
    return isJp2(p, n) || isCodestream(p, n);
}

int decode(const Bytes& file, int /*page*/, CVxBitmap& out) {
    std::string error;
    // The library's first error message is preferred over the local description.
    auto fail = [&](const char* what) {
        throw PLTextException(PL_ERRFORMAT,
                              std::string("JPEG 2000 decoder: ") + (error.empty() ? what : error));
    };
    std::unique_ptr<opj_codec_t, CodecCloser> codec(
        opj_create_decompress(isJp2(file.begin(), file.size()) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) fail("cannot start");
    opj_set_error_handler(codec.get(), onError, &error);
    opj_set_warning_handler(codec.get(), onQuiet, nullptr);
    opj_set_info_handler(codec.get(), onQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) fail("cannot start");
    MemorySource m{file.begin(), file.size()};
    std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_default_create(OPJ_TRUE));
    opj_stream_set_user_data(stream.get(), &m, nullptr);
    opj_stream_set_user_data_length(stream.get(), file.size());
    opj_stream_set_read_function(stream.get(), readFn);
    opj_stream_set_skip_function(stream.get(), skipFn);
    opj_stream_set_seek_function(stream.get(), seekFn);
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) fail("damaged header");
    std::unique_ptr<opj_image_t, ImageCloser> image(raw);
    // The image area is computed in 64 bits so that x1 - x0 cannot wrap.
    const int64_t w = int64_t(image->x1) - image->x0, h = int64_t(image->y1) - image->y0;
    checkImageSize(w, h);
    if (image->numcomps == 0 || image->numcomps > 16384) fail("no components");
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        fail("damaged data");
    // One or two components give grey, using only the first; three give BGR; four or more give
    // BGRA, using the first four.
    const OPJ_UINT32 comps = image->numcomps >= 4 ? 4 : image->numcomps >= 3 ? 3 : 1;
    // Only the components that are used are checked: zero dx or dy would divide by zero in sample,
    // and prec must lie in 1..31 for its shifts.
    for (OPJ_UINT32 c = 0; c < comps; ++c)
        if (!image->comps[c].data || image->comps[c].dx == 0 || image->comps[c].dy == 0 ||
            image->comps[c].prec == 0 || image->comps[c].prec > 31 || image->comps[c].w == 0 ||
            image->comps[c].h == 0)
            fail("damaged component");
    out.Create(LONG(w), LONG(h), comps == 1 ? 8 : comps == 3 ? 24 : 32);
    const bool sycc = image->color_space == OPJ_CLRSPC_SYCC && comps >= 3;
    // Component c's sample at image position (x, y), as 8 bits.
    auto sample = [&](OPJ_UINT32 c, int64_t x, int64_t y) -> int {
        const opj_image_comp_t& comp = image->comps[c];
        // Maps an image position onto a subsampled grid, clamped to the last sample: with dx 2, x
        // 5 reads column 2.
        int64_t cx = std::min<int64_t>(x / comp.dx, int64_t(comp.w) - 1),
                cy = std::min<int64_t>(y / comp.dy, int64_t(comp.h) - 1);
        int v = comp.data[size_t(cy) * comp.w + size_t(cx)];
        // Signed samples move up by half their range: an 8-bit -128 becomes 0.
        if (comp.sgnd) v += 1 << (comp.prec - 1);
        // A 12-bit sample drops its low 4 bits; a 4-bit sample is scaled, so 15 becomes 15 * 255 /
        // 15 = 255.
        if (comp.prec > 8)
            v >>= comp.prec - 8;
        else if (comp.prec < 8)
            v = v * 255 / ((1 << comp.prec) - 1);
        return std::clamp(v, 0, 255);
    };
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* d = out.line(LONG(y));
        for (int64_t x = 0; x < w; ++x) {
            if (comps == 1) {
                d[x] = uint8_t(sample(0, x, y));
                continue;
            }
            int r = sample(0, x, y), g = sample(1, x, y), b = sample(2, x, y);
            if (sycc) {  // full-range YCbCr
                // The conversion uses 16.16 fixed point, with Cb and Cr centred on 128.
                const int cb = g - 128, cr = b - 128, luma = r;
                r = std::clamp(luma + ((91881 * cr) >> 16), 0, 255);
                g = std::clamp(luma - ((22554 * cb + 46802 * cr) >> 16), 0, 255);
                b = std::clamp(luma + ((116130 * cb) >> 16), 0, 255);
            }
            // Pixels take 3 or 4 bytes in blue, green, red order.
            uint8_t* p = d + x * (comps == 3 ? 3 : 4);
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
            // A fourth component goes into the fourth byte unchanged in meaning.
            if (comps == 4) p[3] = uint8_t(sample(3, x, y));
        }
    }
    return 1;
}

}  // namespace

const Codec kJpeg2000{"JPEG 2000", sniff, decode};

}  // namespace vx::picture::codecs
