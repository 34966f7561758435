// A wavelet codec library that misbehaves on purpose, for the loader's tests:
// FAKE_LWF_MODE chooses how. It reads nothing; its pictures are 4 x 2 grey.
#include <cstdlib>
#include <cstring>

#include "lwf215p/lwf215p.h"

namespace {

bool mode(const char* name) {
    const char* m = std::getenv("FAKE_LWF_MODE");
    return m && std::strcmp(m, name) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_3(LwfMemory* memory) {
    memory->size[3] = mode("hugeWorkArea") ? 0xFFFFFFF0u : 16;
    return 0;
}

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_4(LwfImage* image, LwfInput*,
                                                                   LwfMemory*) {
    image->width = mode("hugeImage") ? 100000 : mode("negativeSize") ? -5 : 4;
    image->height = mode("hugeImage") ? 100000 : 2;
    image->colorSpace = LWF_COLORSPACE_GREY;
    return 0;
}

__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_5(LwfOutput*, LwfInput*,
                                                                   LwfMemory* memory) {
    if (mode("hugeDecodeArea")) memory->size[4] = 0xFFFFFFF0u;
    return 0;
}

// A status with the sign bit set: the loader passes it on sign-extended.
__attribute__((visibility("default"))) LwfStatus LWF215P_ordinal_6(LwfOutput*, LwfInput*,
                                                                   LwfMemory*) {
    return mode("failDecoding") ? LwfStatus(-2) : LwfStatus(0);
}

__attribute__((visibility("default"))) const char* LWF215P_ordinal_8(LwfStatus status) {
    return status == -2 ? "fake: decoding refused" : "fake: other";
}

}  // extern "C"
