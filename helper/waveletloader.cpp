#include "waveletloader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "vx/gdi.h"
#include "vx/inputfile.h"

namespace qrn::helper {

namespace {

constexpr size_t kMessageArea = 512;
// Work areas beyond this are not given to a codec: it asks for what no
// picture needs.
constexpr uint32_t kMaxWorkArea = 256u << 20;
// The largest picture the loader makes: sides that a packed size answer can
// carry ...
constexpr int32_t kMaxSide = 65535;
// ... and what decoding it may cost at most, counted as a wavelet decoder's
// working samples (one 32-bit coefficient for each sample of each channel,
// which the stand-in codec holds for the whole picture) and the rows it
// writes: 1 GiB, room for the colour picture of a 61-megapixel camera
// (9504 x 6336: 0.84 GiB). A file of a few kilobytes can declare 16000 x
// 16000 pixels, which would take gigabytes and seconds of decoding before
// the answer; such a file is refused before any of it is decoded.
constexpr uint64_t kMaxDecodingBytes = uint64_t(1) << 30;
constexpr uint64_t kWorkingSampleBytes = 4;
constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr size_t kGreyTableEntries = 256;
// The block of pictures without 16-bit samples has room for a colour table
// whether or not it has one.
constexpr size_t kHeaderAndTable = kHeaderBytes + kGreyTableEntries * sizeof(RGBQUAD);
constexpr int32_t kSeekWithoutContext = 0xFFF1;
constexpr int32_t kSeekFailed = 0xFFF2;
constexpr int kGreyMax8 = 0xFF, kGreyMax16 = 0xFFFF;

// What the read and seek callbacks work on.
struct FileContext {
    std::FILE* file;
    uint8_t* buffer;  // LWF_READ_BUFFER_SIZE bytes
};

int32_t readCallback(void* context, int32_t count) {
    auto* c = static_cast<FileContext*>(context);
    if (!c || count <= 0) return 0;
    const size_t n = std::min<size_t>(size_t(count), LWF_READ_BUFFER_SIZE);
    return int32_t(std::fread(c->buffer, 1, n, c->file));
}

int32_t seekCallback(void* context, int32_t offset) {
    auto* c = static_cast<FileContext*>(context);
    if (!c) return kSeekWithoutContext;
    return ::fseeko(c->file, offset, SEEK_CUR) == 0 ? 0 : kSeekFailed;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using WorkArea = std::unique_ptr<void, FreeDeleter>;

// What the colour space makes of the picture.
struct PixelLayout {
    int bitsPerPixel;
    int channels;
    int16_t format;
    int32_t maxValue;
};
bool layoutOf(int16_t colorSpace, PixelLayout& out) {
    switch (colorSpace) {
        case LWF_COLORSPACE_GREY: out = {8, 1, LWF_PIXELS_GREY8, kGreyMax8}; return true;
        case LWF_COLORSPACE_RGB:
        case LWF_COLORSPACE_YCC: out = {24, 3, LWF_PIXELS_BGR24, kGreyMax16}; return true;
        case LWF_COLORSPACE_GREY16: out = {16, 1, LWF_PIXELS_GREY16, kGreyMax16}; return true;
        default: return false;
    }
}

// One load: every resource it holds is let go when it ends, whichever way.
class Load {
public:
    Load(WaveletLibrary& library, const char* path) : m_codec(library), m_path(path) {}
    ~Load() {
        if (m_pixels) GlobalUnlock(m_result);
        if (m_result) GlobalFree(m_result);
    }

    int32_t run(const char* codecText1, const char* codecText2, int codecNumber);
    // The picture, now the caller's.
    HGLOBAL release() {
        if (m_pixels) GlobalUnlock(m_result);
        m_pixels = nullptr;
        return std::exchange(m_result, nullptr);
    }
    // The failure's text: the loader's message when it made one, else the codec's.
    const char* errorText(int32_t result) const {
        if (!m_message.empty()) return m_message.c_str();
        return m_codec.errorText ? m_codec.errorText(LwfStatus(result)) : "";
    }

private:
    void say(const char* format, int number = 0) {
        char text[kMessageArea];
        if (std::strstr(format, "%d"))
            std::snprintf(text, sizeof text, format, number, m_path);
        else
            std::snprintf(text, sizeof text, format, m_path);
        m_message = text;
    }
    int32_t outOfMemory() {
        say("Insufficient memory to load image file \"%s\".\n");
        return kWaveletLoaderFailed;
    }
    // Allocates the work areas the codec asked for among 'which'.
    bool allocate(std::initializer_list<int> which) {
        for (int i : which) {
            if (m_memory.size[i] == 0) continue;
            if (m_memory.size[i] > kMaxWorkArea) return false;
            m_areas[size_t(i)].reset(std::calloc(1, m_memory.size[i]));
            m_memory.area[i] = m_areas[size_t(i)].get();
            if (!m_memory.area[i]) return false;
        }
        return true;
    }

    WaveletLibrary& m_codec;
    const char* m_path;
    std::string m_message;
    LwfMemory m_memory{};
    WorkArea m_areas[LWF_WORK_AREAS];
    HGLOBAL m_result = nullptr;
    uint8_t* m_pixels = nullptr;  // the locked result
};

int32_t Load::run(const char* codecText1, const char* codecText2, int codecNumber) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[LWF_READ_BUFFER_SIZE]);
    if (!buffer) return outOfMemory();
    const vx::UniqueFile file = vx::openInputStream(m_path);
    off_t fileSize = -1;
    if (file && ::fseeko(file.get(), 0, SEEK_END) == 0) {
        fileSize = ::ftello(file.get());
        if (::fseeko(file.get(), 0, SEEK_SET) != 0) fileSize = -1;
    }
    if (!file || fileSize < 0 || fileSize > INT32_MAX) {
        say("Cannot open image file \"%s\".\n");
        return kWaveletLoaderFailed;
    }
    if (!m_codec.bind()) {
        say("The wavelet codec library cannot be loaded for image file \"%s\".\n");
        return kWaveletLoaderFailed;
    }

