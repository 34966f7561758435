// The frame index of the FFmpeg back-end (and the AVI back-end, and the MPEG
// back-end that builds a header index) over arbitrary files: open, then read
// a few frames in an awkward order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "videosource.h"

namespace {

// The file the input becomes, and the MPEG back-end's index files in a
// folder of this run (emptied before every input, so that an input reads no
// index an earlier one left; never the user's cache), both removed at the
// run's end.
struct Scratch {
    std::string media = "/tmp/vx-media-fuzz-" + std::to_string(::getpid());
    std::string indexes;
    Scratch() {
        char name[] = "/tmp/vx-media-fuzz-index-XXXXXX";
        if (::mkdtemp(name)) indexes = name;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove(media, ignored);
        if (!indexes.empty()) std::filesystem::remove_all(indexes, ignored);
    }
};

void emptyFolder(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    const std::string& path = scratch.media;
    const std::string& indexes = scratch.indexes;
    if (indexes.empty()) return 0;
    emptyFolder(indexes);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* order : {"6", "8", "V", "Q", "M"}) {
        vx::source::CVxVideoSource source;
        source.SetMpegIndex(true, false, indexes);
        if (FAILED(source.Open(path, order, 0, 40000))) continue;
        const LONG count = source.GetFrameCount();
        BITMAPINFOHEADER* header;
        uint8_t* pixels;
        for (LONG n : {count - 1, LONG(0), count / 2, count + 3})
            if (SUCCEEDED(source.SeekTo(n))) (void)source.GetSample(&header, &pixels, nullptr);
    }
    return 0;
}
