/*
 * Tests a registry emulation that keeps each key as a folder under the root named by
 * VX_REGISTRY_ROOT, with its values in a text file named ".values" in that folder. The fixture
 * makes a fresh root per test and points the variable at it before any registry call, then removes
 * both afterwards. Key paths are matched case-insensitively and stored in lower case, so checks on
 * the files use lower-case folders. The tests cover typed round trips, buffer sizing, hostile key
 * names, damaged or odd values files and concurrent writers.
 */
#include "vx/registry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; m_root
        // keeps a copy of the resulting path.
        char tmpl[] = "/tmp/vxreg.XXXXXX";
        m_root = mkdtemp(tmpl);
        // The last argument 1 overwrites any earlier value, so each test sees only its own root.
        setenv("VX_REGISTRY_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        fs::remove_all(m_root);
        unsetenv("VX_REGISTRY_ROOT");
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    HKEY create(const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // The folder must be passed in lower case, as the store writes it; "Software\\Vexa" becomes
    // "software/vexa".
    std::string valuesFile(const char* folder) {
        return m_root + "/HKEY_CURRENT_USER/" + folder + "/.values";
    }
    std::string m_root;
};

TEST_F(Registry, TypedValuesRoundTripCaseInsensitively) {
    HKEY key = create("Software\\Vexa\\Components\\libdorvo.so");
    DWORD five = 5;
    ASSERT_EQ(RegSetValueEx(key, "ShiftPixels", REG_DWORD, reinterpret_cast<BYTE*>(&five), 4),
              ERROR_SUCCESS);
    const char text[] = "C:\\log \"quoted\"\nsecond line";
    ASSERT_EQ(
        RegSetValueEx(key, "DebugLog", REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY read = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\VEXA\\components\\LIBDORVO.SO", 0,
                           KEY_READ, &read),
              ERROR_SUCCESS);
    // size goes in as the buffer's capacity and comes back as the bytes written or needed.
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(RegQueryValueEx(read, "shiftpixels", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 5u);

    char small[4];
    size = sizeof small;
    // A 4-byte buffer is too small, so the call fails with ERROR_MORE_DATA and size is set to the
    // full length.
    EXPECT_EQ(RegQueryValueEx(read, "DebugLog", &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);  // the size needed, NUL included
    std::string big(size, '\0');
    ASSERT_EQ(RegQueryValueEx(read, "DebugLog", &type, reinterpret_cast<BYTE*>(big.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(big.c_str(), text);
    // A null data pointer asks only for type and size; an unknown name still gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegQueryValueEx(read, "Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A key opened for reading refuses writes.
    EXPECT_EQ(RegSetValueEx(read, "x", REG_DWORD, reinterpret_cast<BYTE*>(&five), 4),
              ERROR_ACCESS_DENIED);
    RegCloseKey(read);
}

TEST_F(Registry, MissingKeyAndHostileNames) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Names that would climb out of the store or hide as the values file stay inside.
    HKEY odd = create("Software\\..\\..\\.values\\a/b");
    ASSERT_NE(odd, nullptr);
    RegCloseKey(odd);
    // Every file and folder created must lie under the HKEY_CURRENT_USER folder of the root.
    for (auto& entry : fs::recursive_directory_iterator(m_root))
        EXPECT_EQ(entry.path().string().rfind(m_root + "/HKEY_CURRENT_USER", 0), 0u)
            << entry.path();
    // The ".values" segment must become a folder of its own, not the values file of the software
    // key.
    EXPECT_FALSE(fs::exists(m_root + "/HKEY_CURRENT_USER/software/.values"));
}

TEST_F(Registry, DamagedFileKeepsTheGoodLines) {
    HKEY key = create("Software\\Vexa");
    RegCloseKey(key);
    // Only the header, the 8-digit dword and the hex(3) line are well formed; the two-digit dword,
    // the garbage line and the unterminated string must be dropped without losing the others.
    std::ofstream(valuesFile("software/vexa")) << "VXREG1\n\"Good\"=dword:00000007\n\"Broken\"="
                                                  "dword:12\ngarbage\n\"Text\"=\"unterminated\n"
                                                  "\"Blob\"=hex(3):01,02\n";
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Vexa", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type, value = 0, size = 4;
    EXPECT_EQ(RegQueryValueEx(key, "Good", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegQueryValueEx(key, "Broken", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key, "Text", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    size = 8;
    BYTE blob[8];
    EXPECT_EQ(RegQueryValueEx(key, "Blob", &type, blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // hex(3) with two byte pairs reads back as REG_BINARY with 2 bytes.
    EXPECT_EQ(size, 2u);
    RegCloseKey(key);
}

TEST_F(Registry, WritesReplaceTheFileWhole) {
    HKEY key = create("Software\\Vexa");
    DWORD v = 1;
    ASSERT_EQ(RegSetValueEx(key, "A", REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    // Another process writing its own value concurrently loses nothing of ours.
    pid_t child = fork();
    if (child == 0) {
        HKEY k = nullptr;
        RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Vexa", 0, KEY_ALL_ACCESS, &k);
        for (DWORD i = 0; i < 50; ++i)
            RegSetValueEx(k, "Child", REG_DWORD, reinterpret_cast<BYTE*>(&i), 4);
        RegCloseKey(k);
        RegCloseKey(key);
        _exit(0);
    }
    for (DWORD i = 0; i < 50; ++i)
        ASSERT_EQ(RegSetValueEx(key, "Parent", REG_DWORD, reinterpret_cast<BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    int status = 0;
    waitpid(child, &status, 0);
    DWORD type, value = 0, size = 4;
    EXPECT_EQ(RegQueryValueEx(key, "A", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "Parent", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // Both loops end on 49, and each loop's last value must survive the other process's writes.
    EXPECT_EQ(value, 49u);
    EXPECT_EQ(RegQueryValueEx(key, "Child", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 49u);
    // No temporary file is left behind.
    for (auto& e : fs::directory_iterator(m_root + "/HKEY_CURRENT_USER/software/vexa"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    RegCloseKey(key);
}

// A values file that is a FIFO blocks nobody: reads fail at once (the readers
// take their defaults) and writes leave it in place.
TEST_F(Registry, ValuesFileThatIsNoRegularFileIsLeftAlone) {
    HKEY key = create("Software\\Vexa");
    DWORD v = 1;
    ASSERT_EQ(RegSetValueEx(key, "A", REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    const std::string file = valuesFile("software/vexa");
    // The values file is swapped for a FIFO, so opening it for reading would block if the store
    // did not refuse it.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    DWORD type, size = 4;
    // Any failure code passes; only success is ruled out.
    EXPECT_NE(RegQueryValueEx(key, "A", &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_NE(RegSetValueEx(key, "B", REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    struct stat st;
    // The failed write must leave the FIFO in place rather than replace it with a regular file.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    RegCloseKey(key);
}

TEST_F(Registry, UnreadableValuesFileGivesAnError) {
    // Root ignores permission bits, so mode 0 would not stop the read.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    HKEY key = create("Software\\Vexa");
    DWORD v = 1;
    RegSetValueEx(key, "A", REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    chmod(valuesFile("software/vexa").c_str(), 0);
    DWORD type, size = 4;
    EXPECT_NE(RegQueryValueEx(key, "A", &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace
