#pragma once
// Load, save and defaults of the settings record, the same in every program, each on its
// own copy. Called from the user-interface thread only.

#include "SettingRecord.h"

constexpr const char* SETTINGS_KEY_PATH = "HKEY_CURRENT_USER\\Software\\Quistar";
constexpr const char* SETTINGS_VALUE_NAME = "Setting";

// Whose defaults apply when no record is stored.
enum class SettingsProgram { Engine, Panel, Options };

// Zeroes the record and sets the program's defaults; touches nothing outside the record.
void ApplyDefaults(SettingRecord& record, SettingsProgram program, int screenWidth, int screenHeight);

// Creates the record's output folder; the engine does it when it applies its defaults.
bool CreateDefaultOutputFolder(const SettingRecord& record);

// Reads the stored record. A value shorter than the record fills its start and leaves the
// rest as it was; of a longer one the first 1296 bytes count and the rest is ignored.
// Every text field comes back NUL-terminated inside its array. False when nothing is
// stored (or it cannot be read); the record is then unchanged.
bool ReadStoredSettings(SettingRecord& record);

// ReadStoredSettings, else the program's defaults (the engine also creates the default
// output folder). True when the stored record was read.
bool LoadSettings(SettingRecord& record, SettingsProgram program, int screenWidth, int screenHeight);

// Writes the whole record, exactly 1296 bytes.
bool SaveSettings(const SettingRecord& record);
