// The video sources' debug log: UTF-16 lines appended to one file that all
// sources of a process share, each through a handle of its own.
#pragma once

#include <string>

#include "vx/unique.h"

namespace vx::source {

class DebugLog {
public:
    DebugLog() = default;
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Opens (or keeps) the log under this name and writes the header; an
    // empty name turns logging off. A file that cannot be opened leaves it off.
    void open(const std::string& fileName);
    void close();
    bool isOpen() const { return static_cast<bool>(m_fd); }
    // One line, "CVxVideoSource[thread]: text" with the prefix; empty texts are skipped.
    void write(const std::string& text, bool prefix = true);

private:
    void append(const std::string& utf8);

    UniqueFd m_fd;
    std::string m_name;
};

}  // namespace vx::source
