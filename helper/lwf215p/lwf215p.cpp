// The stand-in wavelet codec: JPEG 2000 codestreams and JP2 files read
// through OpenJPEG, behind the codec's five entry points. The file comes in
// through the caller's read and seek callbacks; what the codec keeps from one
// call to the next lives in the caller's work areas, so a caller that stops
// after any call leaks nothing (OpenJPEG's objects never outlive a call).
#include "lwf215p.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

enum : LwfStatus {
    kOk = 0,
    kBadArguments = 1,
    kNoWorkArea = 2,
    kNotAnImage = 3,
    kDamagedHeader = 4,
    kDamagedData = 5,
    kReadFailed = 6,
    kOutputMismatch = 7,
    kNoMemory = 8,
    kTooLarge = 9,
};

// Area 3 holds what the header said; area 0 is a row assembled before it goes out.
constexpr int kStateArea = 3;
constexpr int kRowArea = 0;
constexpr uint32_t kStateMagic = 0x4C574653;  // "SFWL"
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int kMaxComponents = 4;
// OpenJPEG sets up about 10 KB of coding state for every tile (and 1 KB more
// for each of its components) as soon as it has read the header, before any
// pixel: a file of a few hundred bytes that declares 16000 x 16000 pixels in
// tiles of 64 x 64 (62500 tiles) costs 600 MB there. Headers that declare
// more tile components than this (about 80 MB of state) are refused before
// OpenJPEG reads them; a 100-megapixel colour picture in tiles of 256 x 256
// has 4830, a grey one in tiles of 128 x 128 has 6279.
constexpr uint64_t kMaxTileComponents = uint64_t(1) << 13;

struct State {
    uint32_t magic;
    int32_t width, height, components, precision;
    int16_t colorSpace;
    bool jp2;
    int32_t fileSize;
    int64_t position;  // where the caller's file stands, counted from its start
};

State* stateOf(LwfMemory* memory) {
    if (!memory || memory->size[kStateArea] < sizeof(State) || !memory->area[kStateArea])
        return nullptr;
    return static_cast<State*>(memory->area[kStateArea]);
}

// OpenJPEG's view of the caller's file: the bytes already in the read buffer
// first, then more through the callbacks.
struct Reader {
    LwfInput* input;
    State* state;
    int32_t available;  // bytes of the read buffer not yet handed on ...
    int32_t at;         // ... from here
    bool failed = false;

    OPJ_SIZE_T read(uint8_t* to, OPJ_SIZE_T n) {
        OPJ_SIZE_T done = 0;
        while (done < n) {
            if (at >= available) {
                const int32_t got = input->read(input->context, LWF_READ_BUFFER_SIZE);
                if (got < 0 || got > LWF_READ_BUFFER_SIZE) failed = true;
                if (got <= 0 || got > LWF_READ_BUFFER_SIZE) break;
                state->position += got;
                available = got;
                at = 0;
            }
            const auto take = std::min<OPJ_SIZE_T>(n - done, OPJ_SIZE_T(available - at));
            std::memcpy(to + done, input->buffer + at, take);
            at += int32_t(take);
            done += take;
        }
        return done ? done : OPJ_SIZE_T(-1);
    }
    // Moves the file by 'delta' from where the caller's file stands (past the
    // bytes of the buffer); the buffer is dropped.
    bool move(int64_t delta) {
        available = at = 0;
        // Nowhere outside the file: a damaged length is no reason to step
        // through gigabytes of nothing.
        if (delta < -state->position || delta > int64_t(state->fileSize) - state->position)
            return false;
        while (delta != 0) {
            const auto step = int32_t(std::clamp<int64_t>(delta, INT32_MIN + 1, INT32_MAX));
            if (input->seek(input->context, step) != 0) return false;
            state->position += step;
            delta -= step;
        }
        return true;
    }
    int64_t logical() const { return state->position - (available - at); }
    // Goes to byte 'to' of the file: within the buffer when it holds that
    // byte, else through the caller's seek.
    bool seek(int64_t to) {
        const int64_t bufferStart = state->position - available;
        if (to >= bufferStart && to <= state->position) {
            at = int32_t(to - bufferStart);
            return true;
        }
        return to >= 0 && move(to - state->position);
    }
    bool readExactly(uint8_t* to, size_t n) { return read(to, n) == n; }
};

