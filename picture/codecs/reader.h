// Bounds-checked reading of a file in memory, for the codecs of our own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "../decode.h"

namespace vx::picture::codecs {

// Wraps the file bytes with a cursor that stays within 0..size. Every read first checks the bytes
// left and throws through fail when they run out.
class Reader {
public:
    Reader(const Bytes& file, const char* format)
        : m_p(file.begin()), m_n(file.size()), m_format(format) {}
    size_t size() const { return m_n; }
    size_t pos() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_n; }
    void seek(size_t pos) {
        if (pos > m_n) fail("offset past the end");
        m_pos = pos;
    }
    // n is capped at one past what is left, so the sum cannot overflow. With 10 bytes left,
    // skip(50) seeks one past the end and fails.
    void skip(size_t n) { seek(m_pos + std::min(n, m_n - m_pos + 1)); }
    uint8_t u8() {
        need(1);
        return m_p[m_pos++];
    }
    uint16_t le16() {
        need(2);
        uint16_t v = uint16_t(m_p[m_pos] | (m_p[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    uint16_t be16() {
        need(2);
        uint16_t v = uint16_t((m_p[m_pos] << 8) | m_p[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    uint32_t be32() {
        need(4);
        uint32_t v = (uint32_t(m_p[m_pos]) << 24) | (uint32_t(m_p[m_pos + 1]) << 16) |
                     (uint32_t(m_p[m_pos + 2]) << 8) | m_p[m_pos + 3];
        m_pos += 4;
        return v;
    }
    // A pointer to n bytes at the current position, which it passes.
    const uint8_t* bytes(size_t n) {
        need(n);
        // The pointer points into the file's own bytes, not into a copy.
        const uint8_t* p = m_p + m_pos;
        m_pos += n;
        return p;
    }
    size_t left() const { return m_n - m_pos; }
    // Prefixes the format name, giving for example "Photoshop decoder: file too short".
    [[noreturn]] void fail(const char* what) const {
        throw PLTextException(PL_ERRFORMAT, std::string(m_format) + " decoder: " + what);
    }

private:
    void need(size_t n) const {
        // Comparing n with the bytes left, rather than m_pos + n with the size, keeps a huge n
        // from wrapping round.
        if (n > m_n - m_pos) fail("file too short");
    }
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
    const char* m_format;
};

}  // namespace vx::picture::codecs
