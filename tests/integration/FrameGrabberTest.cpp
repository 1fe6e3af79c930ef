// GrabFrame's picture on a real Xvfb, read through a capturing sink: where each overlay
// lands, the watermark's placements and blend, and the cursor in each mode.

#include "CFrameGrabber.h"
#include "CapturingSink.h"
#include "CursorFiles.h"
#include "TestEnvironment.h"
#include "XDrawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace testenv;

namespace {

// Screen of the private server. Cell edges checked below at 640, 1280, 360 and 720 make a 3 x 3
// grid of 640 x 360 cells.
constexpr int SCREEN_WIDTH = 1920;
constexpr int SCREEN_HEIGHT = 1080;
// Colours as 0xRRGGBB, the same form sink.At returns a pixel in.
constexpr uint32_t GREY = 0x808080;
constexpr uint32_t BLUE = 0x0000FF;

// Every grabber gets this one clock, so the drawn time stamp and its width are the same on each
// run.
const platform::LocalTime FIXED_TIME{2009, 6, 5, 9, 5, 3};

struct Box {
    // Starts inverted, left above right, so a box no pixel was added to reports Empty. Edges are
    // inclusive: a 30-pixel-wide fill at x 10 gives right 39.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
    bool Empty() const { return left > right; }
    double CentreX() const { return (left + right) / 2.0; }
    double CentreY() const { return (top + bottom) / 2.0; }
};

// The box of every pixel that differs from the background colour.
Box Differing(const CCapturingSink& sink, uint32_t background)
{
    Box box;
    // Reads every pixel row by row, about two million reads for a full 1920 x 1080 frame.
    for (int y = 0; y < sink.Height(); ++y)
        for (int x = 0; x < sink.Width(); ++x)
            if (sink.At(x, y) != background) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// snprintf cuts text longer than the field to its size less one and always ends it with a NUL, so
// a long path cannot run past the fixed setting buffer.
void CopyText(char (&field)[SETTING_TEXT_SIZE], const std::string& text) { std::snprintf(field, sizeof field, "%s", text.c_str()); }

class FrameGrabber : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Qt's offscreen platform starts the application without a display of its own.
        // QFontMetrics and writing PNG files need the application object. argc and argv are static
        // because QGuiApplication keeps references to them for its whole life.
        static int argc = 1;
        static char name[] = "frame_grabber_test";
        static char* argv[] = {name, nullptr};
        s_app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // One application serves the whole suite and is deleted after its last test.
        delete s_app;
        s_app = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ready());
        ASSERT_TRUE(m_drawing.Ready());
        // Each test starts from a grey screen, so Differing(sink, GREY) sees only what the test
        // drew or the grabber laid over it.
        Fill(GREY);
        // Whole screen, no cursor and a fully opaque watermark unless a test changes them. Every
        // other setting stays zero from the value-initialised record, which leaves each overlay
        // off.
        m_settings.screenArea = 1;
        m_settings.cursorMode = 0;
        m_settings.watermarkTransparency = 1.0f;
    }

    void Fill(uint32_t rgb)
    {
        m_drawing.FillRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, rgb);
        m_drawing.Sync();
    }

    void MovePointer(int x, int y)
    {
        int code = -1;
        // xdotool moves the server's real pointer. A non-zero exit fails the test.
        RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, &code);
        ASSERT_EQ(code, 0);
    }

    // A fresh grabber per frame, as a new recording would have.
    CCapturingSink Grab()
    {
        CCapturingSink sink;
        // The clock lambda always answers FIXED_TIME, so each frame carries the same stamp.
        CFrameGrabber grabber([] { return FIXED_TIME; });
        grabber.GrabFrame(m_settings, sink);
        return sink;
    }

    std::string SolidPng(int width, int height, QRgb colour)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        // The file name carries the size, so images of different sizes in one test do not
        // overwrite each other.
        const std::string path = m_dir / ("mark" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }

    static QGuiApplication* s_app;
    // Members are built in declaration order, so the private server exists before the drawing
    // client and the temporary folder are made.
    CPrivateXServer m_server{SCREEN_WIDTH, SCREEN_HEIGHT};
    CXDrawing m_drawing;
    CTempDir m_dir;
    SettingRecord m_settings{};
};
QGuiApplication* FrameGrabber::s_app = nullptr;

}  // namespace

