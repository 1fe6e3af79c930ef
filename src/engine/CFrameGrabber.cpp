/*
 * Builds each frame in place in the screen grabber's pixel buffer. GrabFrame works out the capture
 * area, grabs it and wraps the pixels in a QImage without copying them. It paints the cursor, then
 * the enabled time stamp, caption and watermark through one QPainter, and hands that same buffer
 * to the sink. Fonts, the file cursor and the watermark are cached in members next to the setting
 * they came from, and are rebuilt only when that setting changes.
 */
#include "CFrameGrabber.h"

#include "CaptureArea.h"
#include "LogFontToQFont.h"
#include "OverlayLayout.h"
#include "TimeStampText.h"
#include "WaterMarkImage.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <cstring>

namespace {

// Text fields of the record are NUL-terminated within their 260 bytes, or cut there.
std::string RecordText(const char (&field)[SETTING_TEXT_SIZE]) { return std::string(field, strnlen(field, SETTING_TEXT_SIZE)); }

// Checks the type of the application object, not just whether one exists: under a plain
// QCoreApplication this gives false, and both text overlays then draw nothing.
bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Draws a cursor with its top-left corner at (left, top) of the frame; what falls outside is
// clipped away.
void PaintCursor(QImage& frame, const platform::CursorImage& cursor, int left, int top)
{
    // Wraps the cursor's ARGB words without copying them, four bytes per pixel; a 32-pixel-wide
    // cursor has 128-byte rows.
    const QImage picture(reinterpret_cast<const uchar*>(cursor.argb.data()), cursor.width, cursor.height,
                         cursor.width * 4, QImage::Format_ARGB32_Premultiplied);
    {
        // Scoped so that the painter has finished before the XOR pass below writes to scanLine
        // directly.
        QPainter painter(&frame);
        painter.drawImage(QPoint(left, top), picture);
    }
    if (cursor.invert.empty())
        return;
    // Each invert entry is XORed into the frame pixel under it, in row-major order; rows and
    // columns outside the frame are skipped, so a cursor at left -5 leaves its first five columns
    // unflipped.
    for (int y = 0; y < cursor.height; ++y) {
        const int frameY = top + y;
        if (frameY < 0 || frameY >= frame.height())
            continue;
        auto* row = reinterpret_cast<uint32_t*>(frame.scanLine(frameY));
        for (int x = 0; x < cursor.width; ++x) {
            const int frameX = left + x;
            if (frameX >= 0 && frameX < frame.width())
                row[frameX] ^= cursor.invert[std::size_t(y) * std::size_t(cursor.width) + std::size_t(x)];
        }
    }
}

}  // namespace

CFrameGrabber::CFrameGrabber(platform::LocalClock clock) : m_clock(std::move(clock)) {}

void CFrameGrabber::GrabFrame(const SettingRecord& settings, CVideoSink& sink)
{
    // With screenArea zero, an empty ScreenDimensions is passed and the primary screen is not
    // queried.
    const platform::ScreenDimensions screen =
        settings.screenArea != 0 ? m_screen.PrimaryScreenSize() : platform::ScreenDimensions{};
    const std::optional<CaptureArea> area = ComputeCaptureArea(settings, screen);
    if (!area)
        return;
    uint8_t* pixels = m_screen.Grab(area->x0, area->y0, area->width, area->height);
    if (!pixels)
        return;
    // Format_RGB32 over the grabbed buffer, not a copy, so the overlays painted below change the
    // bytes that the last line hands to the sink.
    QImage frame(pixels, area->width, area->height, area->width * 4, QImage::Format_RGB32);

    // The cursor goes in first, so the time stamp, caption and watermark are painted over it.
    DrawCursor(settings, frame, area->x0, area->y0);
    {
        QPainter painter(&frame);
        if (settings.timeStampOn)
            DrawTimeStamp(settings, painter, area->width, area->height);
        if (settings.captionOn)
            DrawCaption(settings, painter, area->width, area->height);
        if (settings.watermarkOn)
            DrawWaterMark(settings, painter, area->width, area->height);
    }
    sink.WriteVideoFrame(area->width, area->height, pixels);
}

