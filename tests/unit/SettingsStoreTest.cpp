/*
 * Tests the settings store, which keeps one binary SettingRecord as a registry value. It covers
 * per-program defaults, loading stored values of any length or type, text fields cut to fit their
 * arrays, and failure when the configuration folder cannot be used. Helpers write raw values
 * through CRegKeyPath, convert records to and from their bytes, and report the first differing
 * byte, so each check compares whole records byte by byte.
 */
#include "common/CRegKeyPath.h"
#include "common/SettingsStore.h"

#include "TestEnvironment.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace {

namespace fs = std::filesystem;

std::string StoredValueFile(const testenv::CIsolatedHome& home)
{
    // The file that SaveSettings produces for the stored value under the isolated home's config
    // folder.
    return home.ConfigHome() + "/lumora/registry/HKEY_CURRENT_USER/Software/Quistar/Setting.REG_BINARY";
}

// Writes raw bytes as the stored value; as a string, WriteString appends a NUL, so the stored
// length is one more than data's.
void StoreValue(const std::string& data, bool asString = false)
{
    CRegKeyPath key;
    ASSERT_TRUE(key.Open(SETTINGS_KEY_PATH));
    if (asString)
        ASSERT_TRUE(key.WriteString(SETTINGS_VALUE_NAME, data));
    else
        ASSERT_TRUE(key.WriteBinary(SETTINGS_VALUE_NAME, data.data(), data.size()));
}

// Views the record's memory as bytes, padding included, so comparisons see every byte.
std::string Bytes(const SettingRecord& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); }

SettingRecord FromBytes(const std::string& bytes)
{
    SettingRecord record;
    // bytes must hold at least sizeof record bytes; every caller passes exactly that many.
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// Offset of the first byte that differs, or -1; keeps failure messages short.
long FirstDifference(const std::string& a, const std::string& b)
{
    // Strings of different lengths are reported as differing at the end of the shorter one.
    if (a.size() != b.size())
        return static_cast<long>(std::min(a.size(), b.size()));
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin());
    return left == a.end() ? -1 : left - a.begin();
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() % 255 + 1);  // no NUL anywhere
    return bytes;
}

// Offset and size of every text array in the record.
const std::pair<std::size_t, std::size_t> kTexts[] = {
    {offsetof(SettingRecord, outputFolder), SETTING_TEXT_SIZE},
    {offsetof(SettingRecord, cursorFile), SETTING_TEXT_SIZE},
    {offsetof(SettingRecord, watermarkImage), SETTING_TEXT_SIZE},
    {offsetof(SettingRecord, captionText), SETTING_TEXT_SIZE},
    {offsetof(SettingRecord, captionFont) + offsetof(LOGFONTA, lfFaceName), LF_FACESIZE},
    {offsetof(SettingRecord, timeStampFont) + offsetof(LOGFONTA, lfFaceName), LF_FACESIZE},
};

// Per-program expectations for the defaults: data-home subfolder, frame rate, position constant,
// and whether the custom rectangle is the full screen.
struct DefaultsCase {
    SettingsProgram program;
    const char* folderUnderDataHome;
    int32_t frameRate;
    int32_t position;
    bool customRectIsScreen;
};

// Only Options gets position 0 and a full-screen custom rectangle.
const DefaultsCase kDefaults[] = {
    {SettingsProgram::Engine, "/Lumora/", 3, POSITION_TOP_LEFT, false},
    {SettingsProgram::Panel, "/Quistar", 5, POSITION_TOP_LEFT, false},
    {SettingsProgram::Options, "/Quistar/", 5, 0, true},
};

TEST(SettingsStore, EachProgramHasItsOwnDefaults)
{
    testenv::CIsolatedHome home;
    for (const DefaultsCase& c : kDefaults) {
        SCOPED_TRACE(static_cast<int>(c.program));
        SettingRecord expected;
        // Zeroing the whole expected record, padding included, requires ApplyDefaults to clear
        // every byte it does not set.
        std::memset(&expected, 0, sizeof expected);
        expected.recordVideo = 1;
        expected.recordAudio = 1;
        expected.fileFormat = 1;
        std::strcpy(expected.outputFolder, (home.DataHome() + c.folderUnderDataHome).c_str());
        expected.screenArea = 1;
        if (c.customRectIsScreen)
            expected.customRect = {0, 0, 1920, 1080};
        expected.videoAuto = 1;
        expected.frameRate = c.frameRate;
        expected.bitRate = 800;
        expected.videoSizeCurrent = 1;
        expected.scaleTenths = 10;
        expected.scaledWidth = 1920;
        expected.scaledHeight = 1080;
        expected.reserved4 = 1;
        expected.reserved5 = 3;
        expected.cursorMode = 1;
        expected.watermarkTransparency = 0.5f;
        expected.watermarkPosition = c.position;
        expected.captionPosition = c.position;
        expected.timeStampPosition = c.position;

        SettingRecord record;
        // Filling with 0x5A makes any byte ApplyDefaults leaves untouched show up as a difference.
        std::memset(&record, 0x5A, sizeof record);
        ApplyDefaults(record, c.program, 1920, 1080);
        EXPECT_EQ(FirstDifference(Bytes(record), Bytes(expected)), -1);
    }
}

TEST(SettingsStore, ADataFolderThatDoesNotFitGivesTheFixedFolder)
{
    testenv::CIsolatedHome home;
    ::setenv("XDG_DATA_HOME", ("/" + std::string(300, 'd')).c_str(), 1);
    for (const auto& [program, fixed] : {std::pair{SettingsProgram::Engine, "/Lumora/"},
                                        std::pair{SettingsProgram::Panel, "/Quistar"},
                                        std::pair{SettingsProgram::Options, "/Quistar/"}}) {
        SettingRecord record;
        ApplyDefaults(record, program, 0, 0);
        EXPECT_STREQ(record.outputFolder, fixed);
        // The rest of the array after the fixed folder must be zero, not leftovers.
        EXPECT_EQ(std::string(record.outputFolder + std::strlen(fixed), SETTING_TEXT_SIZE - std::strlen(fixed)),
                  std::string(SETTING_TEXT_SIZE - std::strlen(fixed), '\0'));
    }
}

