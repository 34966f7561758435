// The C boundary of the bridge's exports: an exception (memory exhausted, a
// failure deep in a library) never crosses into the host, which is C and
// cannot take it. The failure is told on standard error with the export's
// name and the exception's text, and the export answers its failure value.
#pragma once

#include <cstdio>
#include <exception>

namespace qrn {

inline void reportFailure(const char* exportName, const char* text) noexcept {
    std::fprintf(stderr, "qrn32: %s failed: %s\n", exportName, text);
}

// Runs an export's body; `failure` is what the export answers when the body
// throws. `exportName` is the export's own __func__.
template <class Result, class Body>
Result guarded(const char* exportName, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        reportFailure(exportName, e.what());
    } catch (...) {
        reportFailure(exportName, "an unknown failure");
    }
    return failure;
}

// The same for an export that answers nothing.
template <class Body>
void guarded(const char* exportName, Body&& body) noexcept {
    guarded(exportName, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace qrn
