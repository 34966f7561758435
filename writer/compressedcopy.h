// A recompressed copy of the video stream a source has open, with the
// options of the save options dialog (the role of the AVI file library's save).
#pragma once

#include <functional>
#include <string>

#include "videosource.h"

namespace vx::writer {

// Writes every frame of the source, recompressed, into a new AVI file;
// 'progress' gets the percentage before each frame and answers true to stop.
// A copy that fails or is stopped leaves no file behind.
HRESULT saveCompressedCopy(source::CVxVideoSource& source, const source::CompressOptions& options,
                           const std::string& fileName, const std::function<bool(int)>& progress);

}  // namespace vx::writer