TEST_F(FrameGrabber, ScreenPicturePassesUnchangedWithoutOverlays)
{
    // A 30 x 40 fill at 10,20 covers x 10..39 and y 20..59 inclusive, the box checked below.
    m_drawing.FillRect(10, 20, 30, 40, 0x12AB34);
    m_drawing.Sync();
    const CCapturingSink sink = Grab();
    // One grab hands exactly one frame to the sink.
    ASSERT_EQ(sink.Frames(), 1);
    EXPECT_EQ(sink.Width(), SCREEN_WIDTH);
    EXPECT_EQ(sink.Height(), SCREEN_HEIGHT);
    const Box box = Differing(sink, GREY);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 20);
    EXPECT_EQ(box.right, 39);
    EXPECT_EQ(box.bottom, 59);
    EXPECT_EQ(sink.At(10, 20), 0x12AB34u);
}

// The bottom-right cell spans 1280..1919 by 720..1079, so a stamp centred in it sits near 1600,
// 900.
TEST_F(FrameGrabber, TimeStampCentredInBottomRightCell)
{
    m_settings.timeStampOn = 1;
    m_settings.timeStampFormat = 2;
    m_settings.timeStampPosition = 1038;
    m_settings.timeStampColor = RGB(255, 255, 255);
    m_settings.timeStampFont.lfHeight = -40;
    const CCapturingSink sink = Grab();
    const Box box = Differing(sink, GREY);
    ASSERT_FALSE(box.Empty());
    EXPECT_GE(box.left, 1280);
    EXPECT_GE(box.top, 720);
    EXPECT_NEAR(box.CentreX(), 1600, 3);
    EXPECT_NEAR(box.CentreY(), 900, 6);
    // The whole date and time, not a shorter format.
    QFont font = QGuiApplication::font();
    font.setPixelSize(40);
    // Measured with a 40-pixel font to match lfHeight -40. The 8-pixel tolerance allows for glyph
    // side bearings.
    EXPECT_NEAR(box.right - box.left + 1, QFontMetrics(font).horizontalAdvance("2009/06/05 09:05:03"), 8);
}

TEST_F(FrameGrabber, CaptionCentredInCellOfCustomArea)
{
    // screenArea 0 grabs customRect instead of the screen, so the frame is 300 x 300. Its centre
    // cell, position 1034, spans 100..199 in both axes around 150.
    m_settings.screenArea = 0;
    m_settings.customRect = {100, 100, 400, 400};
    m_settings.captionOn = 1;
    CopyText(m_settings.captionText, "Ok");
    m_settings.captionPosition = 1034;
    m_settings.captionColor = RGB(255, 0, 0);
    m_settings.captionFont.lfHeight = -20;
    const CCapturingSink sink = Grab();
    EXPECT_EQ(sink.Width(), 300);
    EXPECT_EQ(sink.Height(), 300);
    const Box box = Differing(sink, GREY);
    ASSERT_FALSE(box.Empty());
    EXPECT_GE(box.left, 100);
    EXPECT_LE(box.right, 199);
    EXPECT_NEAR(box.CentreX(), 150, 3);
    EXPECT_NEAR(box.CentreY(), 150, 5);
}

TEST_F(FrameGrabber, WideCaptionStartsAtCellLeftEdgeAndUnknownPositionIsTopLeft)
{
    m_settings.captionOn = 1;
    CopyText(m_settings.captionText, "A caption far wider than one third of the screen");
    m_settings.captionColor = RGB(0, 0, 0);
    m_settings.captionFont.lfHeight = -48;
    // 1030 is the top-left cell, 0..639 by 0..359. Text wider than the cell starts at its left
    // edge rather than being centred off the frame. It is still centred vertically at 180.
    m_settings.captionPosition = 1030;
    const CCapturingSink topLeft = Grab();
    const Box box = Differing(topLeft, GREY);
    ASSERT_FALSE(box.Empty());
    EXPECT_LE(box.left, 6);  // the first glyph's side bearing
    EXPECT_GT(box.right, 640);
    EXPECT_NEAR(box.CentreY(), 180, 8);
    // Positions outside 1030..1038 give a picture identical pixel for pixel to the top-left one.
    for (int unknown : {0, 1029, 1039, -1}) {
        m_settings.captionPosition = unknown;
        EXPECT_EQ(Grab().Pixels(), topLeft.Pixels()) << unknown;
    }
}

