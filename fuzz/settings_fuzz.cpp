// The settings file as outside input: whatever a values file holds, reading
// gives a value or the default, and the next write leaves a readable file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "registrykey.h"

namespace {
std::string gRoot;
std::string gValues;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/vxfuzz.XXXXXX";
    gRoot = mkdtemp(tmpl);
    setenv("VX_REGISTRY_ROOT", gRoot.c_str(), 1);
    vx::control::CVxRegistryKey key;
    key.Open(2);
    key.WriteNumber("Seed", 1);
    for (auto& e : std::filesystem::recursive_directory_iterator(gRoot))
        if (e.path().filename() == ".values") gValues = e.path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(gValues.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    vx::control::CVxRegistryKey key;
    if (key.Open(2) != ERROR_SUCCESS) __builtin_trap();
    for (const char* name : {"ShiftPixels", "OpenOrder", "DebugLog", "Blob", "", "Seed"}) {
        (void)key.ReadNumber(name, 6);
        (void)key.ReadText(name, "B6VQ");
    }
    if (key.WriteNumber("ShiftPixels", 4) == ERROR_SUCCESS && key.ReadNumber("ShiftPixels", 6) != 4)
        __builtin_trap();  // a write over any file must read back
    return 0;
}