OPJ_SIZE_T readFunction(void* buffer, OPJ_SIZE_T n, void* user) {
    return static_cast<Reader*>(user)->read(static_cast<uint8_t*>(buffer), n);
}
OPJ_OFF_T skipFunction(OPJ_OFF_T n, void* user) {
    auto* r = static_cast<Reader*>(user);
    if (n < 0) return -1;
    const OPJ_OFF_T inBuffer = std::min<OPJ_OFF_T>(n, r->available - r->at);
    r->at += int32_t(inBuffer);
    if (n > inBuffer && !r->move(n - inBuffer)) return -1;
    return n;
}
OPJ_BOOL seekFunction(OPJ_OFF_T to, void* user) {
    return static_cast<Reader*>(user)->seek(to) ? OPJ_TRUE : OPJ_FALSE;
}

void quiet(const char*, void*) {}

// The enumerated colour space a JP2 file's colour box names among its first
// bytes (where the header boxes lie), or 0: OpenJPEG tells it only once the
// picture is decoded.
constexpr uint32_t kEnumeratedSycc = 18;
uint32_t jp2ColourSpace(const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i + 11 <= n; ++i)
        if (std::memcmp(b + i, "colr", 4) == 0 && b[i + 4] == 1)
            return uint32_t(b[i + 7]) << 24 | uint32_t(b[i + 8]) << 16 | uint32_t(b[i + 9]) << 8 |
                   b[i + 10];
    return 0;
}

uint64_t bigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Where the codestream starts: at once in a codestream file; in a JP2 file
// after the header of its top-level 'jp2c' box (as OpenJPEG looks for it,
// among at most this many boxes). -1 when it is not found.
constexpr uint64_t kCodestreamBox = 0x6A703263;  // "jp2c"
constexpr uint64_t kLongBoxLength = 1;
constexpr int kBoxHeaderBytes = 8, kLongBoxHeaderBytes = 16;
constexpr int kMaxBoxes = 256;
int64_t codestreamStart(Reader& reader, bool jp2) {
    if (!jp2) return 0;
    int64_t at = 0;
    for (int box = 0; box < kMaxBoxes; ++box) {
        uint8_t head[kLongBoxHeaderBytes];
        if (!reader.seek(at) || !reader.readExactly(head, kBoxHeaderBytes)) return -1;
        uint64_t length = bigEndian(head, 4);
        int64_t headerBytes = kBoxHeaderBytes;
        if (length == kLongBoxLength) {
            if (!reader.readExactly(head + kBoxHeaderBytes, kLongBoxHeaderBytes - kBoxHeaderBytes))
                return -1;
            length = bigEndian(head + kBoxHeaderBytes, 8);
            headerBytes = kLongBoxHeaderBytes;
        }
        if (bigEndian(head + 4, 4) == kCodestreamBox) return at + headerBytes;
        // (A length of 0 is the last box's, up to the file's end.)
        if (length < uint64_t(headerBytes) || length > uint64_t(INT64_MAX - at)) return -1;
        at += int64_t(length);
    }
    return -1;
}

