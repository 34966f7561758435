// The RIFF AVI reader over arbitrary bytes: headers, indexes and chunk reads.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "backends/avi/riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto file = vx::source::avi::RiffFile::fromBytes(data, size);
        std::vector<uint8_t> bytes;
        for (const auto& stream : file->streams())
            for (size_t i = 0; i < stream.chunks.size() && i < 64; ++i)
                (void)file->read(stream.chunks[i], bytes);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
