// Global memory blocks: a header with the size and the lock count before the
// bytes. The handle is the header's address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vx/oleauto.h"

namespace {

struct Block {
    size_t size;
    UINT locks;
    alignas(std::max_align_t) unsigned char bytes[1];
};
// The header spans everything up to the bytes, padded to the strictest alignment; blocks are sized
// kHeader plus the requested count, so the one-byte array adds nothing.
constexpr size_t kHeader = offsetof(Block, bytes);

Block* blockOf(HGLOBAL memory) {
    return static_cast<Block*>(memory);
}

}  // namespace

VXOLE_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    // Keeps kHeader + bytes from wrapping: asking for SIZE_MAX gives null, not a tiny block.
    if (bytes > SIZE_MAX - kHeader) return nullptr;
    void* raw =
        (flags & GMEM_ZEROINIT) ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
    if (!raw) return nullptr;
    auto* block = static_cast<Block*>(raw);
    block->size = bytes;
    block->locks = 0;
    return block;
}

VXOLE_API void* GlobalLock(HGLOBAL memory) {
    if (!memory) return nullptr;
    Block* block = blockOf(memory);
    ++block->locks;
    return block->bytes;
}

VXOLE_API BOOL GlobalUnlock(HGLOBAL memory) {
    if (!memory) return FALSE;
    Block* block = blockOf(memory);
    // Unlocking an unlocked block keeps the count at zero; TRUE means locks remain.
    if (block->locks > 0) --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

VXOLE_API size_t GlobalSize(HGLOBAL memory) {
    return memory ? blockOf(memory)->size : 0;
}

VXOLE_API HGLOBAL GlobalFree(HGLOBAL memory) {
    // The handle is the pointer malloc or calloc gave, so it is freed whole, whatever its lock
    // count.
    std::free(memory);
    return nullptr;
}
