#pragma once
// What the three programs agree on: window titles, messages and their state values,
// single-instance lock names, program file names and the log-on Run value.

#include <cstdint>
#include <string>

constexpr const char* ENGINE_WINDOW_TITLE = "LumoraBackground";
constexpr const char* PANEL_WINDOW_TITLE = "LumoraUI";

constexpr uint32_t WM_CLOSE = 16;  // the engine closes the control panel's window with it
constexpr uint32_t WM_USER = 1024;

// Sent synchronously; they carry at most one small integer, never data.
enum : uint32_t {
    WM_REC_START = WM_USER + 200,             // panel -> engine
    WM_REC_STOP = WM_USER + 201,              // panel -> engine
    WM_REC_TOGGLE_PAUSE = WM_USER + 202,      // panel -> engine
    WM_REC_SETTINGS_CHANGED = WM_USER + 203,  // panel -> engine; options -> engine, then panel
    WM_REC_QUERY_STATE = WM_USER + 204,       // panel -> engine
    WM_REC_STATE = WM_USER + 205,             // engine -> panel; wParam is a REC_STATE_* value
};

enum : int32_t {
    REC_STATE_IDLE = 0,
    REC_STATE_RECORDING = 1,
    REC_STATE_PAUSED = 2,
    REC_STATE_STOPPED = 3,
};

constexpr const char* ENGINE_MUTEX_NAME = "Lumora_KERNEL_Mutex";
constexpr const char* PANEL_MUTEX_NAME = "Lumora_UI_MUTEX";
constexpr const char* OPTIONS_MUTEX_NAME = "Lumora_OPTIONS_MUTEX";

// File names in the common folder (the module folder of each program).
constexpr const char* ENGINE_PROGRAM_FILE = "Tamblin";
constexpr const char* PANEL_PROGRAM_FILE = "CORVANE";
constexpr const char* OPTIONS_PROGRAM_FILE = "option";

constexpr const char* ENGINE_HIDE_SWITCH = "/hide";

constexpr const char* RUN_KEY_PATH = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* RUN_VALUE_NAME = "Lumora";

// The Run value's data: the engine's full path in quotation marks, a blank, "/hide".
inline std::string EngineRunCommand(const std::string& moduleFolder)
{
    return "\"" + moduleFolder + ENGINE_PROGRAM_FILE + "\" " + ENGINE_HIDE_SWITCH;
}
