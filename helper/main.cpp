// qrnhlp32: the hidden helper process that a host's bridge starts. It loads
// the control module from its own folder, makes its main window, and serves
// the bridge's requests until the host's thread ends.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mainwindow.h"
#include "vx/named.h"
#include "waveletloader.h"

namespace {

// The folder this program lies in.
std::string ownFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, size_t(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The loaded control module; closed when the helper ends.
class Module {
public:
    explicit Module(const std::string& path)
        : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (m_handle) ::dlclose(m_handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    void* symbol(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

private:
    void* m_handle;
};

// The file-dialog block the bridge handed down, if it did.
std::unique_ptr<vx::SharedMemory> sharedBlock() {
    const char* text = std::getenv(qrn::kSharedBlockVariable);
    if (!text || !*text) return nullptr;
    char* end = nullptr;
    const long descriptor = std::strtol(text, &end, 10);
    if (*end != 0 || descriptor < 0 || descriptor > INT_MAX) return nullptr;
    auto block = vx::SharedMemory::adopt(int(descriptor), qrn::kSharedBlockSize);
    if (!block)
        std::fprintf(stderr,
                     "qrnhlp32: the file-dialog block handed down (descriptor %ld) cannot be "
                     "used: file dialogs and file information are not served\n",
                     descriptor);
    return block;
}

}  // namespace

int main() {
    using namespace qrn;
    // Missing, the module leaves every control creation failing.
    const Module module(ownFolder() + "/libdorvo.so");
    auto constructor = reinterpret_cast<helper::ConstructorFunction>(module.symbol("Constructor"));
    // The wavelet codec library is looked for once; it is bound when first used.
    helper::WaveletLibrary wavelets;
    const bool waveletsPresent = helper::WaveletLibrary::present();
    // Without the bridge's block the helper still serves video requests.
    const auto block = sharedBlock();
    RegisterWindowMessage(kFileInfoMessage);
    if (!OpenMessagePort()) return 1;
    {
        helper::MainWindow window(constructor,
                                  block ? static_cast<SharedDialogBlock*>(block->data()) : nullptr,
                                  waveletsPresent ? &wavelets : nullptr);
        if (!window.create()) return 1;
        MSG msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
    }
    return 0;
}
