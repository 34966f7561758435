// Image files as outside input: any bytes decode or fail with the kit's
// exception; never a crash, an overrun, a leak or a hang.
#include <cstdint>

#include "decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::picture::Bytes bytes{std::vector<uint8_t>(data, data + size)};
    vx::picture::CVxBitmap out;
    for (int page : {0, 1}) {
        try {
            vx::picture::decodeBytes(bytes, out, page);
        } catch (const vx::picture::PLTextException&) {
        }
    }
    return 0;
}
