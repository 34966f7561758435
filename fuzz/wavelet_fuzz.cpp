// The stand-in wavelet codec over arbitrary file bytes, called as the
// helper's loader calls it: the header's work area, the header read from a
// buffer filled with the file's start and then through the read and seek
// callbacks, the decoding work areas, and the decoding into rows of exactly
// the size the header gave (bottom-up, as the loader lays them out). Every
// status has its text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "lwf215p/lwf215p.h"

namespace {

// The loader's limits: the largest work area it gives, the side a packed
// size can carry.
constexpr uint32_t kMaxWorkArea = 256u << 20;
constexpr int32_t kMaxSide = 65535;
// Pictures decoded here: larger ones only take longer, they reach no other code.
constexpr int64_t kMaxDecodedPixels = int64_t(1) << 20;
constexpr int32_t kSeekFailed = 0xFFF2;
constexpr int16_t kCodecNumber = 7;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct File {
    const uint8_t* data;
    size_t size;
    int64_t position;
    uint8_t* buffer;  // LWF_READ_BUFFER_SIZE bytes
};

int32_t readFile(void* context, int32_t count) {
    auto* f = static_cast<File*>(context);
    if (count <= 0 || f->position >= int64_t(f->size)) return 0;
    const size_t n = std::min<size_t>(
        {size_t(count), size_t(LWF_READ_BUFFER_SIZE), f->size - size_t(f->position)});
    std::memcpy(f->buffer, f->data + f->position, n);
    f->position += int64_t(n);
    return int32_t(n);
}

// As a file stream moves: anywhere from the start on, past the end too.
int32_t seekFile(void* context, int32_t offset) {
    auto* f = static_cast<File*>(context);
    if (f->position + offset < 0) return kSeekFailed;
    f->position += offset;
    return 0;
}

struct Areas {
    LwfMemory memory{};
    std::unique_ptr<uint8_t[]> owned[LWF_WORK_AREAS];
    // The areas asked for among 'which', zero-filled; false for one too large.
    bool allocate(std::initializer_list<int> which) {
        for (int i : which) {
            if (memory.size[i] == 0) continue;
            if (memory.size[i] > kMaxWorkArea) return false;
            owned[i].reset(new uint8_t[memory.size[i]]());
            memory.area[i] = owned[i].get();
        }
        return true;
    }
};

bool texted(LwfStatus status) {
    const char* text = LWF215P_ordinal_8(status);
    return text && *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(INT32_MAX)) return 0;
    std::vector<uint8_t> buffer(LWF_READ_BUFFER_SIZE);
    const size_t first = std::min<size_t>(size, LWF_READ_BUFFER_SIZE);
    std::memcpy(buffer.data(), data, first);
    File file{data, size, int64_t(first), buffer.data()};
    Areas areas;
    LwfStatus status = LWF215P_ordinal_3(&areas.memory);
    check(texted(status));
    if (status != 0 || !areas.allocate({3})) return 0;

    char parameters[LWF_PARAMETER_AREA_SIZE] = {};
    LwfInput input{};
    input.buffer = buffer.data();
    input.buffered = int32_t(first);
    input.read = readFile;
    input.seek = seekFile;
    input.context = &file;
    input.size = int32_t(size);
    input.codecNumber = kCodecNumber;
    input.parameters = parameters;
    input.codecText = "";
    LwfImage image{};
    status = LWF215P_ordinal_4(&image, &input, &areas.memory);
    check(texted(status));
    if (status != 0) return 0;

    int bytesPerPixel = 0, channels = 0;
    int16_t format = 0;
    int32_t maxValue = 0;
    switch (image.colorSpace) {
        case LWF_COLORSPACE_GREY:
            bytesPerPixel = channels = 1, format = LWF_PIXELS_GREY8, maxValue = 0xFF;
            break;
        case LWF_COLORSPACE_RGB:
        case LWF_COLORSPACE_YCC:
            bytesPerPixel = channels = 3, format = LWF_PIXELS_BGR24, maxValue = 0xFFFF;
            break;
        case LWF_COLORSPACE_GREY16:
            bytesPerPixel = 2, channels = 1, format = LWF_PIXELS_GREY16, maxValue = 0xFFFF;
            break;
        default: return 0;
    }
    const int32_t w = image.width, h = image.height;
    check(w > 0 && h > 0);
    if (w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxDecodedPixels) return 0;
    const size_t rowSize = (size_t(w) * size_t(bytesPerPixel) + 3) & ~size_t(3);
    // The rows alone, so that a row written past them is caught.
    std::vector<uint8_t> rows(rowSize * size_t(h));
    LwfOutput output{};
    output.height = h;
    output.width = w;
    output.topRow = rows.data() + size_t(h - 1) * rowSize;
    output.pitch = -int32_t(rowSize);
    output.pixelFormat = format;
    output.value16 = image.value16;
    output.value20 = image.value20;
    output.maxValue = maxValue;
    input.height = h;
    input.stage = LWF_STAGE_DECODE;
    input.size = int32_t(int64_t(h) * w * channels);
    status = LWF215P_ordinal_5(&output, &input, &areas.memory);
    check(texted(status));
    if (status != 0 || !areas.allocate({0, 1, 2, 4})) return 0;
    status = LWF215P_ordinal_6(&output, &input, &areas.memory);
    check(texted(status));
    return 0;
}