TEST_F(FrameGrabber, WaterMarkKeptSizeCentredOrStretched)
{
    Fill(BLUE);
    m_settings.watermarkOn = 1;
    m_settings.watermarkPosition = 1030;
    CopyText(m_settings.watermarkImage, SolidPng(200, 100, qRgb(255, 0, 0)));
    // A 200 x 100 image fits the 640 x 360 cell, so it keeps its size and is centred. Left is (640
    // - 200) / 2 = 220, top is (360 - 100) / 2 = 130, and right is 220 + 199 = 419.
    CCapturingSink sink = Grab();
    Box box = Differing(sink, BLUE);
    EXPECT_EQ(box.left, 220);
    EXPECT_EQ(box.top, 130);
    EXPECT_EQ(box.right, 419);
    EXPECT_EQ(box.bottom, 229);
    EXPECT_EQ(sink.At(300, 200), 0xFF0000u);

    // An 800-pixel-wide image does not fit, so it is stretched over the whole cell, 0..639 by
    // 0..359.
    CopyText(m_settings.watermarkImage, SolidPng(800, 100, qRgb(255, 0, 0)));
    sink = Grab();
    box = Differing(sink, BLUE);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 639);
    EXPECT_EQ(box.bottom, 359);
    EXPECT_EQ(sink.At(639, 359), 0xFF0000u);

    // The same stretched image in the bottom-right cell starts at 1280, 720.
    m_settings.watermarkPosition = 1038;
    box = Differing(Grab(), BLUE);
    EXPECT_EQ(box.left, 1280);
    EXPECT_EQ(box.top, 720);
}

TEST_F(FrameGrabber, WaterMarkOpacityBlendsAndBadFilesDrawNothing)
{
    Fill(BLUE);
    m_settings.watermarkOn = 1;
    m_settings.watermarkPosition = 1034;
    m_settings.watermarkTransparency = 0.5f;
    CopyText(m_settings.watermarkImage, SolidPng(100, 100, qRgb(255, 0, 0)));
    CCapturingSink sink = Grab();
    // Half-opaque red over blue gives about half of each: red near 128, blue near 127, green still
    // 0.
    const uint32_t mixed = sink.At(960, 540);
    EXPECT_NEAR(static_cast<int>(mixed >> 16), 128, 2);
    EXPECT_EQ(static_cast<int>((mixed >> 8) & 0xFF), 0);
    EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 127, 2);

    // At zero opacity the watermark leaves the picture untouched.
    m_settings.watermarkTransparency = 0.0f;
    EXPECT_TRUE(Differing(Grab(), BLUE).Empty());

    m_settings.watermarkTransparency = 1.0f;
    WriteFile(m_dir / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    // A corrupt PNG, a missing file, a folder and an empty path each still give one frame with no
    // watermark drawn.
    for (const std::string& bad : {m_dir / "broken.png", m_dir / "missing.png", m_dir.Path(), std::string()}) {
        CopyText(m_settings.watermarkImage, bad);
        sink = Grab();
        EXPECT_EQ(sink.Frames(), 1) << bad;
        EXPECT_TRUE(Differing(sink, BLUE).Empty()) << bad;
    }
}

TEST_F(FrameGrabber, LaterOverlaysPaintOverEarlierOnes)
{
    m_settings.captionOn = 1;
    CopyText(m_settings.captionText, "hidden");
    m_settings.captionColor = RGB(255, 255, 255);
    m_settings.captionPosition = 1034;
    m_settings.watermarkOn = 1;
    m_settings.watermarkPosition = 1034;
    // The caption and a 900 x 10 image share the centre cell. The image is too wide, so it is
    // stretched over the whole cell, 640..1279 by 360..719.
    CopyText(m_settings.watermarkImage, SolidPng(900, 10, qRgb(0, 255, 0)));
    const CCapturingSink sink = Grab();
    const Box box = Differing(sink, GREY);
    EXPECT_EQ(box.left, 640);
    EXPECT_EQ(box.top, 360);
    EXPECT_EQ(box.right, 1279);
    EXPECT_EQ(box.bottom, 719);
    // The centre pixel is green, not the white caption, and the differing box is exactly the cell.
    // So the watermark is painted after the caption and covers it.
    EXPECT_EQ(sink.At(960, 540), 0x00FF00u);
}

