// A host process for the start-up tests: it starts its helper through the
// bridge and waits to be killed (or, with "thread", starts it from a thread
// that ends at once, and waits; with "draw FILE", draws FILE's frames
// without a pause until it is killed; with "as UID", becomes that user,
// starts its helper and exits 0 when the helper answers; with "fileinfo",
// exits 0 when file information it stores in the file-dialog block comes back;
// with "starved", appends a large frame when memory has run short and exits
// 0 when the export answered its failure value instead of ending the process).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qrn/qrn32.h"
#include "vx/gdi.h"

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
    } else if (argc == 2 && std::strcmp(argv[1], "fileinfo") == 0) {
        QRN32_Init(5);
        qrn::FileInfoRecord info{};
        std::strcpy(info.path, "/videos/kept.avi");
        QRN32_SetFileInfo(&info);
        qrn::FileInfoRecord back{};
        QRN32_GetFileInfo(&back);
        return std::strcmp(back.path, info.path) == 0 ? 0 : 1;
    } else if (argc == 2 && std::strcmp(argv[1], "starved") == 0) {
        QRN32_Init(6);
        if (QRN32_vxaviWriteOpen("/dev/null", 8, 8, 1, 25) != 0) return 2;
        constexpr int kSide = 4096;  // a frame of 64 MiB
        const uint32_t bitmap = CreateBitmap(kSide, kSide, 1, 32, nullptr);
        if (!bitmap) return 3;
        // From here no block of the frame's size can be had.
        constexpr long kHeadroom = 16L << 20;
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlimit limit{rlim_t(pages * ::sysconf(_SC_PAGESIZE) + kHeadroom),
                           rlim_t(pages * ::sysconf(_SC_PAGESIZE) + kHeadroom)};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 4;
        return QRN32_vxaviWriteAppendFrame(bitmap, 0, 0) == -1 ? 0 : 1;
    } else {
        QRN32_Init(1);
    }
    for (;;) pause();
}
