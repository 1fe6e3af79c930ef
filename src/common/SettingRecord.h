/*
 * Defines the settings record with a layout free of padding: each field is four bytes, a 260-byte
 * text array or a 60-byte LOGFONTA, so every offset stays a multiple of four, and the assertions
 * below pin each one.
 */
#pragma once
// The one settings record shared by the engine, the control panel and the options editor.
// Stored whole as 1296 bytes; the layout is the contract between the programs.

#include "RecordTypes.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t SETTING_TEXT_SIZE = 260;  // NUL-terminated, at most 259 bytes
// SettingsStore reads at most this many bytes and writes exactly this many, so it must stay equal
// to sizeof(SettingRecord), as the assertion below checks.
constexpr std::size_t SETTING_RECORD_SIZE = 1296;

// Overlay positions on the 3 x 3 grid over the capture area.
enum : int32_t {
    // The nine values run on consecutively in reading order, so the offset from POSITION_TOP_LEFT
    // gives row and column: POSITION_CENTRE is 4 past it, row 4 / 3 = 1, column 4 % 3 = 1.
    POSITION_TOP_LEFT = 1030,
    POSITION_TOP_CENTRE,
    POSITION_TOP_RIGHT,
    POSITION_MIDDLE_LEFT,
    POSITION_CENTRE,
    POSITION_MIDDLE_RIGHT,
    POSITION_BOTTOM_LEFT,
    POSITION_BOTTOM_CENTRE,
    POSITION_BOTTOM_RIGHT,
};

struct SettingRecord {
    int32_t recordVideo;
    int32_t recordAudio;
    int32_t fileFormat;  // 1 AVI, 2 FLV, 3 WMV, 4 ASF; anything else is AVI
    char outputFolder[SETTING_TEXT_SIZE];
    int32_t screenArea;  // 0 = customRect, otherwise the full screen
    // Used when screenArea is 0; the options editor's defaults fill it with the whole screen, from
    // 0, 0 to the screen width and height, while the other programs' defaults leave it all zero.
    RECT customRect;
    int32_t reserved1;
    int32_t reserved2;
    int32_t videoAuto;
    int32_t frameRate;
    // The defaults give 800, that is 800,000 bits per second.
    int32_t bitRate;  // units of 1000 bits per second
    int32_t videoSizeCurrent;
    int32_t scaleTenths;
    int32_t scaledWidth;
    int32_t scaledHeight;
    int32_t reserved3;
    int32_t reserved4;
    int32_t reserved5;
    int32_t cursorMode;  // 0 hide, 1 actual cursor, 2 cursorFile
    char cursorFile[SETTING_TEXT_SIZE];
    int32_t watermarkOn;
    char watermarkImage[SETTING_TEXT_SIZE];
    int32_t watermarkPosition;
    float watermarkTransparency;  // opacity factor 0.0 .. 1.0
    int32_t captionOn;
    char captionText[SETTING_TEXT_SIZE];
    int32_t captionPosition;
    // Red sits in the low byte, so RGB(255, 0, 0) gives 0x000000FF.
    COLORREF captionColor;
    LOGFONTA captionFont;
    int32_t timeStampOn;
    int32_t timeStampFormat;  // 0 date, 1 time, otherwise both
    int32_t timeStampPosition;
    COLORREF timeStampColor;
    LOGFONTA timeStampFont;
    int32_t scaleMoved;
    int32_t autoRecord;
    int32_t reserved6;
};

// watermarkTransparency takes four bytes in the layout, so a host with another float size could
// not share the record.
static_assert(sizeof(float) == 4);
static_assert(sizeof(SettingRecord) == SETTING_RECORD_SIZE);
// Each offset equals the previous offset plus the previous field's size, e.g. captionText at 880
// plus 260 gives captionPosition at 1140, so any inserted padding would fail one of these checks.
static_assert(offsetof(SettingRecord, recordVideo) == 0);
static_assert(offsetof(SettingRecord, recordAudio) == 4);
static_assert(offsetof(SettingRecord, fileFormat) == 8);
static_assert(offsetof(SettingRecord, outputFolder) == 12);
static_assert(offsetof(SettingRecord, screenArea) == 272);
static_assert(offsetof(SettingRecord, customRect) == 276);
static_assert(offsetof(SettingRecord, reserved1) == 292);
static_assert(offsetof(SettingRecord, reserved2) == 296);
static_assert(offsetof(SettingRecord, videoAuto) == 300);
static_assert(offsetof(SettingRecord, frameRate) == 304);
static_assert(offsetof(SettingRecord, bitRate) == 308);
static_assert(offsetof(SettingRecord, videoSizeCurrent) == 312);
static_assert(offsetof(SettingRecord, scaleTenths) == 316);
static_assert(offsetof(SettingRecord, scaledWidth) == 320);
static_assert(offsetof(SettingRecord, scaledHeight) == 324);
static_assert(offsetof(SettingRecord, reserved3) == 328);
static_assert(offsetof(SettingRecord, reserved4) == 332);
static_assert(offsetof(SettingRecord, reserved5) == 336);
static_assert(offsetof(SettingRecord, cursorMode) == 340);
static_assert(offsetof(SettingRecord, cursorFile) == 344);
static_assert(offsetof(SettingRecord, watermarkOn) == 604);
static_assert(offsetof(SettingRecord, watermarkImage) == 608);
static_assert(offsetof(SettingRecord, watermarkPosition) == 868);
static_assert(offsetof(SettingRecord, watermarkTransparency) == 872);
static_assert(offsetof(SettingRecord, captionOn) == 876);
static_assert(offsetof(SettingRecord, captionText) == 880);
static_assert(offsetof(SettingRecord, captionPosition) == 1140);
static_assert(offsetof(SettingRecord, captionColor) == 1144);
static_assert(offsetof(SettingRecord, captionFont) == 1148);
static_assert(offsetof(SettingRecord, timeStampOn) == 1208);
static_assert(offsetof(SettingRecord, timeStampFormat) == 1212);
static_assert(offsetof(SettingRecord, timeStampPosition) == 1216);
static_assert(offsetof(SettingRecord, timeStampColor) == 1220);
static_assert(offsetof(SettingRecord, timeStampFont) == 1224);
static_assert(offsetof(SettingRecord, scaleMoved) == 1284);
static_assert(offsetof(SettingRecord, autoRecord) == 1288);
static_assert(offsetof(SettingRecord, reserved6) == 1292);