    if (LwfStatus s = m_codec.prepareHeader(&m_memory)) return s;
    if (!allocate({3})) return outOfMemory();

    FileContext context{file.get(), buffer.get()};
    char parameters[LWF_PARAMETER_AREA_SIZE] = {};
    LwfInput input{};
    input.buffer = buffer.get();
    input.buffered = int32_t(std::fread(buffer.get(), 1, LWF_READ_BUFFER_SIZE, file.get()));
    input.read = readCallback;
    input.seek = seekCallback;
    input.context = &context;
    input.size = int32_t(fileSize);
    input.codecNumber = int16_t(codecNumber);
    input.parameters = parameters;
    input.codecText = codecText1;
    LwfImage image{};
    if (LwfStatus s = m_codec.readHeader(&image, &input, &m_memory)) return s;
    // The parameter area is smaller than the record's text: the copy stops at its end.
    if (codecText2) {
        std::strncpy(parameters, codecText2, sizeof parameters - 1);
        parameters[sizeof parameters - 1] = '\0';
    }

    PixelLayout layout{};
    if (!layoutOf(image.colorSpace, layout)) {
        say("Cannot handle the colorspace (%d) of the image file \"%s\".\n", image.colorSpace);
        return kWaveletLoaderFailed;
    }
    const int32_t w = image.width, h = image.height;
    const uint64_t rowSize =
        (uint64_t(std::max(w, 0)) * uint64_t(layout.bitsPerPixel / 8) + 3) & ~3ull;
    const char* refused = nullptr;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        refused = "The image file \"%s\" gives an impossible size (%d x %d).\n";
    else if (uint64_t(w) * uint64_t(h) * uint64_t(layout.channels) * kWorkingSampleBytes +
                 rowSize * uint64_t(h) >
             kMaxDecodingBytes)
        refused = "The image file \"%s\" is too large to decode (%d x %d).\n";
    if (refused) {
        char text[kMessageArea];
        std::snprintf(text, sizeof text, refused, m_path, int(w), int(h));
        m_message = text;
        return kWaveletLoaderFailed;
    }
    // 16-bit samples take two bytes each: the rows are sized for them.
    const size_t bytes = layout.bitsPerPixel == 16
                             ? kHeaderBytes + 2 * size_t(h) * ((size_t(w) + 3) & ~size_t(3))
                             : kHeaderAndTable + size_t(h) * rowSize;
    m_result = GlobalAlloc(GHND, bytes);
    if (!m_result) return outOfMemory();
    m_pixels = static_cast<uint8_t*>(GlobalLock(m_result));
    size_t rowsAt = kHeaderBytes;
    if (layout.bitsPerPixel == 8) {
        auto* table = reinterpret_cast<RGBQUAD*>(m_pixels + kHeaderBytes);
        for (size_t i = 0; i < kGreyTableEntries; ++i) table[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
        rowsAt = kHeaderAndTable;
    }

    LwfOutput output{};
    output.height = h;
    output.width = w;
    output.topRow = m_pixels + rowsAt + size_t(h - 1) * rowSize;
    output.pitch = -int32_t(rowSize);
    output.pixelFormat = layout.format;
    output.value16 = image.value16;
    output.value20 = image.value20;
    output.maxValue = layout.maxValue;
    input.height = h;
    input.stage = LWF_STAGE_DECODE;
    input.size = int32_t(int64_t(h) * w * layout.channels);
    if (LwfStatus s = m_codec.prepareDecoding(&output, &input, &m_memory)) return s;
    if (!allocate({0, 1, 2, 4})) return outOfMemory();
    if (LwfStatus s = m_codec.decode(&output, &input, &m_memory)) return s;

    const BITMAPINFOHEADER header{
        uint32_t(kHeaderBytes), w, h, 1, WORD(layout.bitsPerPixel), BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(m_pixels, &header, sizeof header);
    return 0;
}

}  // namespace

WaveletLibrary::~WaveletLibrary() {
    if (m_handle) ::dlclose(m_handle);
}

bool WaveletLibrary::present(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

bool WaveletLibrary::bind() {
    if (!m_tried) {
        m_tried = true;
        m_handle = ::dlopen(m_name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle) {
            auto bindOne = [this](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    ::dlsym(m_handle, name));
            };
            bindOne(prepareHeader, "LWF215P_ordinal_3");
            bindOne(readHeader, "LWF215P_ordinal_4");
            bindOne(prepareDecoding, "LWF215P_ordinal_5");
            bindOne(decode, "LWF215P_ordinal_6");
            bindOne(errorText, "LWF215P_ordinal_8");
        }
    }
    return prepareHeader && readHeader && prepareDecoding && decode && errorText;
}

int32_t loadWaveletImage(WaveletLibrary& library, const char* path, HGLOBAL* bitmap,
                         const char* codecText1, const char* codecText2, int codecNumber,
                         char* error, size_t errorSize) {
    if (!bitmap) return kWaveletLoaderFailed;
    *bitmap = nullptr;
    Load load(library, path ? path : "");
    const int32_t result = load.run(codecText1, codecText2, codecNumber);
    if (result == 0) {
        *bitmap = load.release();
    } else if (error && errorSize > 0) {
        std::snprintf(error, errorSize, "%s", load.errorText(result));
    }
    return result;
}

}  // namespace qrn::helper
