// What the sanitized platform, bridge and helper tests, and the sanitized
// helper they start, settle with the sanitizers' runtime before they run.
#include <cstdlib>

// Leaks in libraries that are not ours, which LeakSanitizer would report at
// the end of the process: fontconfig's font patterns, which pango's font
// threads leave behind once GTK has shown a dialog.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// GTK's accessibility bridge stays off (the tests have no session bus for it
// to reach, and it keeps buffers the leak check would report): set before
// GTK starts, and handed down to the processes started from here.
[[maybe_unused]] const bool kAccessibilityBridgeOff = ::setenv("NO_AT_BRIDGE", "1", 0) == 0;

}  // namespace
