#pragma once
// Fonts of the text overlays, from the settings record's font descriptions.

#include "common/RecordTypes.h"

#include <QFont>

// Glyphs taller than this are not made: a font size from the settings must not exhaust memory.
constexpr int MAX_FONT_PIXELS = 2048;

// Face name (UTF-8), height (negative: character height in pixels; positive: cell height,
// ascent plus descent; 0: the default size), weight (0: default), italic, underline and
// strike-out. An all-zero description is the application's default font. Needs a
// QGuiApplication.
QFont FontFromLogFont(const LOGFONTA& description);
