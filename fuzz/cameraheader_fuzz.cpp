// The camera header reader and the header name rules over arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cameraheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f) {
        vx::source::CameraHeader header;
        (void)vx::source::parseCameraHeader(f, header);
        std::fclose(f);
    }
    std::string name(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
    (void)vx::source::cameraHeaderNames(name);
    return 0;
}
