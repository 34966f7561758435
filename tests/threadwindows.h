// The first window of a thread (of this or another process whose message
// port is open), as a host finds its helper's main window.
#pragma once

#include "vx/msgwin.h"

namespace test {

// 0 when the thread has no window (yet).
inline HWND firstWindowOf(DWORD thread) {
    HWND found = 0;
    EnumThreadWindows(
        thread,
        [](HWND h, LPARAM out) -> BOOL {
            *reinterpret_cast<HWND*>(out) = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace test
