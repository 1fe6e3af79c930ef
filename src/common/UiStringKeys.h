#pragma once
// Every (section, key) of "Strings.xml" that the programs look up, one constant each
// (UIS_<SECTION>_<KEY>), and the list of all of them for checking a strings file.

#include <string_view>

struct UiStringKey {
    std::string_view section;
    std::string_view key;
};

// X(SECTION, KEY) for each text, in the order of the programs' use.
#define LUMORA_UI_STRING_KEYS(X)                                                                  \
    /* options editor: tab titles, Capture, Video and Effects pages, effects options */          \
    X(OPTIONS, CAPTURE) X(OPTIONS, VIDEO) X(OPTIONS, EFFECTS)                                     \
    X(OPTIONS, FILE) X(OPTIONS, SAVEASAVI) X(OPTIONS, SAVEASFLV) X(OPTIONS, SAVEASWMV)            \
    X(OPTIONS, SAVEASASF) X(OPTIONS, OUTPUTFOLDER) X(OPTIONS, SCREENAREA) X(OPTIONS, FULLSCREEN)  \
    X(OPTIONS, CUSTOMAREA) X(OPTIONS, SELECTAREA) X(OPTIONS, STARTX) X(OPTIONS, STARTY)           \
    X(OPTIONS, WIDTH) X(OPTIONS, HEIGHT)                                                          \
    X(OPTIONS, VIDEOCONF) X(OPTIONS, AUTO) X(OPTIONS, MANUAL) X(OPTIONS, MANUALCONF)              \
    X(OPTIONS, FRAMERATE) X(OPTIONS, FRAMESEC) X(OPTIONS, BITRATE) X(OPTIONS, KBSEC)              \
    X(OPTIONS, VIDEOSIZE) X(OPTIONS, CURRENTSIZE) X(OPTIONS, SCALING)                             \
    X(OPTIONS, CURSOR) X(OPTIONS, HIDECURSOR) X(OPTIONS, SHOWCURSOR)                              \
    X(OPTIONS, SHOWCURSORFROMFILE) X(OPTIONS, TIMESTAMP) X(OPTIONS, ADDTIMESTAMP)                 \
    X(OPTIONS, FORMAT) X(OPTIONS, OPTIONS) X(OPTIONS, CAPTIONTEXT) X(OPTIONS, ADDCAPTIONTEXT)     \
    X(OPTIONS, INPUTTEXT) X(OPTIONS, WATERMARK) X(OPTIONS, ADDWATERMARK) X(OPTIONS, IMAGEPATH)    \
    X(OPTIONS, POSITION) X(OPTIONS, FONT) X(OPTIONS, TEXTCOLOR) X(OPTIONS, TRANSPARENCY)          \
    /* control panel's popup menus; OPTIONS is also the options editor's caption */              \
    X(CORVANEMENU, RECORD) X(CORVANEMENU, PAUSE) X(CORVANEMENU, STOP)                             \
    X(CORVANEMENU, RECORDFULLSCREEN) X(CORVANEMENU, RECORDCUSTOMAREA)                             \
    X(CORVANEMENU, RECORDAUDIO) X(CORVANEMENU, RECORDVIDEO)                                       \
    X(CORVANEMENU, HIDECURSOR) X(CORVANEMENU, SHOWCURSOR) X(CORVANEMENU, SHOWCURSORFROMFILE)      \
    X(CORVANEMENU, ADDTIMESTAMP) X(CORVANEMENU, ADDWATERMARK) X(CORVANEMENU, ADDCAPTIONTEXT)      \
    X(CORVANEMENU, OPTIONS) X(CORVANEMENU, RECORDAUTORECORD) X(CORVANEMENU, AUDIOSETTING)         \
    X(CORVANEMENU, VIEWFOLDER) X(CORVANEMENU, LUMORAHELP) X(CORVANEMENU, ABOUT)                   \
    /* control panel: menu buttons and the labels on its face */                                 \
    X(CORVANE, CAPTURE) X(CORVANE, EFFECTS) X(CORVANE, TOOLS) X(CORVANE, HELP)                    \
    X(CORVANE, SELECTAREA) X(CORVANE, SETTING) X(CORVANE, FULLSCREEN) X(CORVANE, CUSTOM)          \
    X(CORVANE, VIDEO) X(CORVANE, AUDIO)                                                           \
    /* control panel's About box */                                                              \
    X(ABOUT, TITLE) X(ABOUT, PRODUCT) X(ABOUT, COPYRIGHT) X(ABOUT, WEBSITE)                       \
    /* region picker; CURRENTPOS formats x, y; STARTPOS left, top, width, height (%d each) */    \
    X(SELECTCUSTOM, TITLE) X(SELECTCUSTOM, CURRENTPOS) X(SELECTCUSTOM, INTRO)                     \
    X(SELECTCUSTOM, STARTPOS) X(SELECTCUSTOM, PRESSED) X(SELECTCUSTOM, ADJUST)                    \
    /* engine: tray tip and menu, hot-key warnings, recording messages */                        \
    X(TAMBLIN, TRAYICON) X(TAMBLIN, HIDE) X(TAMBLIN, OPEN) X(TAMBLIN, STOP) X(TAMBLIN, RECORD)    \
    X(TAMBLIN, RESUME) X(TAMBLIN, PAUSE) X(TAMBLIN, EXIT) X(TAMBLIN, F9WARN) X(TAMBLIN, F10WARN)  \
    X(TAMBLIN, DISKUSAGE) X(TAMBLIN, ERRORMSG)

#define LUMORA_UI_STRING_CONSTANT(section, key) inline constexpr UiStringKey UIS_##section##_##key {#section, #key};
LUMORA_UI_STRING_KEYS(LUMORA_UI_STRING_CONSTANT)
#undef LUMORA_UI_STRING_CONSTANT

#define LUMORA_UI_STRING_ENTRY(section, key) UIS_##section##_##key,
inline constexpr UiStringKey ALL_UI_STRING_KEYS[] = {LUMORA_UI_STRING_KEYS(LUMORA_UI_STRING_ENTRY)};
#undef LUMORA_UI_STRING_ENTRY
