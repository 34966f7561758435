// The message port's wire reader over arbitrary bytes, handed to it in pieces
// of changing sizes and with short reads, as a socket hands them over. Every
// message it completes is as large as its header says and has a header it
// accepts; memory never runs ahead of what its header claims.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vx::wire::Reader;
    // Room asked for, and bytes that come into it, cycled through.
    static constexpr size_t kRooms[] = {1, 3, 56, 7, 4096, 2, 100, 65536};
    static constexpr size_t kReads[] = {SIZE_MAX, 1, 5, SIZE_MAX, 33};
    Reader reader;
    size_t at = 0;
    for (size_t turn = 0; at < size; ++turn) {
        const auto room = reader.room(kRooms[(turn + size) % std::size(kRooms)]);
        if (room.empty()) __builtin_trap();  // only a broken reader has none, and it stops below
        const size_t n = std::min({room.size(), size - at, kReads[turn % std::size(kReads)]});
        std::memcpy(room.data(), data + at, n);
        at += n;
        const Reader::Status status = reader.commit(n);
        if (status == Reader::Status::kBroken) {
            if (reader.fault().empty() || !reader.room(1).empty()) __builtin_trap();
            return 0;
        }
        if (status == Reader::Status::kWhole) {
            const vx::wire::Message m = reader.take();
            if (m.payload.size() != m.header.payload || m.payload.capacity() > m.header.payload ||
                !vx::wire::headerFault(m.header).empty())
                __builtin_trap();
        }
    }
    return 0;
}