// What the codestream's size marker (right after its start marker) declares,
// checked before OpenJPEG reads the header and sets up its tiles: the
// picture's size and its tiles' count. The reader is left anywhere.
constexpr uint64_t kStartMarker = 0xFF4F, kSizeMarker = 0xFF51;
// Both markers, the length, and the fields up to the component count.
constexpr size_t kSizeMarkerBytes = 42;
LwfStatus checkDeclaredSize(Reader& reader, bool jp2) {
    const int64_t start = codestreamStart(reader, jp2);
    uint8_t m[kSizeMarkerBytes];
    if (start < 0 || !reader.seek(start) || !reader.readExactly(m, sizeof m) ||
        bigEndian(m, 2) != kStartMarker || bigEndian(m + 2, 2) != kSizeMarker)
        return kDamagedHeader;
    const uint64_t x1 = bigEndian(m + 8, 4), y1 = bigEndian(m + 12, 4);
    const uint64_t x0 = bigEndian(m + 16, 4), y0 = bigEndian(m + 20, 4);
    const uint64_t tileWidth = bigEndian(m + 24, 4), tileHeight = bigEndian(m + 28, 4);
    const uint64_t tileX0 = bigEndian(m + 32, 4), tileY0 = bigEndian(m + 36, 4);
    const uint64_t components = bigEndian(m + 40, 2);
    // (OpenJPEG refuses these too.)
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 >= x1 || tileY0 >= y1)
        return kDamagedHeader;
    if ((x1 - x0) * (y1 - y0) > uint64_t(kMaxPixels)) return kTooLarge;
    const uint64_t tiles =
        ((x1 - tileX0 + tileWidth - 1) / tileWidth) * ((y1 - tileY0 + tileHeight - 1) / tileHeight);
    return tiles > kMaxTileComponents || tiles * components > kMaxTileComponents ? kTooLarge : kOk;
}

struct CodecCloser {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecCloser>;
using Stream = std::unique_ptr<opj_stream_t, StreamCloser>;
using Image = std::unique_ptr<opj_image_t, ImageCloser>;

// A decompressor reading through 'reader', or none.
bool open(Reader& reader, bool jp2, int64_t fileSize, Codec& codec, Stream& stream) {
    codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return false;
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;
    stream.reset(opj_stream_default_create(OPJ_TRUE));
    if (!stream) return false;
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(fileSize));
    opj_stream_set_read_function(stream.get(), readFunction);
    opj_stream_set_skip_function(stream.get(), skipFunction);
    opj_stream_set_seek_function(stream.get(), seekFunction);
    return true;
}

bool validInput(const LwfInput* input) {
    return input && input->buffer && input->read && input->seek && input->buffered >= 0 &&
           input->buffered <= LWF_READ_BUFFER_SIZE && input->size >= 0;
}

int channelsOf(int16_t colorSpace) {
    return colorSpace == LWF_COLORSPACE_RGB || colorSpace == LWF_COLORSPACE_YCC ? 3 : 1;
}

// Whether the caller's output description is the one the header asks for.
bool fits(const LwfOutput* output, const LwfInput* input, const State& s) {
    const int16_t format = s.colorSpace == LWF_COLORSPACE_GREY     ? LWF_PIXELS_GREY8
                           : s.colorSpace == LWF_COLORSPACE_GREY16 ? LWF_PIXELS_GREY16
                                                                   : LWF_PIXELS_BGR24;
    const int bytes = format == LWF_PIXELS_GREY16 ? 2 : format == LWF_PIXELS_BGR24 ? 3 : 1;
    const int32_t maxValue = format == LWF_PIXELS_GREY8 ? 0xFF : 0xFFFF;
    return output && output->topRow && output->height == s.height && output->width == s.width &&
           output->pixelFormat == format && output->maxValue == maxValue &&
           output->value16 == s.components && output->value20 == s.precision && output->pitch < 0 &&
           -int64_t(output->pitch) >= int64_t(s.width) * bytes &&
           input->stage == LWF_STAGE_DECODE && input->height == s.height &&
           int64_t(input->size) == int64_t(s.width) * s.height * channelsOf(s.colorSpace);
}

// Whether the header was read and the caller's descriptions fit it; the state.
LwfStatus readyToDecode(const LwfOutput* output, const LwfInput* input, LwfMemory* memory,
                        State*& s) {
    s = stateOf(memory);
    if (!validInput(input)) return kBadArguments;
    if (!s || s->magic != kStateMagic) return kNoWorkArea;
    return fits(output, input, *s) ? kOk : kOutputMismatch;
}

