/*
 * Tests CVxRegistryKey against a settings store kept in a per-test folder (test::SettingsFolder).
 * Open takes a selector and an optional subkey, and it sets the key's path even when the key is
 * not there yet. Writes create the key, and reads fall back to the caller's default when a value
 * is missing, has the other type, or cannot be parsed.
 */
#include "registrykey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helpers.h"

namespace {

using vx::control::CVxRegistryKey;

using RegistryKey = test::SettingsFolder;

TEST_F(RegistryKey, SelectorsAndDefaults) {
    CVxRegistryKey key;
    // Selectors 5 and -1 are refused as parameters, before any lookup.
    EXPECT_EQ(key.Open(5), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.Open(-1), ERROR_INVALID_PARAMETER);
    // The path is still set, so the reads below act on a key that is absent.
    EXPECT_EQ(key.Open(1), ERROR_FILE_NOT_FOUND);  // nothing stored yet
    EXPECT_EQ(key.path(), "Software\\Vexa\\Components\\" + CVxRegistryKey::moduleFileName());
    // Reads from an absent key give the defaults passed in.
    EXPECT_EQ(key.ReadNumber("ShiftPixels", 6), 6u);
    EXPECT_EQ(key.ReadText("OpenOrder", "B6VQ"), "B6VQ");
    EXPECT_EQ(key.Open(3, "Sub"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.path(), "Software\\Vexa\\Tolvane\\Sub");
    // A 600-character subkey is refused as a parameter.
    EXPECT_EQ(key.Open(0, std::string(600, 'x').c_str()), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryKey, WriteCreatesTheKeyAndReadsBack) {
    {
        CVxRegistryKey key;
        // The result is ignored: the key is not there yet, and the writes create it.
        key.Open(1);
        EXPECT_EQ(key.WriteNumber("VideoListMaxConcurrentItems", 50), ERROR_SUCCESS);
        EXPECT_EQ(key.WriteText("OpenOrder", "B6VQ"), ERROR_SUCCESS);
        std::string longText(2000, 'p');
        EXPECT_EQ(key.WriteText("DebugLog", longText), ERROR_SUCCESS);
    }
    CVxRegistryKey key;
    ASSERT_EQ(key.Open(1), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadNumber("VideoListMaxConcurrentItems", 5), 50u);
    EXPECT_EQ(key.ReadText("OpenOrder", ""), "B6VQ");
    EXPECT_EQ(key.ReadText("DebugLog", ""), std::string(2000, 'p'));  // read again, larger
    // A number stored as text, or a text stored as number, gives the default.
    EXPECT_EQ(key.ReadNumber("OpenOrder", 7), 7u);
    EXPECT_EQ(key.ReadText("VideoListMaxConcurrentItems", "d"), "d");
}

TEST_F(RegistryKey, DamagedStoreGivesDefaults) {
    {
        CVxRegistryKey key;
        key.Open(1);
        key.WriteNumber("ShiftPixels", 3);
    }
    std::string file;
    // The store keeps each key's values in a file named .values somewhere under registryRoot().
    for (auto& e : std::filesystem::recursive_directory_iterator(registryRoot()))
        if (e.path().filename() == ".values") file = e.path();
    ASSERT_FALSE(file.empty());
    // The file is overwritten with a line of control bytes and a dword whose digits are not
    // hexadecimal.
    std::ofstream(file, std::ios::binary) << "\x01\x02garbage\n\"ShiftPixels\"=dword:zz\n";
    CVxRegistryKey key;
    ASSERT_EQ(key.Open(1), ERROR_SUCCESS);
    // The unparseable value reads as the default.
    EXPECT_EQ(key.ReadNumber("ShiftPixels", 6), 6u);
    // The next write repairs the file and keeps working.
    EXPECT_EQ(key.WriteNumber("ShiftPixels", 4), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadNumber("ShiftPixels", 6), 4u);
}

}  // namespace
