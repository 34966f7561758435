// The loader of wavelet image files (".lwf"): the outside codec library
// decodes them through its five entry points, and the loader hands out the
// picture as a packed DIB in global memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lwf215p/lwf215p.h"
#include "vx/oleauto.h"

namespace qrn::helper {

// The codec library, loaded by name with the normal library search at its
// first use and kept for the life of the process.
class WaveletLibrary {
public:
    static constexpr const char* kName = "liblwf215p.so";

    explicit WaveletLibrary(std::string name = kName) : m_name(std::move(name)) {}
    ~WaveletLibrary();
    WaveletLibrary(const WaveletLibrary&) = delete;
    WaveletLibrary& operator=(const WaveletLibrary&) = delete;

    // Whether the library can be loaded at all, without keeping it.
    static bool present(const std::string& name = kName);
    // Loads the library on the first call; whether all five entry points are there.
    bool bind();

    LwfStatus (*prepareHeader)(LwfMemory*) = nullptr;
    LwfStatus (*readHeader)(LwfImage*, LwfInput*, LwfMemory*) = nullptr;
    LwfStatus (*prepareDecoding)(LwfOutput*, LwfInput*, LwfMemory*) = nullptr;
    LwfStatus (*decode)(LwfOutput*, LwfInput*, LwfMemory*) = nullptr;
    const char* (*errorText)(LwfStatus) = nullptr;

private:
    std::string m_name;
    void* m_handle = nullptr;
    bool m_tried = false;
};

// The result of a failure the loader finds itself (a codec failure gives the
// codec's status, sign-extended).
constexpr int32_t kWaveletLoaderFailed = -1;

// Decodes the file into a packed DIB in movable global memory (the caller
// owns and frees it): 0 and the handle in *bitmap, or a failure result and a
// null handle. The codec texts may be null. On failure 'error' (when given,
// of 'errorSize' bytes) receives the loader's message, else the codec's text
// of its status.
int32_t loadWaveletImage(WaveletLibrary& library, const char* path, HGLOBAL* bitmap,
                         const char* codecText1, const char* codecText2, int codecNumber,
                         char* error, size_t errorSize);

}  // namespace qrn::helper
