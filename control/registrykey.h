// Reads and writes the control's settings in the settings store.
#pragma once

#include <string>

#include "vx/registry.h"

namespace vx::control {

class CVxRegistryKey {
public:
    // Root selectors: 0 "Software\Vexa", 1 "Software\Vexa\Components\<module file>",
    // 2 "Software\Vexa\Components", 3 "Software\Vexa\Tolvane", 4 "Software\Vexa\Brenlo".
    static constexpr int kSelectorCount = 5;

    CVxRegistryKey() = default;
    CVxRegistryKey(const CVxRegistryKey&) = delete;
    CVxRegistryKey& operator=(const CVxRegistryKey&) = delete;
    ~CVxRegistryKey() { Close(); }

    // Opens for reading and remembers root and path for later writes.
    // subKey may be null; ERROR_INVALID_PARAMETER for an unknown selector or a path
    // that cannot be formed.
    LONG Open(int selector, const char* subKey = nullptr, HKEY root = HKEY_CURRENT_USER);
    DWORD ReadNumber(const char* name, DWORD defaultValue);
    std::string ReadText(const char* name, const std::string& defaultValue);
    // Writes reopen the remembered path with create semantics unless the key
    // is already writable; a write that cannot be done is skipped.
    LONG WriteNumber(const char* name, DWORD value);
    LONG WriteText(const char* name, const std::string& value);
    void Close();

    bool isOpen() const { return m_key != nullptr; }
    const std::string& path() const { return m_path; }

    // The module's own file name as found on disk ("libdorvo.so").
    static std::string moduleFileName();

private:
    bool ensureWritable();

    HKEY m_key = nullptr;
    bool m_writable = false;
    HKEY m_root = nullptr;
    std::string m_path;  // at most kMaxPath characters
    static constexpr size_t kMaxPath = 512;
};

}  // namespace vx::control
