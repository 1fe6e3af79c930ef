#pragma once
// Messages and command identifiers of the engine's own window: its hot keys, its
// notification-area icon and that icon's menu. Not part of the protocol between programs.

#include <cstdint>

enum : uint32_t {
    WM_COMMAND = 273,
    WM_HOTKEY = 786,
    WM_LBUTTONDOWN = 513,
    WM_LBUTTONDBLCLK = 515,
    WM_RBUTTONDOWN = 516,
    WM_TRAY_NOTIFY = 2025,  // the icon's callback (WM_USER + 1001)
};

enum : int {
    TRAY_ICON_ID = 129,
    ID_TRAY_EXIT = 6000,
    ID_TRAY_RECORD = 6001,
    ID_TRAY_STOP = 6003,
    ID_TRAY_SHOWHIDE = 6005,
};

// lParam of WM_HOTKEY carries the virtual key in its high word.
constexpr int64_t HotKeyLParam(int virtualKey) { return static_cast<int64_t>(virtualKey) << 16; }
constexpr int HotKeyVirtualKey(int64_t lParam) { return static_cast<int>((lParam >> 16) & 0xffff); }
