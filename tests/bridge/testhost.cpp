// A host process for the start-up tests: it starts its helper through the
// bridge and waits to be killed (or, with "thread", starts it from a thread
// that ends at once, and waits; with "draw FILE", draws FILE's frames
// without a pause until it is killed; with "as UID", becomes that user,
// starts its helper and exits 0 when the helper answers).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "qrn/qrn32.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "thread") == 0) {
        std::thread([] { QRN32_Init(2); }).join();
    } else if (argc == 3 && std::strcmp(argv[1], "draw") == 0) {
        QRN32_Init(3);
        if (QRN32_vxaviOpenAs(0, argv[2], 0, 0, "", "", 0) != 0) return 1;
        // No device context: slot 0's frame into the screen, one request after another.
        for (int32_t n = 0;; n = (n + 1) % 50) QRN32_vxaviDraw(0, 0, n, 0, 0, 80, 60, 0);
    } else if (argc == 3 && std::strcmp(argv[1], "as") == 0) {
        const auto uid = static_cast<uid_t>(std::atol(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0) return 2;
        QRN32_Init(4);
        return QRN32_vxaviSize(100) == -1 ? 0 : 1;  // -1: the helper answered
    } else {
        QRN32_Init(1);
    }
    for (;;) pause();
}
