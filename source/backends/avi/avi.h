// AVI files read by our own RIFF reader (order letter "V", source kind 3):
// uncompressed DIB frames are handed out as they lie in the file, compressed
// ones are decoded by libavcodec, chosen by the four-character code.
#pragma once

#include <memory>

#include "videosource.h"

namespace vx::source {

[[nodiscard]] HRESULT openAvi(CVxVideoSource& source, std::unique_ptr<Backend>& out);

}  // namespace vx::source
