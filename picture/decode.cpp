#include "decode.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "vx/inputfile.h"

namespace vx::picture {
namespace {

// One line per codec; the first whose sniff accepts the bytes decodes them.
const Codec* const kCodecs[] = {
    &codecs::kJpeg, &codecs::kPng, &codecs::kTiff,     &codecs::kBmp,       &codecs::kGif,
    &codecs::kPsd,  &codecs::kIff, &codecs::kJpeg2000, &codecs::kDicom,     &codecs::kPgx,
    &codecs::kPnm,  &codecs::kPcx, &codecs::kSgi,      &codecs::kSunRaster, &codecs::kTga,
};

}  // namespace

void checkImageSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        width * height > kMaxDecodedPixels)
        throw PLTextException(PL_ERRFORMAT, "Image size out of range.");
}

const Codec* findCodec(const uint8_t* head, size_t size) {
    for (const Codec* c : kCodecs)
        if (c->sniff(head, size)) return c;
    return nullptr;
}

int decodeBytes(const Bytes& bytes, CVxBitmap& out, int page) {
    const Codec* codec = findCodec(bytes.begin(), bytes.size());
    if (!codec) throw PLTextException(PL_ERRFORMAT, "Unknown file format.");
    try {
        return codec->decode(bytes, page, out);
    } catch (const std::bad_alloc&) {
        throw PLTextException(PL_ERRNO_MEMORY, "Out of memory creating bitmap.");
    }
}

int decodeFile(const std::string& path, CVxBitmap& out, int page) {
    UniqueFile f = openInputStream(path);
    if (!f && errno == EINVAL) throw PLTextException(PL_ERRACCESS, "Not a regular file: " + path);
    if (!f) throw PLTextException(PL_ERRACCESS, "File not found: " + path);
    Bytes bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
        // Every codec knows its files by their first bytes: a file that is no
        // picture (a video of a gigabyte, say) is refused before it is read.
        if (bytes.data.empty() && !findCodec(buffer, n))
            throw PLTextException(PL_ERRFORMAT, "Unknown file format.");
        if (bytes.data.size() + n > kMaxFileBytes)
            throw PLTextException(PL_ERRFORMAT, "File too large: " + path);
        bytes.data.insert(bytes.data.end(), buffer, buffer + n);
    }
    if (std::ferror(f.get())) throw PLTextException(PL_ERRACCESS, "Cannot read file: " + path);
    return decodeBytes(bytes, out, page);
}

}  // namespace vx::picture
