#include "cameraheader.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "backends/image/image.h"

namespace vx::source {
namespace {

constexpr int kMaxLine = 200;

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trimRight(std::string s) {
    while (!s.empty() && isBlank(s.back())) s.pop_back();
    return s;
}

std::string trimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

std::string trim(const std::string& s) {
    return trimLeft(trimRight(s));
}

// One line of at most 200 bytes (a longer line continues as the next one);
// false at the end of the file.
bool readLine(std::FILE* file, std::string& line) {
    char buffer[kMaxLine + 1];
    if (!std::fgets(buffer, sizeof buffer, file)) return false;
    line.assign(buffer, std::strlen(buffer));
    return true;
}

bool isSeparator(char c) {
    return std::strchr(" #,-.;_", c) != nullptr && c != '\0';
}

}  // namespace

bool parseCameraHeader(std::FILE* file, CameraHeader& out) {
    std::string line;
    if (!readLine(file, line) || strcasecmp(trim(line).c_str(), "#Camera Information Header") != 0)
        return false;
    while (readLine(file, line)) {
        line = trim(line);
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::string key = trimRight(line.substr(0, colon));
        std::string value = trimLeft(line.substr(colon + 1));
        if (key.empty()) continue;
        if (strcasecmp(key.c_str(), "Record Rate(fps)") == 0)
            out.recordRate = std::atol(value.c_str());
        else if (strcasecmp(key.c_str(), "Total Frame") == 0)
            out.totalFrames = std::atol(value.c_str());
    }
    return true;
}

std::vector<std::string> cameraHeaderNames(const std::string& fileName) {
    // The extension is looked for in the last path component only: a dot in a
    // folder name is not the start of the file's extension.
    size_t slash = fileName.rfind('/');
    size_t dot = fileName.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? fileName.substr(0, dot)
                           : fileName;
    std::vector<std::string> names{base + ".cih"};
    // A "%d" sequence may have its header under the name without the number.
    auto pattern = findNumberPattern(base);
    if (pattern && pattern->letter == 'd') {
        std::string without = pattern->prefix + pattern->suffix;
        names.push_back(without + ".cih");
        std::string prefix = pattern->prefix;
        size_t end = prefix.size();
        while (end > 0 && isSeparator(prefix[end - 1])) --end;
        if (end < prefix.size()) names.push_back(prefix.substr(0, end) + pattern->suffix + ".cih");
    }
    return names;
}

}  // namespace vx::source
