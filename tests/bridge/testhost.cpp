// A host process for the start-up tests: it starts its helper through the
// bridge and waits to be killed (or, with "thread", starts it from a thread
// that ends at once, and waits).
#include <unistd.h>

#include <cstring>
#include <thread>

#include "qrn/qrn32.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "thread") == 0)
        std::thread([] { QRN32_Init(2); }).join();
    else
        QRN32_Init(1);
    for (;;) pause();
}
