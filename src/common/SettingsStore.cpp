/*
 * Fills, reads and writes the shared settings record: ApplyDefaults sets one program's defaults on
 * a zeroed record, ReadStoredSettings fills a copy from the stored binary value and terminates its
 * texts, LoadSettings falls back from reading to defaults, and SaveSettings writes the record
 * whole.
 */
#include "SettingsStore.h"

#include "CRegKeyPath.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstring>

namespace {

// The application-data folder put into the program's format, or the program's fixed
// folder when there is none or the result does not fit the field.
void SetDefaultOutputFolder(SettingRecord& record, SettingsProgram program)
{
    const char* format = "%s/Lumora/";
    const char* fixed = "/Lumora/";
    if (program == SettingsProgram::Panel) {
        format = "%s/Quistar";
        fixed = "/Quistar";
    } else if (program == SettingsProgram::Options) {
        format = "%s/Quistar/";
        fixed = "/Quistar/";
    }
    const std::string dataHome = platform::DataHome();
    const int length = dataHome.empty() ? -1
                                        : std::snprintf(record.outputFolder, sizeof record.outputFolder, format,
                                                        dataHome.c_str());
    // snprintf returns the length the full text would have, so a result of 260 or more means it
    // was cut; a data home of 255 characters plus "/Lumora/" (8) gives 263 and falls back to the
    // fixed folder.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof record.outputFolder) {
        std::memset(record.outputFolder, 0, sizeof record.outputFolder);
        std::strcpy(record.outputFolder, fixed);
    }
}

// A stored text without its NUL would lead every reader past the array.
template <std::size_t N>
void TerminateText(char (&text)[N])
{
    // strnlen equals N only when no NUL lies in the array; the last byte is then overwritten,
    // cutting the text to N - 1 bytes.
    if (::strnlen(text, N) == N)
        text[N - 1] = '\0';
}

}  // namespace

void ApplyDefaults(SettingRecord& record, SettingsProgram program, int screenWidth, int screenHeight)
{
    // The memset also zeroes every field not set below, such as the texts other than outputFolder,
    // the colours and both fonts.
    std::memset(&record, 0, sizeof record);
    record.recordVideo = 1;
    record.recordAudio = 1;
    record.fileFormat = 1;
    SetDefaultOutputFolder(record, program);
    record.screenArea = 1;
    if (program == SettingsProgram::Options)
        record.customRect = {0, 0, screenWidth, screenHeight};
    record.videoAuto = 1;
    record.frameRate = program == SettingsProgram::Engine ? 3 : 5;
    record.bitRate = 800;
    record.videoSizeCurrent = 1;
    record.scaleTenths = 10;
    record.scaledWidth = screenWidth;
    record.scaledHeight = screenHeight;
    record.reserved3 = 0;
    record.reserved4 = 1;
    record.reserved5 = 3;
    record.cursorMode = 1;
    record.watermarkTransparency = 0.5f;
    const int32_t position = program == SettingsProgram::Options ? 0 : POSITION_TOP_LEFT;
    record.watermarkPosition = position;
    record.captionPosition = position;
    record.timeStampPosition = position;
}

bool CreateDefaultOutputFolder(const SettingRecord& record)
{
    // strnlen bounds the copy to the array, so a record with no NUL in outputFolder still gives a
    // string of at most 260 bytes.
    return platform::CreateFolderTree(std::string(record.outputFolder, ::strnlen(record.outputFolder, SETTING_TEXT_SIZE)));
}

bool ReadStoredSettings(SettingRecord& record)
{
    CRegKeyPath key;
    if (!key.Open(SETTINGS_KEY_PATH) || !key.ValueExists(SETTINGS_VALUE_NAME))
        return false;
    // Read into a copy so that a failing read leaves the caller's record as it was.
    SettingRecord stored = record;
    std::size_t size = key.ValueSize(SETTINGS_VALUE_NAME);
    if (size > sizeof stored)
        size = sizeof stored;
    if (size > 0 && key.ReadValue(SETTINGS_VALUE_NAME, &stored, size) == 0)
        return false;
    // Termination is forced here because the stored bytes come from outside this program and may
    // fill a text array with no NUL.
    TerminateText(stored.outputFolder);
    TerminateText(stored.cursorFile);
    TerminateText(stored.watermarkImage);
    TerminateText(stored.captionText);
    TerminateText(stored.captionFont.lfFaceName);
    TerminateText(stored.timeStampFont.lfFaceName);
    record = stored;
    return true;
}

bool LoadSettings(SettingRecord& record, SettingsProgram program, int screenWidth, int screenHeight)
{
    if (ReadStoredSettings(record))
        return true;
    ApplyDefaults(record, program, screenWidth, screenHeight);
    // Only the engine creates the folder, and the function still returns false, so callers can
    // tell that defaults were applied.
    if (program == SettingsProgram::Engine)
        CreateDefaultOutputFolder(record);
    return false;
}

bool SaveSettings(const SettingRecord& record)
{
    CRegKeyPath key;
    return key.Open(SETTINGS_KEY_PATH) && key.WriteBinary(SETTINGS_VALUE_NAME, &record, sizeof record);
}
