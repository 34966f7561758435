// The frame index of the FFmpeg back-end (and the AVI back-end) over arbitrary
// files: open, then read a few frames in an awkward order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "videosource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vx-media-fuzz-" + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* order : {"6", "8", "V", "Q"}) {
        vx::source::CVxVideoSource source;
        if (FAILED(source.Open(path, order, 0, 40000))) continue;
        const LONG count = source.GetFrameCount();
        BITMAPINFOHEADER* header;
        uint8_t* pixels;
        for (LONG n : {count - 1, LONG(0), count / 2, count + 3})
            if (SUCCEEDED(source.SeekTo(n))) (void)source.GetSample(&header, &pixels, nullptr);
    }
    return 0;
}