TEST_F(FrameGrabber, DisplayCursorAtPointerLessHotSpotAndHiddenInModeZero)
{
    MovePointer(300, 200);
    m_settings.cursorMode = 1;
    // Mode 1 draws the server's own cursor at the pointer.
    const Box box = Differing(Grab(), GREY);
    ASSERT_FALSE(box.Empty());
    // The server's default cursor has its hot spot in its middle.
    EXPECT_NEAR(box.CentreX(), 300, 2);
    EXPECT_NEAR(box.CentreY(), 200, 2);
    // A bound on the drawn cursor's width.
    EXPECT_LT(box.right - box.left, 64);

    // Mode 0 and values outside the known modes draw no cursor.
    for (int mode : {0, 3, -1}) {
        m_settings.cursorMode = mode;
        EXPECT_TRUE(Differing(Grab(), GREY).Empty()) << mode;
    }
}

TEST_F(FrameGrabber, FileCursorInModeTwo)
{
    // An 8 x 8 green square at 10,10 of a 32 x 32 cursor whose hot spot is its corner.
    auto square = [](int x, int y) -> uint32_t { return x >= 10 && x < 18 && y >= 10 && y < 18 ? 0xFF00FF00u : 0u; };
    const std::string path = m_dir / "square.cur";
    // One 32 x 32 entry with its hot spot at 10,10, the square's top-left pixel, so the square's
    // corner lands on the pointer.
    ASSERT_TRUE(WriteFile(path, CurFile({{32, 32, 10, 10, BitmapEntry(32, 32, 32, {}, square, [](int, int) { return true; })}})));
    MovePointer(300, 200);
    m_settings.cursorMode = 2;
    CopyText(m_settings.cursorFile, path);
    CCapturingSink sink = Grab();
    Box box = Differing(sink, GREY);
    // Pointer 300,200 less hot spot 10,10 puts the image at 290,190, so the square's pixels 10..17
    // land at 300..307.
    EXPECT_EQ(box.left, 300);
    EXPECT_EQ(box.top, 200);
    EXPECT_EQ(box.right, 307);
    EXPECT_EQ(box.bottom, 207);
    EXPECT_EQ(sink.At(303, 203), 0x00FF00u);

    // Relative to a custom area's origin, and clipped at its edge.
    m_settings.screenArea = 0;
    // With the area's origin at 296,150, the square's corner 300,200 appears at 4,50 in the frame.
    m_settings.customRect = {296, 150, 500, 400};
    box = Differing(Grab(), GREY);
    EXPECT_EQ(box.left, 4);
    EXPECT_EQ(box.top, 50);
    // With the origin at 304,204, the square's 300..307 becomes -4..3, so only 0..3 in each axis
    // is drawn.
    m_settings.customRect = {304, 204, 500, 400};
    box = Differing(Grab(), GREY);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 3);
    EXPECT_EQ(box.bottom, 3);
    // The pointer outside the area: nothing drawn.
    m_settings.customRect = {600, 600, 800, 800};
    sink = Grab();
    EXPECT_EQ(sink.Frames(), 1);
    EXPECT_TRUE(Differing(sink, GREY).Empty());

    m_settings.screenArea = 1;
    // A truncated cursor file, a missing file and an empty path each draw no cursor yet still give
    // a frame.
    WriteFile(m_dir / "bad.cur", {0, 0, 2, 0, 1, 0, 32, 32});
    for (const std::string& bad : {m_dir / "bad.cur", m_dir / "missing.cur", std::string()}) {
        CopyText(m_settings.cursorFile, bad);
        sink = Grab();
        EXPECT_EQ(sink.Frames(), 1) << bad;
        EXPECT_TRUE(Differing(sink, GREY).Empty()) << bad;
    }
}

TEST_F(FrameGrabber, RefusedCaptureAreaGivesNoFrame)
{
    m_settings.screenArea = 0;
    // A zero-width area, one far larger than the screen, and one whose width overflows int each
    // give no frame.
    for (const RECT& r : {RECT{10, 10, 10, 100}, RECT{0, 0, 100000, 100000}, RECT{INT_MIN, 0, INT_MAX, 10}}) {
        m_settings.customRect = r;
        EXPECT_EQ(Grab().Frames(), 0);
    }
}
