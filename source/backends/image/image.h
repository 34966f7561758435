// Image files and numbered image sequences as a video: one file is one frame,
// "shot_%04d.bmp" is a video whose frame i is file number i, and a multi-image
// file offers sub-images chosen with SetSubFrame.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "videosource.h"

namespace vx::source {

// A file name's number pattern: its last "%" followed by decimal digits and
// one of "d", "i", "u". Names without one are plain file names.
struct NumberPattern {
    std::string prefix;  // the text before the "%"
    std::string suffix;  // the text after the conversion letter
    bool zeroPad = false;
    int width = 0;
    char letter = 'd';
    size_t percent = 0;  // position of the "%" in the name
    size_t length = 0;   // characters from the "%" through the letter
};

std::optional<NumberPattern> findNumberPattern(const std::string& name);
// The name of frame 'number' by printf rules; throws std::length_error for a
// width no file name can have.
std::string frameName(const NumberPattern& pattern, LONG number);

[[nodiscard]] HRESULT openImages(CVxVideoSource& source, std::unique_ptr<Backend>& out);

}  // namespace vx::source
