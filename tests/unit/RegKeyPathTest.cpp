/*
 * Checks how CRegKeyPath splits a backslash path into a registry root and a subkey. It also checks
 * that opening a path makes a folder under the isolated configuration home, and that the same
 * folder is found again whatever the letter case. A table of parse cases drives the first test.
 * The others open keys inside a CIsolatedHome, write values through the path object and inspect
 * the files it leaves on disk.
 */
#include "common/CRegKeyPath.h"

#include "TestEnvironment.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using platform::RegistryRoot;

// One row of the parse table: the input, whether Parse should succeed, and the root and subkey
// expected when it does. Root and subkey are not checked for rows that fail.
struct ParseCase {
    const char* path;
    bool parsed;
    RegistryRoot root;
    const char* subKey;
};

// Root names match regardless of letter case. A trailing backslash alone gives an empty subkey. A
// forward slash is no separator, so that row fails just like a bare root name.
const ParseCase kParseCases[] = {
    {"HKEY_CURRENT_USER\\Software\\Quistar", true, RegistryRoot::CurrentUser, "Software\\Quistar"},
    {"hkey_current_user\\Software\\Quistar", true, RegistryRoot::CurrentUser, "Software\\Quistar"},
    {"HKEY_LOCAL_MACHINE\\Software", true, RegistryRoot::LocalMachine, "Software"},
    {"Hkey_Current_Config\\System", true, RegistryRoot::CurrentConfig, "System"},
    {"HKEY_CLASSES_ROOT\\.avi", true, RegistryRoot::ClassesRoot, ".avi"},
    {"HKEY_CURRENT_USER\\", true, RegistryRoot::CurrentUser, ""},
    // Any other first component: the whole path lies under HKEY_LOCAL_MACHINE.
    {"HKEY_USERS\\Default", true, RegistryRoot::LocalMachine, "HKEY_USERS\\Default"},
    {"Software\\Quistar", true, RegistryRoot::LocalMachine, "Software\\Quistar"},
    {"HKEY_CURRENT_USERS\\Software", true, RegistryRoot::LocalMachine, "HKEY_CURRENT_USERS\\Software"},
    {"\\Software", true, RegistryRoot::LocalMachine, "\\Software"},
    // No separator: nothing is parsed.
    {"HKEY_CURRENT_USER", false, RegistryRoot::LocalMachine, ""},
    {"HKEY_CURRENT_USER/Software/Quistar", false, RegistryRoot::LocalMachine, ""},
    {"", false, RegistryRoot::LocalMachine, ""},
};

TEST(RegKeyPath, ParseSplitsTheRootFromTheSubKey)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.path);
        CRegKeyPath key;
        // ASSERT ends the test at the first row whose success flag differs, so no root or subkey
        // from a failed parse is compared.
        ASSERT_EQ(key.Parse(c.path), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(key.Root(), c.root);
            EXPECT_EQ(key.SubKey(), c.subKey);
        }
    }
}

TEST(RegKeyPath, OpenCreatesTheKeyAndFindsItAgainInAnyLetterCase)
{
    testenv::CIsolatedHome home;
    // The store's folder under the config home: each key becomes a subfolder and each value a file
    // named after it plus a type suffix, as the check below shows.
    const std::string registry = home.ConfigHome() + "/lumora/registry";
    {
        CRegKeyPath key;
        ASSERT_TRUE(key.Open("HKEY_CURRENT_USER\\Software\\Quistar"));
        EXPECT_TRUE(key.IsOpen());
        EXPECT_EQ(key.SubKey(), "Software\\Quistar");
        ASSERT_TRUE(key.WriteBinary("Setting", "abc", 3));
        // Close also clears the subkey, so a closed object keeps no trace of its path.
        key.Close();
        EXPECT_FALSE(key.IsOpen());
        EXPECT_EQ(key.SubKey(), "");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(registry + "/HKEY_CURRENT_USER/Software/Quistar/Setting.REG_BINARY"));

    CRegKeyPath again;
    // Different case and a trailing backslash still reach the folder made above; the last check
    // shows no second folder spelled SOFTWARE was created.
    ASSERT_TRUE(again.Open("hkey_current_user\\SOFTWARE\\quistar\\"));
    EXPECT_TRUE(again.ValueExists("Setting"));
    EXPECT_EQ(again.ValueSize("Setting"), 3u);
    EXPECT_FALSE(std::filesystem::exists(registry + "/HKEY_CURRENT_USER/SOFTWARE"));
}

TEST(RegKeyPath, UnknownRootsLieUnderLocalMachineAndPathsWithoutSeparatorOpenNothing)
{
    testenv::CIsolatedHome home;
    const std::string registry = home.ConfigHome() + "/lumora/registry";
    CRegKeyPath key;
    // HKEY_USERS is no recognised root, so the whole path, root name included, becomes a subfolder
    // of HKEY_LOCAL_MACHINE.
    ASSERT_TRUE(key.Open("HKEY_USERS\\Default"));
    EXPECT_TRUE(std::filesystem::is_directory(registry + "/HKEY_LOCAL_MACHINE/HKEY_USERS/Default"));

    CRegKeyPath none;
    // Without a backslash Open fails and the object stays closed; every later call then reports
    // nothing and writes nothing to disk.
    EXPECT_FALSE(none.Open("HKEY_CURRENT_USER"));
    EXPECT_FALSE(none.IsOpen());
    EXPECT_FALSE(none.ValueExists("Setting"));
    EXPECT_EQ(none.ValueSize("Setting"), 0u);
    EXPECT_FALSE(none.WriteBinary("Setting", "x", 1));
    EXPECT_FALSE(std::filesystem::exists(registry + "/HKEY_CURRENT_USER"));
}

TEST(RegKeyPath, ReadValueReturnsTheBytesReadAndNeverMoreThanAsked)
{
    testenv::CIsolatedHome home;
    CRegKeyPath key;
    ASSERT_TRUE(key.Open("HKEY_CURRENT_USER\\Software\\Quistar"));
    ASSERT_TRUE(key.WriteString("Name", "Lumora"));
    // WriteString stores the terminating NUL, so six letters give a size of 7.
    EXPECT_EQ(key.ValueSize("Name"), 7u);

    char buffer[16] = "xxxxxxxxxxxxxxx";
    std::size_t size = sizeof buffer;
    // Byte 7 stays 'x', so ReadValue adds no terminator of its own; size is updated to the count
    // actually read.
    EXPECT_EQ(key.ReadValue("Name", buffer, size), 7u);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::string(buffer, 8), std::string("Lumora\0x", 8));

    char small[3] = {'-', '-', '-'};
    size = 2;
    // Asked for 2 of the 7 bytes, it copies exactly 2 and leaves the third buffer byte alone; the
    // lowercase name still matches.
    EXPECT_EQ(key.ReadValue("name", small, size), 2u);
    EXPECT_EQ(std::string(small, 3), "Lu-");

    size = sizeof buffer;
    // A missing value returns 0 and also sets size to 0.
    EXPECT_EQ(key.ReadValue("Missing", buffer, size), 0u);
    EXPECT_EQ(size, 0u);
}

}  // namespace
