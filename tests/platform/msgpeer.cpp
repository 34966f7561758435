// The other process of the cross-process message tests.
//   msgpeer serve           opens its port, makes one window and pumps until WM_CLOSE
//   msgpeer serve-within FILES MIB
//                           the same with at most FILES descriptors and MIB more
//                           address space than it has when its window is made
//                           (0: no limit)
//   msgpeer send-as UID HWND  becomes user UID, sends to HWND; exit 0 when refused
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "vx/msgwin.h"

namespace {

int gPosted = 0;

LRESULT peerProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_USER + 1: return static_cast<LRESULT>(wParam * 3) + lParam;
        case WM_COPYDATA: {
            auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            uint32_t sum = 0;
            for (DWORD i = 0; i < copy->cbData; ++i)
                sum += static_cast<const uint8_t*>(copy->lpData)[i];
            return static_cast<LRESULT>(copy->dwData) * 1000000 + LRESULT(copy->cbData) * 1000 +
                   sum % 1000;
        }
        case WM_USER + 2:  // calls back into the sender while its send waits
            return SendMessage(static_cast<HWND>(wParam), WM_USER + 3, 7, 0) + 1;
        case WM_USER + 4: return static_cast<LRESULT>(GetSendingProcessId());
        case WM_USER + 5: _exit(3);  // dies in the middle of a request
        case WM_USER + 6: return RegisterWindowMessage("Vexa_Test_Message");
        case WM_USER + 7: ++gPosted; return 0;
        case WM_USER + 8: return gPosted;
        case WM_USER + 9:  // a peer slow to answer
            usleep(useconds_t(wParam) * 1000);
            return 9;
        case WM_CLOSE: PostQuitMessage(0); return 0;
        default: return 0;
    }
}

// The address space the process has now, in bytes.
uint64_t addressSpace() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

bool limit(int resource, uint64_t value) {
    const rlimit r{value, value};
    return ::setrlimit(resource, &r) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool within = argc == 4 && std::strcmp(argv[1], "serve-within") == 0;
    if ((argc == 2 && std::strcmp(argv[1], "serve") == 0) || within) {
        if (!OpenMessagePort()) return 2;
        if (within) {
            const uint64_t files = std::strtoull(argv[2], nullptr, 10);
            const uint64_t headroom = std::strtoull(argv[3], nullptr, 10) << 20;
            if (files && !limit(RLIMIT_NOFILE, files)) return 2;
            if (headroom && !limit(RLIMIT_AS, addressSpace() + headroom)) return 2;
        }
        // Made once the limits hold: a test that finds the window knows they do.
        if (!CreateMessageWindow(peerProc, nullptr)) return 2;
        MSG msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "send-as") == 0) {
        const auto uid = static_cast<uid_t>(std::atol(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0) return 2;
        const auto target = static_cast<HWND>(std::strtoul(argv[3], nullptr, 0));
        return SendMessage(target, WM_USER + 1, 1, 0) == 0 && !IsWindow(target) ? 0 : 1;
    }
    return 2;
}