TEST(SettingsStore, WithNothingStoredLoadAppliesDefaultsAndOnlyTheEngineMakesItsFolder)
{
    testenv::CIsolatedHome home;
    for (const SettingsProgram program : {SettingsProgram::Options, SettingsProgram::Panel}) {
        SettingRecord record{};
        // With nothing stored, LoadSettings returns false but still fills the record with the
        // program's defaults.
        EXPECT_FALSE(LoadSettings(record, program, 800, 600));
        EXPECT_EQ(record.frameRate, 5);
    }
    // Options and Panel did not create their default folder.
    EXPECT_FALSE(fs::exists(home.DataHome() + "/Quistar"));

    SettingRecord record{};
    EXPECT_FALSE(LoadSettings(record, SettingsProgram::Engine, 800, 600));
    EXPECT_EQ(record.frameRate, 3);
    // The scaled width comes from the screen size passed in.
    EXPECT_EQ(record.scaledWidth, 800);
    EXPECT_TRUE(fs::is_directory(home.DataHome() + "/Lumora"));
    EXPECT_FALSE(fs::exists(StoredValueFile(home)));  // storing the defaults is the caller's choice

    ASSERT_TRUE(SaveSettings(record));
    SettingRecord loaded{};
    // A saved record loads back unchanged for another program and screen size, so the stored value
    // replaces every default.
    EXPECT_TRUE(LoadSettings(loaded, SettingsProgram::Options, 1, 1));
    EXPECT_EQ(FirstDifference(Bytes(loaded), Bytes(record)), -1);
}

// Shorter values fill the start of the record and leave the rest; longer ones give their
// first 1296 bytes; either type is read.
TEST(SettingsStore, StoredValuesOfAnyLengthLoadByTheRules)
{
    testenv::CIsolatedHome home;
    const std::string stored = RandomBytes(3000, 7);
    // 1295 to 1297 surround the record size; 0, 1 and 12 cover values too short for most fields.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{1295},
                                     std::size_t{1296}, std::size_t{1297}, std::size_t{3000}}) {
        for (const bool asString : {false, true}) {
            if (asString && length == 0)
                continue;  // a REG_SZ value holds at least its NUL
            SCOPED_TRACE(std::to_string(length) + (asString ? " REG_SZ" : " REG_BINARY"));
            // A string is written one byte shorter because WriteString adds the NUL, so both types
            // store length bytes.
            const std::string value = stored.substr(0, asString ? length - 1 : length);
            StoreValue(value, asString);
            std::string before(sizeof(SettingRecord), '\0');
            // Nonzero pattern bytes mark the part of the record a short value leaves unchanged.
            for (std::size_t i = 0; i < before.size(); ++i)
                before[i] = static_cast<char>(i % 7 + 1);
            SettingRecord record = FromBytes(before);
            ASSERT_TRUE(LoadSettings(record, SettingsProgram::Engine, 1, 1));

            const std::size_t filled = std::min(length, sizeof(SettingRecord));
            // The first filled bytes of the stored value followed by the old record; for length
            // 12, bytes 0 to 11 change and the rest keep the pattern.
            std::string expected = (asString ? value + '\0' : value).substr(0, filled) + before.substr(filled);
            // Texts that reach the end of their array are cut at its last byte.
            for (const auto& [start, size] : kTexts) {
                // If no NUL lies within a text array, loading writes one at its last byte.
                if (expected.find('\0', start) >= start + size)
                    expected[start + size - 1] = '\0';
            }
            EXPECT_EQ(FirstDifference(Bytes(record), expected), -1);
            EXPECT_LT(std::strlen(record.captionText), SETTING_TEXT_SIZE);

            ASSERT_TRUE(SaveSettings(record));
            // SaveSettings writes exactly the record size, whatever length was loaded.
            EXPECT_EQ(fs::file_size(StoredValueFile(home)), sizeof(SettingRecord));
        }
    }
}

TEST(SettingsStore, ATextThatEndsInsideItsArrayKeepsTheBytesAfterIt)
{
    testenv::CIsolatedHome home;
    std::string value = RandomBytes(sizeof(SettingRecord), 11);
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        value[kTexts[i].first + (i % 2 ? 0 : kTexts[i].second - 1)] = '\0';  // first or last byte
    StoreValue(value);
    SettingRecord record{};
    ASSERT_TRUE(ReadStoredSettings(record));
    // Nothing changed: the bytes after each NUL are kept exactly.
    EXPECT_EQ(FirstDifference(Bytes(record), value), -1);
}

TEST(SettingsStore, WithoutAUsableStoreLoadGivesDefaultsAndSaveFails)
{
    testenv::CIsolatedHome home;
    // A file where a folder is needed makes the config home unreachable.
    std::ofstream(home.Root() + "/file") << "x";
    ::setenv("XDG_CONFIG_HOME", (home.Root() + "/file/config").c_str(), 1);
    SettingRecord record{};
    EXPECT_FALSE(LoadSettings(record, SettingsProgram::Panel, 640, 480));
    EXPECT_EQ(record.frameRate, 5);
    // The defaults still take the height passed in.
    EXPECT_EQ(record.scaledHeight, 480);
    EXPECT_FALSE(SaveSettings(record));
    ::setenv("XDG_CONFIG_HOME", home.ConfigHome().c_str(), 1);
}

}  // namespace
