/*
 * Builds a QFont from a settings font description, starting from the application's default font so
 * that zero fields keep the default.
 */
#include "LogFontToQFont.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>

QFont FontFromLogFont(const LOGFONTA& description)
{
    QFont font = QGuiApplication::font();
    // Bounded by LF_FACESIZE, so a name that fills the array without a terminator is not read past
    // its end.
    const std::size_t faceLength = strnlen(description.lfFaceName, LF_FACESIZE);
    if (faceLength > 0)
        font.setFamily(QString::fromUtf8(description.lfFaceName, static_cast<qsizetype>(faceLength)));

    const int64_t height = description.lfHeight;
    if (height < 0) {
        // A negative height is the character height itself, capped at MAX_FONT_PIXELS.
        font.setPixelSize(static_cast<int>(std::min<int64_t>(-height, MAX_FONT_PIXELS)));
    } else if (height > 0) {
        // A cell height includes the internal leading; find the character size that fills it.
        const int cell = static_cast<int>(std::min<int64_t>(height, MAX_FONT_PIXELS));
        font.setPixelSize(cell);
        const int measured = QFontMetrics(font).height();
        if (measured > 0)
            font.setPixelSize(std::clamp(cell * cell / measured, 1, MAX_FONT_PIXELS));
    }
    if (description.lfWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(description.lfWeight, 1, 1000)));
    font.setItalic(description.lfItalic != 0);
    font.setUnderline(description.lfUnderline != 0);
    font.setStrikeOut(description.lfStrikeOut != 0);
    return font;
}
