// The MPEG index file reader over arbitrary bytes: the header's validity test
// and the frame table's framing and check sum (through a file, as an open
// reads them), and the frame table's own checks, with the file facts the
// table claims so that its packets and frames are examined too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "backends/ffmpeg/splitter.h"
#include "backends/mpeg/mlmix.h"

namespace {

uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vx::source::MediaSplitter;
    // One file for the whole run, removed at its end.
    static const struct Scratch {
        std::string name = "/tmp/mpegindex_fuzz." + std::to_string(::getpid()) + ".mlmix";
        ~Scratch() { std::remove(name.c_str()); }
    } scratch;
    const std::string& file = scratch.name;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        std::string media, error;
        (void)vx::source::mlmix::isValidIndex(file, &media);
        (void)vx::source::mlmix::readTable(file, &error);
    }
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    MediaSplitter::TableFacts facts;
    if (size >= 28) {
        facts.mediaSize = le(data, 8);
        facts.fingerprint = uint32_t(le(data + 8, 4));
        facts.streamIndex = uint32_t(le(data + 12, 4));
        facts.codecId = uint32_t(le(data + 16, 4));
        facts.width = uint32_t(le(data + 20, 4));
        facts.height = uint32_t(le(data + 24, 4));
    }
    if (const auto t = MediaSplitter::parseTable(table, facts)) {
        // What a parsed table promises.
        if (t->framePacket.empty() || t->framePacket.size() != t->framePts.size()) __builtin_trap();
        for (size_t n = 0; n < t->framePacket.size(); ++n) {
            if (t->framePacket[n] >= t->packets.size()) __builtin_trap();
            if (n > 0 && t->framePts[n] <= t->framePts[n - 1]) __builtin_trap();
        }
    }
    return 0;
}
