#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "image.h"

namespace vx::source {
namespace {

// No file name component is longer than this; a wider number names nothing.
constexpr int kMaxNumberWidth = 255;

}  // namespace

std::optional<NumberPattern> findNumberPattern(const std::string& name) {
    size_t percent = name.rfind('%');
    if (percent == std::string::npos) return std::nullopt;
    size_t i = percent + 1;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i >= name.size() || (name[i] != 'd' && name[i] != 'i' && name[i] != 'u'))
        return std::nullopt;
    NumberPattern p;
    p.prefix = name.substr(0, percent);
    p.suffix = name.substr(i + 1);
    p.letter = name[i];
    p.percent = percent;
    p.length = i + 1 - percent;
    // printf: leading zeros are the zero-padding flag, the digits after them the width.
    size_t digits = percent + 1;
    while (digits < i && name[digits] == '0') {
        p.zeroPad = true;
        ++digits;
    }
    for (; digits < i; ++digits) {
        p.width = p.width * 10 + (name[digits] - '0');
        if (p.width > kMaxNumberWidth) {
            p.width = kMaxNumberWidth + 1;  // names nothing; frameName refuses it
            break;
        }
    }
    return p;
}

std::string frameName(const NumberPattern& pattern, LONG number) {
    if (pattern.width > kMaxNumberWidth) throw std::length_error("number width out of range");
    // Frame numbers are clamped to 0 or more first, so "d", "i" and "u" print alike.
    std::string digits = std::to_string(std::max<LONG>(number, 0));
    std::string padded = digits;
    if (int(digits.size()) < pattern.width)
        padded.insert(0, size_t(pattern.width) - digits.size(), pattern.zeroPad ? '0' : ' ');
    return pattern.prefix + padded + pattern.suffix;
}

}  // namespace vx::source
