/*
 * Appends UTF-16LE text lines, each ended by CR LF, to one log file: open starts a session with a
 * header giving the thread id and the local date and time, write adds a line optionally prefixed
 * with the thread id, and append converts the text and writes the bytes.
 */
#include "debuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "vx/comptr.h"

namespace vx::source {
namespace {

unsigned threadId() {
    return static_cast<unsigned>(::gettid());
}

}  // namespace

DebugLog::~DebugLog() {
    close();
}

void DebugLog::close() {
    m_fd.reset();
}

void DebugLog::open(const std::string& fileName) {
    // Opening the name already open does nothing, so no second header is written; an empty name
    // leaves the log closed and every write is then ignored.
    if (m_fd && fileName == m_name) return;
    close();
    m_name = fileName;
    if (fileName.empty()) return;
    // Appending keeps the lines of several sources (and processes) whole.
    m_fd.reset(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!m_fd) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char header[128];
    std::snprintf(header, sizeof header,
                  "\r\n\r\n***** CVxVideoSource[%X] - %02d.%02d.%d - %02d:%02d:%02d *****\r\n",
                  threadId(), local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);
    write(header, false);
}

void DebugLog::write(const std::string& text, bool prefix) {
    if (!m_fd || text.empty()) return;
    if (!prefix) {
        append(text + "\r\n");
        return;
    }
    char head[48];
    std::snprintf(head, sizeof head, "CVxVideoSource[%X]: ", threadId());
    append(head + text + "\r\n");
}

// Two bytes per character, little-endian, no byte-order mark.
void DebugLog::append(const std::string& utf8) {
    std::u16string wide = toUtf16(utf8);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        // Low byte first: 'A' (0x0041) becomes the bytes 0x41, 0x00.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    // A write may store fewer bytes than asked, so the rest is written again; a call interrupted
    // by a signal is retried.
    while (left > 0) {
        ssize_t n = ::write(m_fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses log lines, never frames
        p += n;
        left -= size_t(n);
    }
}

}  // namespace vx::source
