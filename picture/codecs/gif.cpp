// GIF through giflib: every image of the file is a sub-image, an 8-bit indexed
// bitmap of the image's own size with its local or the global colour map.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "../decode.h"

namespace vx::picture::codecs {
namespace {

// Giflib's input callback: it fills 'out' from the MemorySource stored as the handle's user data
// and returns what that read reports; a negative request reads nothing.
int readMemory(GifFileType* gif, GifByteType* out, int n) {
    return n < 0 ? 0 : int(static_cast<MemorySource*>(gif->UserData)->read(out, size_t(n)));
}

// Lets unique_ptr close the giflib handle on every way out of decode, including the exceptions
// thrown by fail; the error code of the close is dropped.
struct Closer {
    void operator()(GifFileType* g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};

// Needs six bytes: "GIF8", then '7' or '9', then 'a'.
bool sniff(const uint8_t* p, size_t n) {
    return n >= 6 && std::memcmp(p, "GIF8", 4) == 0 && (p[4] == '7' || p[4] == '9') && p[5] == 'a';
}

// A null text from GifErrorString is reported as "damaged file".
[[noreturn]] void fail(int error) {
    const char* text = GifErrorString(error);
    throw PLTextException(PL_ERRFORMAT,
                          std::string("GIF decoder: ") + (text ? text : "damaged file"));
}

int decode(const Bytes& file, int page, CVxBitmap& out) {
    MemorySource m{file.begin(), file.size()};
    int error = 0;
    // 'm' is declared before 'gif', so it is destroyed after the handle that reads from it.
    std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&m, readMemory, &error));
    if (!gif) fail(error);
    // The logical screen size is checked before DGifSlurp reads any image data; a zero dimension
    // skips this check.
    if (gif->SWidth > 0 && gif->SHeight > 0) checkImageSize(gif->SWidth, gif->SHeight);
    // A failed slurp is only fatal when no image was read at all; otherwise the images already
    // read are decoded.
    if (DGifSlurp(gif.get()) != GIF_OK && gif->ImageCount == 0) fail(gif->Error);
    const int count = gif->ImageCount;
    if (count <= 0) throw PLTextException(PL_ERRFORMAT, "GIF decoder: no image.");
    // Example: page 5 of a three-image file gives image 2, and a negative page gives image 0.
    page = std::clamp(page, 0, count - 1);  // a sub-image past the last is the last one
    const SavedImage& image = gif->SavedImages[page];
    const GifImageDesc& d = image.ImageDesc;
    checkImageSize(d.Width, d.Height);
    if (!image.RasterBits) fail(D_GIF_ERR_DATA_TOO_BIG);
    // The image's own colour map wins over the global one; with neither, the table stays all
    // black.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    out.Create(d.Width, d.Height, 8);
    for (int i = 0; i < 256; ++i) out.colors()[i] = RGBQUAD{0, 0, 0, 0};
    if (map)
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            out.colors()[i] =
                RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
    out.updateGrey();
    for (int y = 0; y < d.Height; ++y)
        std::memcpy(out.line(y), image.RasterBits + size_t(y) * size_t(d.Width), size_t(d.Width));
    out.syncColorTable();
    // The image count is returned, so the caller learns how many pages the file has.
    return count;
}

}  // namespace

const Codec kGif{"GIF", sniff, decode};

}  // namespace vx::picture::codecs
