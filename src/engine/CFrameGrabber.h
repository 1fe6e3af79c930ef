#pragma once
// Makes one video frame per call: the capture area of the screen, the mouse cursor, the time
// stamp, the caption and the watermark, handed to a video sink.

#include "CVideoSink.h"
#include "common/SettingRecord.h"
#include "platform/cursor.h"
#include "platform/local_clock.h"
#include "platform/screen.h"

#include <QFont>
#include <QImage>

#include <array>
#include <optional>
#include <string>

class QPainter;

// One per recording, used only by the recording thread. Fonts, the cursor file and the
// decoded watermark are kept from frame to frame while their settings stay the same, so a
// changed setting shows at the next recording at the latest. Text overlays need a
// QGuiApplication in the process; without one they are left out.
class CFrameGrabber {
public:
    explicit CFrameGrabber(platform::LocalClock clock = platform::ReadLocalTime);

    platform::ScreenDimensions PrimaryScreenSize() const { return m_screen.PrimaryScreenSize(); }

    // Grabs, paints the overlays the settings enable and calls sink.WriteVideoFrame with the
    // capture size. A capture area that ComputeCaptureArea refuses gives no frame.
    void GrabFrame(const SettingRecord& settings, CVideoSink& sink);

private:
    struct CachedFont {
        std::array<char, sizeof(LOGFONTA)> key{};
        std::optional<QFont> font;
    };

    void DrawCursor(const SettingRecord& settings, QImage& frame, int x0, int y0);
    void DrawTimeStamp(const SettingRecord& settings, QPainter& painter, int width, int height);
    void DrawCaption(const SettingRecord& settings, QPainter& painter, int width, int height);
    void DrawWaterMark(const SettingRecord& settings, QPainter& painter, int width, int height);
    void DrawCellText(QPainter& painter, const QString& text, const QFont& font, COLORREF colour, int positionId,
                      int width, int height);
    const QFont& FontFor(CachedFont& cache, const LOGFONTA& description);
    const platform::CursorImage* FileCursor(const std::string& path);

    platform::LocalClock m_clock;
    platform::CScreenGrabber m_screen;
    platform::CCursorReader m_cursorReader;
    platform::CursorImage m_currentCursor;  // reused buffer for the display's cursor
    CachedFont m_timeStampFont;
    CachedFont m_captionFont;
    std::optional<std::string> m_cursorFilePath;  // the path m_fileCursor was loaded from
    std::optional<platform::CursorImage> m_fileCursor;
    std::optional<std::pair<std::string, float>> m_waterMarkKey;  // path and factor of m_waterMark
    QImage m_waterMark;
};
