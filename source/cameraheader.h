// The camera information header (".cih") that high-speed cameras write beside
// a recording: a text file whose first line is "#Camera Information Header"
// and whose "key : value" lines give the true recording rate and frame count.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vx::source {

struct CameraHeader {
    long recordRate = 0;   // "Record Rate(fps)"; 0 when absent
    long totalFrames = 0;  // "Total Frame"; 0 when absent
};

// Reads a header from an open file; false when the first line is not the
// header's. Lines are read at most 200 bytes at a time; other keys are ignored.
bool parseCameraHeader(std::FILE* file, CameraHeader& out);

// The names under which a recording's header is looked for, in order.
std::vector<std::string> cameraHeaderNames(const std::string& fileName);

}  // namespace vx::source
