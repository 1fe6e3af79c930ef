/*
 * Exercises platform::CRegistryKey through its layout on disk. Each key is a folder under the
 * config home, and each value is a file named after the value with a type suffix, holding exactly
 * the value's bytes. The tests cover case-insensitive names, changing a value's type, choosing
 * among several files for one value, replacement that a concurrent reader never sees half done,
 * and unreadable or read-only folders. They also cover non-regular files, path components that
 * would leave the store, and a key whose string values also produce desktop autostart entries. The
 * fixture gives each test its own isolated home.
 */
#include "common/CRegKeyPath.h"
#include "platform/registry.h"

#include "TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::CRegistryKey;
using platform::RegistryRoot;
using platform::RegistryValueType;

// The subkey components most tests use; they map to Software/Quistar below the root's folder.
const std::vector<std::string> kQuistar = {"Software", "Quistar"};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads in binary mode; a missing file yields an empty string because the stream produces
    // nothing.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data)
{
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before returning.
    std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes comparisons independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadWhole(const CRegistryKey& key, const std::string& name)
{
    // Sizes the buffer from ValueSize, treating a missing value as empty; a failed read returns a
    // marker text that no test value equals.
    std::string data(key.ValueSize(name).value_or(0), '\0');
    const std::optional<std::size_t> got = key.ReadValue(name, data.data(), data.size());
    return got ? data.substr(0, *got) : "<unreadable>";
}

class RegistryTest : public ::testing::Test {
protected:
    // Folder holding the shared key's values under the current-user root in this test's home.
    std::string KeyFolder() const { return m_home.ConfigHome() + "/lumora/registry/HKEY_CURRENT_USER/Software/Quistar"; }

    testenv::CIsolatedHome m_home;
};

TEST_F(RegistryTest, ValuesAreFilesHoldingExactlyTheirBytes)
{
    CRegistryKey key;
    // Open fails for a key not yet on disk; only Create makes the folder.
    ASSERT_FALSE(key.Open(RegistryRoot::CurrentUser, kQuistar));
    ASSERT_TRUE(key.Create(RegistryRoot::CurrentUser, kQuistar));
    const std::string binary("\0\1\2\xff rest", 9);
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::Binary, binary.data(), binary.size()));
    // The length 4 includes the NUL, which is stored as given, as the file check below shows.
    ASSERT_TRUE(key.WriteValue("Path", RegistryValueType::String, "abc", 4));

    EXPECT_EQ(ReadFile(KeyFolder() + "/Setting.REG_BINARY"), binary);
    EXPECT_EQ(ReadFile(KeyFolder() + "/Path.REG_SZ"), std::string("abc\0", 4));
    // Each value is exactly one file whose suffix names its type.
    EXPECT_EQ(FolderEntries(KeyFolder()), (std::vector<std::string>{"Path.REG_SZ", "Setting.REG_BINARY"}));
    // The value's type does not matter to a reader.
    EXPECT_EQ(ReadWhole(key, "Path"), std::string("abc\0", 4));
    EXPECT_EQ(ReadWhole(key, "Setting"), binary);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling)
{
    CRegistryKey key;
    ASSERT_TRUE(key.Create(RegistryRoot::CurrentUser, kQuistar));
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::Binary, "one", 3));
    // A second spelling of the same name overwrites the same file, which keeps the spelling first
    // written.
    ASSERT_TRUE(key.WriteValue("SETTING", RegistryValueType::Binary, "second", 6));
    EXPECT_EQ(FolderEntries(KeyFolder()), std::vector<std::string>{"Setting.REG_BINARY"});
    EXPECT_EQ(ReadWhole(key, "setting"), "second");

    CRegistryKey other;
    // A separate object opened with different letter case reaches the same folder.
    ASSERT_TRUE(other.Open(RegistryRoot::CurrentUser, {"SOFTWARE", "quistar"}));
    EXPECT_EQ(ReadWhole(other, "sEtTiNg"), "second");
}

