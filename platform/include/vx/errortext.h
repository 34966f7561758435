// The text of an errno value, safe from any thread: std::strerror may hand
// every thread the same buffer.
#pragma once

#include <cstring>
#include <string>

namespace vx {

inline std::string errorText(int error) {
    char buffer[128];
    // The GNU strerror_r: the text, in the buffer or in static storage.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace vx
