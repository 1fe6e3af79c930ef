// Placement rules of the overlays, the time-stamp texts, the capture area and the fonts made
// from the settings' font descriptions.

#include "CaptureArea.h"
#include "LogFontToQFont.h"
#include "OverlayLayout.h"
#include "TimeStampText.h"
#include "WaterMarkImage.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

void ExpectRect(const QRect& r, int x, int y, int w, int h)
{
    EXPECT_EQ(r.x(), x);
    EXPECT_EQ(r.y(), y);
    EXPECT_EQ(r.width(), w);
    EXPECT_EQ(r.height(), h);
}

}  // namespace

// Positions 1030 to 1038 name the nine cells of a 3 x 3 grid, row by row; 1920 x 1080 gives 640 x
// 360 cells, so 1034 sits at (640, 360), and any other position, including 0 and negatives, gives
// the top-left cell.
TEST(OverlayLayout, CellsOfEveryPosition)
{
    struct Case {
        int position, x, y;
    };
    const Case cases[] = {{1030, 0, 0},    {1031, 640, 0},   {1032, 1280, 0},  {1033, 0, 360},
                          {1034, 640, 360}, {1035, 1280, 360}, {1036, 0, 720},   {1037, 640, 720},
                          {1038, 1280, 720}, {0, 0, 0},         {1029, 0, 0},     {1039, 0, 0},
                          {-1034, 0, 0}};
    for (const Case& c : cases) {
        const OverlayCell cell = CellForPosition(c.position, 1920, 1080);
        EXPECT_EQ(cell.x, c.x) << c.position;
        EXPECT_EQ(cell.y, c.y) << c.position;
        EXPECT_EQ(cell.width, 640);
        EXPECT_EQ(cell.height, 360);
    }
    // Cells of a 300 x 300 custom area, and sizes truncated by the division.
    const OverlayCell centre = CellForPosition(1034, 300, 300);
    EXPECT_EQ(centre.x, 100);
    EXPECT_EQ(centre.y, 100);
    // The cell size is 100 / 3 = 33 and 50 / 3 = 16, truncated, and the bottom-right cell starts
    // at 2 * 33 = 66 and 2 * 16 = 32.
    const OverlayCell odd = CellForPosition(1038, 100, 50);
    EXPECT_EQ(odd.x, 66);
    EXPECT_EQ(odd.y, 32);
    EXPECT_EQ(odd.width, 33);
    EXPECT_EQ(odd.height, 16);
}

TEST(OverlayLayout, TextCentredInCellOrStartingAtItsLeftEdge)
{
    const OverlayCell cell = CellForPosition(1030, 1920, 1080);
    // Text narrower than the cell (100 < 640) gets the whole cell; text that is wider (900) starts
    // at the cell's left edge with its own width, and in both cases keeps the cell's height.
    ExpectRect(TextRectangle(cell, 100), 0, 0, 640, 360);
    ExpectRect(TextRectangle(cell, 900), 0, 0, 900, 360);
    // As wide as the cell: the text's own width, which is the same.
    ExpectRect(TextRectangle(CellForPosition(1038, 1920, 1080), 640), 1280, 720, 640, 360);
}

TEST(OverlayLayout, WaterMarkKeptCentredOrStretched)
{
    const OverlayCell cell = CellForPosition(1030, 1920, 1080);
    // An image that fits is centred: ((640 - 200) / 2, (360 - 100) / 2) = (220, 130).
    ExpectRect(WaterMarkRectangle(cell, 200, 100), 220, 130, 200, 100);
    // An image wider than the cell is stretched over the whole cell.
    ExpectRect(WaterMarkRectangle(cell, 800, 100), 0, 0, 640, 360);
    // An image exactly as wide as the cell is stretched too, even though it is much shorter than
    // the cell.
    ExpectRect(WaterMarkRectangle(cell, 640, 10), 0, 0, 640, 360);
    // Narrower but taller than the cell: kept, reaching beyond it at top and bottom.
    ExpectRect(WaterMarkRectangle(cell, 100, 500), 270, -70, 100, 500);
}

TEST(OverlayLayout, TimeStampFormats)
{
    // The fields are year, month, day, hour, minute and second.
    const platform::LocalTime morning{2009, 6, 5, 9, 5, 3};
    // Format 0 is the date, 1 is the time and 2 is both; any other value, such as 5 or -1, also
    // gives both.
    EXPECT_EQ(FormatTimeStamp(0, morning), "2009/06/05");
    EXPECT_EQ(FormatTimeStamp(1, morning), "09:05:03");
    EXPECT_EQ(FormatTimeStamp(2, morning), "2009/06/05 09:05:03");
    EXPECT_EQ(FormatTimeStamp(5, morning), "2009/06/05 09:05:03");
    // Year 987 is padded with a space to four characters, not with a zero.
    EXPECT_EQ(FormatTimeStamp(-1, platform::LocalTime{987, 12, 31, 23, 59, 59}), " 987/12/31 23:59:59");
}