// A sample scaled from its precision to 'bits'.
int scaled(const opj_image_comp_t& c, int64_t x, int64_t y, int bits) {
    const int64_t cx = std::min<int64_t>(x / c.dx, int64_t(c.w) - 1);
    const int64_t cy = std::min<int64_t>(y / c.dy, int64_t(c.h) - 1);
    int64_t v = c.data[size_t(cy) * c.w + size_t(cx)];
    if (c.sgnd) v += int64_t(1) << (c.prec - 1);
    const int prec = int(c.prec);
    if (prec > bits)
        v >>= prec - bits;
    else if (prec < bits)
        v = v * ((int64_t(1) << bits) - 1) / ((int64_t(1) << prec) - 1);
    return int(std::clamp<int64_t>(v, 0, (int64_t(1) << bits) - 1));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_3(LwfMemory* memory) {
    if (!memory) return kBadArguments;
    memory->size[kStateArea] = sizeof(State);
    return kOk;
}

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_4(LwfImage* image, LwfInput* input,
                                                                   LwfMemory* memory) {
    if (!image || !validInput(input)) return kBadArguments;
    State* s = stateOf(memory);
    if (!s) return kNoWorkArea;
    std::memset(s, 0, sizeof *s);
    const uint8_t* b = input->buffer;
    static const uint8_t kJp2[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    s->jp2 = input->buffered >= 12 && std::memcmp(b, kJp2, 12) == 0;
    const bool codestream =
        input->buffered >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
    if (!s->jp2 && !codestream) return kNotAnImage;
    s->position = input->buffered;
    s->fileSize = input->size;
    // Read before the header reader refills the buffer with later bytes.
    const bool sycc = s->jp2 && jp2ColourSpace(b, input->buffered) == kEnumeratedSycc;
    Reader reader{input, s, input->buffered, 0};
    if (const LwfStatus declared = checkDeclaredSize(reader, s->jp2))
        return reader.failed ? LwfStatus(kReadFailed) : declared;
    if (!reader.seek(0)) return kReadFailed;
    Codec codec;
    Stream stream;
    if (!open(reader, s->jp2, input->size, codec, stream)) return kNoMemory;
    opj_image_t* raw = nullptr;
    const bool read = opj_read_header(stream.get(), codec.get(), &raw);
    const Image header(raw);
    if (reader.failed) return kReadFailed;
    if (!read || !header || header->numcomps == 0) return kDamagedHeader;
    const int64_t w = int64_t(header->x1) - header->x0, h = int64_t(header->y1) - header->y0;
    if (w <= 0 || h <= 0) return kDamagedHeader;
    if (w > INT32_MAX || h > INT32_MAX || w * h > kMaxPixels) return kTooLarge;
    const opj_image_comp_t& first = header->comps[0];
    if (first.prec == 0 || first.prec > 31) return kDamagedHeader;
    s->width = int32_t(w);
    s->height = int32_t(h);
    s->components = int32_t(header->numcomps);
    s->precision = int32_t(first.prec);
    switch (header->numcomps) {
        case 1: s->colorSpace = first.prec > 8 ? LWF_COLORSPACE_GREY16 : LWF_COLORSPACE_GREY; break;
        case 3: s->colorSpace = sycc ? LWF_COLORSPACE_YCC : LWF_COLORSPACE_RGB; break;
        case 4: s->colorSpace = LWF_COLORSPACE_CMYK; break;
        default: s->colorSpace = 0; break;
    }
    s->magic = kStateMagic;
    image->height = s->height;
    image->width = s->width;
    image->value16 = s->components;
    image->value20 = s->precision;
    image->colorSpace = s->colorSpace;
    return kOk;
}

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_5(LwfOutput* output,
                                                                   LwfInput* input,
                                                                   LwfMemory* memory) {
    State* s = nullptr;
    if (const LwfStatus status = readyToDecode(output, input, memory, s)) return status;
    memory->size[kRowArea] = uint32_t(-int64_t(output->pitch));
    return kOk;
}

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_6(LwfOutput* output,
                                                                   LwfInput* input,
                                                                   LwfMemory* memory) {
    State* s = nullptr;
    if (const LwfStatus status = readyToDecode(output, input, memory, s)) return status;
    const auto rowBytes = size_t(-int64_t(output->pitch));
    if (memory->size[kRowArea] < rowBytes || !memory->area[kRowArea]) return kNoWorkArea;
    auto* row = static_cast<uint8_t*>(memory->area[kRowArea]);
    // From the file's start again (the header reader left it further on), and
    // its header checked again first: the file may have changed since.
    Reader reader{input, s, 0, 0};
    if (!reader.seek(0)) return kReadFailed;
    if (const LwfStatus declared = checkDeclaredSize(reader, s->jp2))
        return reader.failed ? LwfStatus(kReadFailed) : declared;
    if (!reader.seek(0)) return kReadFailed;
    Codec codec;
    Stream stream;
    if (!open(reader, s->jp2, s->fileSize, codec, stream)) return kNoMemory;
    opj_image_t* raw = nullptr;
    const bool read = opj_read_header(stream.get(), codec.get(), &raw);
    const Image image(raw);
    if (!read || !image || int32_t(image->numcomps) != s->components ||
        int64_t(image->x1) - image->x0 != s->width || int64_t(image->y1) - image->y0 != s->height)
        return reader.failed ? kReadFailed : kDamagedHeader;
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        return reader.failed ? kReadFailed : kDamagedData;
    const int used = std::min<int>(s->components, kMaxComponents);
    const int needed = channelsOf(s->colorSpace);
    if (used < needed) return kDamagedData;
    for (int c = 0; c < needed; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || comp.dx == 0 || comp.dy == 0 || comp.w == 0 || comp.h == 0 ||
            comp.prec == 0 || comp.prec > 31)
            return kDamagedData;
    }
    const bool ycc = s->colorSpace == LWF_COLORSPACE_YCC;
    for (int32_t y = 0; y < s->height; ++y) {
        for (int32_t x = 0; x < s->width; ++x) {
            switch (output->pixelFormat) {
                case LWF_PIXELS_GREY8: row[x] = uint8_t(scaled(image->comps[0], x, y, 8)); break;
                case LWF_PIXELS_GREY16: {
                    const int v = scaled(image->comps[0], x, y, 16);
                    row[2 * x] = uint8_t(v);
                    row[2 * x + 1] = uint8_t(v >> 8);
                    break;
                }
                default: {
                    int r = scaled(image->comps[0], x, y, 8), g = scaled(image->comps[1], x, y, 8),
                        b = scaled(image->comps[2], x, y, 8);
                    if (ycc) {  // full-range YCbCr
                        const int luma = r, cb = g - 128, cr = b - 128;
                        r = std::clamp(luma + ((91881 * cr) >> 16), 0, 255);
                        g = std::clamp(luma - ((22554 * cb + 46802 * cr) >> 16), 0, 255);
                        b = std::clamp(luma + ((116130 * cb) >> 16), 0, 255);
                    }
                    row[3 * x] = uint8_t(b);
                    row[3 * x + 1] = uint8_t(g);
                    row[3 * x + 2] = uint8_t(r);
                }
            }
        }
        std::memcpy(output->topRow + int64_t(y) * output->pitch, row, rowBytes);
    }
    return kOk;
}

__attribute__((visibility("default"))) const char* LWF215P_ordinal_8(LwfStatus status) {
    switch (status) {
        case kOk: return "LWF: no error";
        case kBadArguments: return "LWF: invalid arguments";
        case kNoWorkArea: return "LWF: work area missing";
        case kNotAnImage: return "LWF: not a wavelet image";
        case kDamagedHeader: return "LWF: damaged image header";
        case kDamagedData: return "LWF: damaged image data";
        case kReadFailed: return "LWF: the image file cannot be read";
        case kOutputMismatch: return "LWF: the output does not fit the image";
        case kNoMemory: return "LWF: out of memory";
        case kTooLarge: return "LWF: image too large";
        default: return "LWF: unknown error";
    }
}

}  // extern "C"