void CFrameGrabber::DrawCursor(const SettingRecord& settings, QImage& frame, int x0, int y0)
{
    int x = 0;
    int y = 0;
    const platform::CursorImage* cursor = nullptr;
    // Mode 1 takes the display's cursor shape and position into the reused m_currentCursor. Mode 2
    // takes the shape from the cursor file and only the position from the display. Any other mode
    // draws no cursor.
    if (settings.cursorMode == 1) {
        if (m_cursorReader.CurrentCursor(m_currentCursor, x, y))
            cursor = &m_currentCursor;
    } else if (settings.cursorMode == 2) {
        cursor = FileCursor(RecordText(settings.cursorFile));
        if (cursor && !m_cursorReader.PointerPosition(x, y))
            cursor = nullptr;
    }
    if (!cursor)
        return;
    // The hotspot sits on the pointer, so the top-left is pointer minus hotspot minus area origin:
    // pointer (500,300), hotspot (4,2) and an area at (100,100) give (396,198).
    PaintCursor(frame, *cursor, x - cursor->hotX - x0, y - cursor->hotY - y0);
}

const platform::CursorImage* CFrameGrabber::FileCursor(const std::string& path)
{
    // The optional starts empty, so the first call always loads. A file that fails to load is also
    // kept, as an empty result, and gives null until the path changes.
    if (m_cursorFilePath != path) {
        m_fileCursor = platform::LoadCursorFile(path);
        m_cursorFilePath = path;
    }
    return m_fileCursor ? &*m_fileCursor : nullptr;
}

const QFont& CFrameGrabber::FontFor(CachedFont& cache, const LOGFONTA& description)
{
    // The whole LOGFONTA is copied byte for byte as the key, so a change in any field rebuilds the
    // font.
    std::array<char, sizeof(LOGFONTA)> key{};
    std::memcpy(key.data(), &description, sizeof description);
    // The empty optional forces the first build even if the zeroed key matches.
    if (!cache.font || cache.key != key) {
        cache.font = FontFromLogFont(description);
        cache.key = key;
    }
    return *cache.font;
}

void CFrameGrabber::DrawCellText(QPainter& painter, const QString& text, const QFont& font, COLORREF colour,
                                 int positionId, int width, int height)
{
    // The cell comes from the position id and frame size. TextRectangle sizes the box from the
    // measured text width, and the text is centred in it on one line.
    const OverlayCell cell = CellForPosition(positionId, width, height);
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    painter.setFont(font);
    painter.setPen(QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
    painter.drawText(TextRectangle(cell, textWidth), Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CFrameGrabber::DrawTimeStamp(const SettingRecord& settings, QPainter& painter, int width, int height)
{
    if (!HaveGuiApplication())
        return;
    // The clock is read on every frame, so each frame shows the time of its own grab.
    const std::string text = FormatTimeStamp(settings.timeStampFormat, m_clock());
    DrawCellText(painter, QString::fromUtf8(text.c_str()), FontFor(m_timeStampFont, settings.timeStampFont),
                 settings.timeStampColor, settings.timeStampPosition, width, height);
}

void CFrameGrabber::DrawCaption(const SettingRecord& settings, QPainter& painter, int width, int height)
{
    if (!HaveGuiApplication())
        return;
    const std::string text = RecordText(settings.captionText);
    // An empty caption paints nothing.
    if (text.empty())
        return;
    DrawCellText(painter, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 FontFor(m_captionFont, settings.captionFont), settings.captionColor, settings.captionPosition,
                 width, height);
}

void CFrameGrabber::DrawWaterMark(const SettingRecord& settings, QPainter& painter, int width, int height)
{
    std::pair<std::string, float> key{RecordText(settings.watermarkImage), settings.watermarkTransparency};
    // Compared bit for bit, so that a factor that is not a number does not reload every frame.
    if (!m_waterMarkKey || m_waterMarkKey->first != key.first ||
        std::memcmp(&m_waterMarkKey->second, &key.second, sizeof(float)) != 0) {
        // A failed load gives a null image, which is cached under the key like a good one. Nothing
        // is drawn until the path or the factor changes.
        m_waterMark = LoadWaterMark(key.first, key.second);
        m_waterMarkKey = std::move(key);
    }
    if (m_waterMark.isNull())
        return;
    const OverlayCell cell = CellForPosition(settings.watermarkPosition, width, height);
    const QRect target = WaterMarkRectangle(cell, m_waterMark.width(), m_waterMark.height());
    // Smooth scaling is used only when the target size differs from the image; an unscaled image
    // is drawn pixel for pixel.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != m_waterMark.size());
    painter.drawImage(target, m_waterMark, m_waterMark.rect());
}