TEST(CaptureAreaRule, FullScreenOrCustomRectangleWithinBounds)
{
    SettingRecord settings{};
    settings.screenArea = 2;  // any non-zero value is the full screen
    settings.customRect = {5, 5, 10, 10};
    // The screen size is given as width, then height.
    std::optional<CaptureArea> area = ComputeCaptureArea(settings, {1366, 768});
    ASSERT_TRUE(area);
    EXPECT_EQ(area->x0, 0);
    EXPECT_EQ(area->width, 1366);
    EXPECT_EQ(area->height, 768);

    settings.screenArea = 0;
    // The rectangle is left, top, right, bottom, so (100, 120) to (400, 400) gives 300 x 280.
    settings.customRect = {100, 120, 400, 400};
    area = ComputeCaptureArea(settings, {1366, 768});
    ASSERT_TRUE(area);
    EXPECT_EQ(area->x0, 100);
    EXPECT_EQ(area->y0, 120);
    EXPECT_EQ(area->width, 300);
    EXPECT_EQ(area->height, 280);

    // Refused: zero width, a bottom above the top, a width one past MAX_CAPTURE_SIDE, and extents
    // whose right minus left cannot be held in an int.
    const RECT refused[] = {{10, 10, 10, 50},  {10, 50, 40, 10}, {0, 0, MAX_CAPTURE_SIDE + 1, 10},
                            {INT_MIN, 0, INT_MAX, 10}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
    for (const RECT& r : refused) {
        settings.customRect = r;
        EXPECT_FALSE(ComputeCaptureArea(settings, {1366, 768})) << r.left << "," << r.top << "," << r.right;
    }
    settings.screenArea = 1;
    // A full-screen area on a 0 x 0 screen gives no area.
    EXPECT_FALSE(ComputeCaptureArea(settings, {0, 0}));
}

TEST(WaterMarkOpacity, AlphaScaledAndClamped)
{
    struct Case {
        float factor;
        int alphaIn, alphaOut;
    };
    // 0.5 halves 200 to 100, 2.0 caps at 255, negative and NaN factors give 0, and a huge factor
    // on alpha 0 stays 0; the colour channels stay as they are.
    const Case cases[] = {{1.0f, 200, 200}, {0.5f, 200, 100}, {0.0f, 255, 0},  {2.0f, 200, 255},
                          {-1.0f, 255, 0},  {std::nanf(""), 255, 0}, {1e30f, 0, 0}};
    for (const Case& c : cases) {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(10, 20, 30, c.alphaIn));
        ScaleAlpha(image, c.factor);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), c.alphaOut) << c.factor;
        EXPECT_EQ(qRed(image.pixel(0, 0)), 10);
    }
}

// Font tests need a QGuiApplication, created once for the suite on the offscreen platform.
class FontFromSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "overlay_layout_test";
        static char* argv[] = {name, nullptr};
        s_app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }
    static QGuiApplication* s_app;
};
QGuiApplication* FontFromSettings::s_app = nullptr;

TEST_F(FontFromSettings, AllZeroIsTheDefaultFont)
{
    const LOGFONTA zero{};
    // An all-zero description maps to the application's default font.
    EXPECT_EQ(FontFromLogFont(zero), QGuiApplication::font());
}

TEST_F(FontFromSettings, FieldsMapToTheFont)
{
    LOGFONTA description{};
    description.lfHeight = -24;
    description.lfWeight = 700;
    description.lfItalic = 1;
    description.lfUnderline = 1;
    description.lfStrikeOut = 1;
    std::strcpy(description.lfFaceName, "DejaVu Serif");
    const QFont font = FontFromLogFont(description);
    // A negative height of -24 becomes pixel size 24, and weight 700 becomes QFont::Bold.
    EXPECT_EQ(font.pixelSize(), 24);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_TRUE(font.italic());
    EXPECT_TRUE(font.underline());
    EXPECT_TRUE(font.strikeOut());
    EXPECT_EQ(font.family(), "DejaVu Serif");
    // QFontInfo checks that the face is actually resolved, so this needs that font installed.
    EXPECT_EQ(QFontInfo(font).family(), "DejaVu Serif");
}

// A positive height is the cell height, so the line height lands within 2 px of it; the same
// number given negative is the character height, and the line comes out taller.
TEST_F(FontFromSettings, PositiveHeightIsTheCellHeight)
{
    for (int cell : {12, 30, 64}) {
        LOGFONTA description{};
        description.lfHeight = cell;
        const QFont font = FontFromLogFont(description);
        EXPECT_NEAR(QFontMetrics(font).height(), cell, 2) << cell;
        description.lfHeight = -cell;
        EXPECT_GT(QFontMetrics(FontFromLogFont(description)).height(), cell) << "character height " << cell;
    }
}

TEST_F(FontFromSettings, ExtremeHeightsAreBounded)
{
    LOGFONTA description{};
    // Neither INT_MIN, which cannot be negated in an int, nor INT_MAX may leave the pixel size
    // outside 1 to MAX_FONT_PIXELS.
    for (int height : {INT_MIN, INT_MAX}) {
        description.lfHeight = height;
        EXPECT_LE(FontFromLogFont(description).pixelSize(), MAX_FONT_PIXELS);
        EXPECT_GE(FontFromLogFont(description).pixelSize(), 1);
    }
    description.lfHeight = 0;
    description.lfWeight = INT_MAX;
    // A huge weight is capped at 1000.
    EXPECT_LE(FontFromLogFont(description).weight(), 1000);
}