TEST_F(RegistryTest, WritingAnotherTypeReplacesTheOldFile)
{
    CRegistryKey key;
    ASSERT_TRUE(key.Create(RegistryRoot::CurrentUser, kQuistar));
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::String, "text", 5));
    // Changing the type removes the REG_SZ file, and the new file takes this write's spelling,
    // unlike the same-type overwrite in the test above.
    ASSERT_TRUE(key.WriteValue("setting", RegistryValueType::Binary, "\x01\x02", 2));
    EXPECT_EQ(FolderEntries(KeyFolder()), std::vector<std::string>{"setting.REG_BINARY"});
    EXPECT_EQ(key.ValueSize("Setting"), 2u);
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::String, "back", 5));
    EXPECT_EQ(FolderEntries(KeyFolder()), std::vector<std::string>{"Setting.REG_SZ"});
}

TEST_F(RegistryTest, OfSeveralFilesForOneValueTheNewestHoldsItAndAWriteLeavesOne)
{
    // Files are planted directly to model a folder that already holds several candidates for one
    // value.
    ASSERT_TRUE(fs::create_directories(KeyFolder()));
    WriteFile(KeyFolder() + "/setting.REG_SZ", "old");
    // Backdating the REG_SZ file by an hour makes SETTING.REG_BINARY the newest candidate
    // regardless of creation order.
    fs::last_write_time(KeyFolder() + "/setting.REG_SZ", fs::file_time_type::clock::now() - std::chrono::hours(1));
    WriteFile(KeyFolder() + "/SETTING.REG_BINARY", "newer");
    WriteFile(KeyFolder() + "/Settings.REG_BINARY", "another value");
    // Neither of these belongs to the value: Settings is another name, and the lowercase suffix is
    // not taken as a type, so both survive the write below.
    WriteFile(KeyFolder() + "/Setting.reg_binary", "no value file");

    CRegistryKey key;
    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kQuistar));
    EXPECT_EQ(ReadWhole(key, "Setting"), "newer");
    // The write keeps the newest file's spelling and removes the older REG_SZ candidate, leaving
    // one file for the value.
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::Binary, "final", 5));
    EXPECT_EQ(FolderEntries(KeyFolder()),
              (std::vector<std::string>{"SETTING.REG_BINARY", "Setting.reg_binary", "Settings.REG_BINARY"}));
    EXPECT_EQ(ReadWhole(key, "Setting"), "final");
}

TEST_F(RegistryTest, ReadersNeverSeeAPartialValue)
{
    CRegistryKey writer;
    ASSERT_TRUE(writer.Create(RegistryRoot::CurrentUser, kQuistar));
    // 256 KiB values give a read that overlaps a write a wide window in which to see old and new
    // bytes mixed.
    const std::size_t size = 256 * 1024;
    const std::string patterns[2] = {std::string(size, 'a'), std::string(size, 'b')};
    ASSERT_TRUE(writer.WriteValue("Setting", RegistryValueType::Binary, patterns[0].data(), size));

    std::atomic<bool> done{false};  // written by the writer thread, read by the reader loop
    // Sixty writes alternate between all-'b' and all-'a'; i % 2 picks the pattern, starting with
    // 'b' since the value already holds 'a'.
    std::thread writing([&] {
        for (int i = 1; i <= 60; ++i)
            writer.WriteValue("Setting", RegistryValueType::Binary, patterns[i % 2].data(), size);
        done = true;
    });
    CRegistryKey reader;
    ASSERT_TRUE(reader.Open(RegistryRoot::CurrentUser, kQuistar));
    // One byte larger than the value, so a read returning too many bytes would also be caught.
    std::string buffer(size + 1, '\0');
    int reads = 0;
    int torn = 0;
    // The reads == 0 condition guarantees at least one read even if the writer finishes before the
    // loop starts.
    while (!done || reads == 0) {
        const std::optional<std::size_t> got = reader.ReadValue("Setting", buffer.data(), buffer.size());
        ++reads;
        // A read is torn if it fails, returns the wrong length, or any of its first size bytes
        // differs from the first byte.
        if (!got || *got != size || buffer.find_first_not_of(buffer[0], 0) < size)
            ++torn;
    }
    writing.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // No temporary file from the replacement writes is left in the folder.
    EXPECT_EQ(FolderEntries(KeyFolder()), std::vector<std::string>{"Setting.REG_BINARY"});
}

