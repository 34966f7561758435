// AVI files read by our own RIFF reader (order letter "V", source kind 3):
// uncompressed DIB frames are handed out as they lie in the file, compressed
// ones are decoded by libavcodec, chosen by the four-character code.
#pragma once

#include <memory>

#include "videosource.h"

namespace vx::source {

[[nodiscard]] HRESULT openAvi(CVxVideoSource& source, std::unique_ptr<Backend>& out);

// Results of the AVI file library this back-end stands in for.
constexpr HRESULT AVIERR_UNSUPPORTED = hresult(0x80044065);
constexpr HRESULT AVIERR_BADFORMAT = hresult(0x80044066);
constexpr HRESULT AVIERR_FILEOPEN = hresult(0x8004406D);
constexpr HRESULT AVIERR_NODATA = hresult(0x8004406F);
constexpr HRESULT VFW_E_NO_DECOMPRESSOR = hresult(0x80040255);

}  // namespace vx::source
