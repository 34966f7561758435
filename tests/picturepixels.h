// The pixels of an OLE picture over a bitmap, for comparing pictures in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "vx/comptr.h"
#include "vx/olepicture.h"

namespace test {

// Top row first, blue-green-red with the spare byte cleared; empty when the
// object is no picture of a 24- or 32-bit bitmap.
inline std::vector<uint8_t> picturePixels(IUnknown* object, LONG* width = nullptr) {
    vx::ComPtr<IPicture> picture;
    if (!object ||
        FAILED(object->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.put()))))
        return {};
    OLE_HANDLE handle = 0;
    picture->get_Handle(&handle);
    BITMAP b{};
    if (!GetObject(HBITMAP(handle), sizeof b, &b)) return {};
    std::vector<uint8_t> pixels(size_t(b.bmWidth) * size_t(b.bmHeight) * 4);
    if (CopyBitmapPixels(HBITMAP(handle), pixels.data(), b.bmWidth * 4, kPixelBgra) != b.bmHeight)
        return {};
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    if (width) *width = b.bmWidth;
    return pixels;
}

}  // namespace test