TEST_F(RegistryTest, AMissingOrBlockedStoreFailsQuietly)
{
    // The configuration folder cannot exist: its parent is a file.
    WriteFile(m_home.Root() + "/file", "x");
    ::setenv("XDG_CONFIG_HOME", (m_home.Root() + "/file/config").c_str(), 1);
    CRegistryKey key;
    // With the config home unreachable, Create fails and the unopened key reports no value and
    // refuses writes; CRegKeyPath fails the same way.
    EXPECT_FALSE(key.Create(RegistryRoot::CurrentUser, kQuistar));
    EXPECT_FALSE(key.ValueSize("Setting").has_value());
    EXPECT_FALSE(key.WriteValue("Setting", RegistryValueType::Binary, "x", 1));
    CRegKeyPath path;
    EXPECT_FALSE(path.Open("HKEY_CURRENT_USER\\Software\\Quistar"));
    EXPECT_FALSE(path.ValueExists("Setting"));
    ::setenv("XDG_CONFIG_HOME", m_home.ConfigHome().c_str(), 1);

    // Once the variable points back at the real config home, the same object can create the key.
    ASSERT_TRUE(key.Create(RegistryRoot::CurrentUser, kQuistar));
    ASSERT_TRUE(key.WriteValue("Setting", RegistryValueType::Binary, "kept", 4));
    ASSERT_TRUE(key.WriteValue("Secret", RegistryValueType::Binary, "hidden", 6));
    // Mode 0 makes Secret unreadable, and 0555 stops entries being added to or removed from the
    // key folder.
    ASSERT_EQ(::chmod((KeyFolder() + "/Secret.REG_BINARY").c_str(), 0), 0);
    ASSERT_EQ(::chmod(KeyFolder().c_str(), 0555), 0);
    // The lambda collects every unmet expectation into one string, so all of them are reported
    // together.
    const std::string problems = testenv::RunWithFilePermissions([&] {
        std::string found;
        CRegistryKey readOnly;
        if (!readOnly.Open(RegistryRoot::CurrentUser, kQuistar))
            return std::string("read-only key did not open");
        if (ReadWhole(readOnly, "Setting") != "kept")
            found += "value unreadable; ";
        // In a read-only folder the write must report failure rather than seem to succeed.
        if (readOnly.WriteValue("Setting", RegistryValueType::Binary, "lost", 4))
            found += "write reported success; ";
        // An unreadable value file counts as absent.
        if (readOnly.ValueSize("Secret").has_value())
            found += "unreadable value exists; ";
        CRegistryKey deeper;
        if (deeper.Create(RegistryRoot::CurrentUser, {"Software", "Quistar", "Sub"}))
            found += "key created in a read-only folder; ";
        return found;
    });
    ::chmod(KeyFolder().c_str(), 0700);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(ReadWhole(key, "Setting"), "kept");
    // Both files remain and Setting still reads kept, so the refused write left nothing behind.
    EXPECT_EQ(FolderEntries(KeyFolder()), (std::vector<std::string>{"Secret.REG_BINARY", "Setting.REG_BINARY"}));
}

TEST_F(RegistryTest, OnlyRegularFilesAreValuesAndKeysStayInsideTheStore)
{
    // A directory, a FIFO and a symlink to a device all carry value-like names; none may be read
    // as a value.
    ASSERT_TRUE(fs::create_directories(KeyFolder() + "/Folder.REG_SZ"));
    ASSERT_EQ(::mkfifo((KeyFolder() + "/Pipe.REG_BINARY").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (KeyFolder() + "/Device.REG_BINARY").c_str()), 0);
    CRegistryKey key;
    ASSERT_TRUE(key.Open(RegistryRoot::CurrentUser, kQuistar));
    char buffer[16];
    for (const char* name : {"Folder", "Pipe", "Device"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key.ValueSize(name).has_value());
        EXPECT_FALSE(key.ReadValue(name, buffer, sizeof buffer).has_value());
    }
    // A slash in a value name would reach outside the key's folder, so the write is refused.
    EXPECT_FALSE(key.WriteValue("a/b", RegistryValueType::Binary, "x", 1));

    // Parent, current, slash-bearing and empty components are each rejected, so no key folder can
    // lie outside its root's folder.
    for (const std::vector<std::string>& components : std::vector<std::vector<std::string>>{
             {"..", "Escaped"}, {"Software", "."}, {"Soft/ware"}, {"Software", ""}}) {
        CRegistryKey outside;
        EXPECT_FALSE(outside.Create(RegistryRoot::CurrentUser, components));
    }
    // Neither a folder above the root nor one formed by splitting at the slash was created.
    EXPECT_FALSE(fs::exists(m_home.ConfigHome() + "/lumora/registry/Escaped"));
    EXPECT_FALSE(fs::exists(m_home.ConfigHome() + "/lumora/registry/HKEY_CURRENT_USER/Soft"));
}

// The autostart entry must start the program at its full path when a desktop launches it,
// whatever the folder's name holds. ('%' is left out: GLib looks for the program under the
// Exec path before it undoes the '%%' escape, and so refuses such entries.)
TEST_F(RegistryTest, RunValuesBecomeAutostartEntriesThatStartTheProgram)
{
    // Quotes, a dollar sign, a backslash, backticks and an apostrophe in the folder name test the
    // escaping of the entry's Exec line.
    const std::string folder = m_home.Root() + "/My \"Lumora\" $HOME back\\slash `tick` it's";
    const std::string launched = m_home.Root() + "/launched";
    ASSERT_TRUE(fs::create_directories(folder));
    // The script writes $0 and its arguments one per line to a temporary file and then renames it,
    // so the wait below never reads a half-written file.
    WriteFile(folder + "/Tamblin", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + launched + ".tmp' && mv '" +
                                       launched + ".tmp' '" + launched + "'\n");
    fs::permissions(folder + "/Tamblin", fs::perms::owner_all);

    CRegKeyPath other;
    ASSERT_TRUE(other.Open("HKEY_CURRENT_USER\\Software\\Quistar"));
    // A string under an ordinary key creates no autostart entry.
    ASSERT_TRUE(other.WriteString("Lumora", "\"" + folder + "/Tamblin\" /hide"));
    EXPECT_FALSE(fs::exists(m_home.ConfigHome() + "/autostart/Lumora.desktop"));

    CRegKeyPath run;
    // The key matches in any letter case; a string written here produces an entry named after the
    // value.
    ASSERT_TRUE(run.Open("hkey_current_user\\software\\Microsoft\\Windows\\CurrentVersion\\RUN"));
    ASSERT_TRUE(run.WriteString("Lumora", "\"" + folder + "/Tamblin\" /hide"));
    const std::string entry = m_home.ConfigHome() + "/autostart/Lumora.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    // The value is still stored as a normal file with its NUL. Folders that already existed keep
    // their spelling, while new ones take the spelling from this Open.
    EXPECT_EQ(ReadFile(m_home.ConfigHome() + "/lumora/registry/HKEY_CURRENT_USER/Software/Microsoft/Windows/"
                                             "CurrentVersion/RUN/Lumora.REG_SZ"),
              "\"" + folder + "/Tamblin\" /hide" + std::string(1, '\0'));

    int exitCode = -1;
    testenv::RunCommand({"gio", "launch", entry}, &exitCode, 20000);
    ASSERT_EQ(exitCode, 0);
    // Polls every 20 ms for up to 10 s, since the launched program runs on after the launcher
    // returns.
    for (int waitedMs = 0; waitedMs < 10000 && !fs::exists(launched); waitedMs += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The program ran at its full path with the quotes removed and /hide as its only argument.
    EXPECT_EQ(ReadFile(launched), folder + "/Tamblin\n/hide\n");
}

}  // namespace
