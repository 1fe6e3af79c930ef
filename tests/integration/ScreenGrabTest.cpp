// The screen stand-in on a real Xvfb: exact pixels through MIT-SHM and plain GetImage, and
// rectangles reaching off the screen filled with black.

#include "TestEnvironment.h"
#include "XDrawing.h"
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using platform::CScreenGrabber;

namespace {

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;

// The pattern puts x * 7 in red, y * 3 in green and x ^ y in blue, each kept to its low 8 bits;
// for (10, 20) that gives 0x463C1E, so shifted rows, columns or swapped channels become visible.
uint32_t PatternAt(int x, int y) { return static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 3) & 0xFF) << 8 | static_cast<uint32_t>((x ^ y) & 0xFF); }

// 0xAARRGGBB of a grabbed BGRA pixel.
uint32_t Grabbed(const uint8_t* frame, int width, int x, int y)
{
    // Grabbed frames have 4 bytes per pixel stored as blue, green, red, alpha, which are
    // reassembled here as 0xAARRGGBB.
    const uint8_t* p = frame + (static_cast<std::size_t>(y) * width + x) * 4;
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

class ScreenGrab : public ::testing::TestWithParam<CScreenGrabber::Transfer> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ready());
        testenv::CXDrawing drawing;
        ASSERT_TRUE(drawing.Ready());
        std::vector<uint32_t> pattern(SCREEN_WIDTH * SCREEN_HEIGHT);
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x)
                pattern[static_cast<std::size_t>(y) * SCREEN_WIDTH + x] = PatternAt(x, y);
        // Sync makes sure the server has drawn the pattern before any grab reads it.
        drawing.PutPixels(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, pattern);
        drawing.Sync();
    }

    // Every pixel of a grab at (x0, y0): the pattern on the screen, opaque black off it.
    void ExpectGrab(CScreenGrabber& grabber, int x0, int y0, int width, int height)
    {
        const uint8_t* frame = grabber.Grab(x0, y0, width, height);
        ASSERT_NE(frame, nullptr);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int sx = x0 + x;
                const int sy = y0 + y;
                const bool onScreen = sx >= 0 && sy >= 0 && sx < SCREEN_WIDTH && sy < SCREEN_HEIGHT;
                // Every grabbed pixel is expected to be opaque, whether it lies on the screen or
                // off it.
                const uint32_t expected = 0xFF000000u | (onScreen ? PatternAt(sx, sy) : 0u);
                // All wrong pixels are counted, but only the first three are reported, to keep the
                // output short.
                if (Grabbed(frame, width, x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " of grab at " << x0 << "," << y0;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    testenv::CPrivateXServer m_server{SCREEN_WIDTH, SCREEN_HEIGHT};
};

}  // namespace

TEST_P(ScreenGrab, CopiesExactPixelsAndBlackOffTheScreen)
{
    CScreenGrabber grabber(GetParam());
    ASSERT_TRUE(grabber.Connected());
    EXPECT_EQ(grabber.UsesSharedMemory(), false);  // attached at the first grab only
    const platform::ScreenDimensions size = grabber.PrimaryScreenSize();
    EXPECT_EQ(size.width, SCREEN_WIDTH);
    EXPECT_EQ(size.height, SCREEN_HEIGHT);

    ExpectGrab(grabber, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    // Shared memory is in use after the first grab only when that transfer was requested.
    EXPECT_EQ(grabber.UsesSharedMemory(), GetParam() == CScreenGrabber::Transfer::SharedMemory);
    ExpectGrab(grabber, 100, 50, 333, 17);
    // These grabs reach past the top-left and bottom-right edges, cover the whole screen with a
    // border, and lie entirely off it, including far-off negative coordinates.
    ExpectGrab(grabber, -10, -20, 100, 50);
    ExpectGrab(grabber, 600, 460, 100, 50);
    ExpectGrab(grabber, -5, -5, SCREEN_WIDTH + 10, SCREEN_HEIGHT + 10);  // larger than the segment so far
    ExpectGrab(grabber, 5000, 5000, 16, 16);
    ExpectGrab(grabber, -40000, 30000, 8, 8);
    // A zero or negative width or height yields no frame at all.
    EXPECT_EQ(grabber.Grab(0, 0, 0, 10), nullptr);
    EXPECT_EQ(grabber.Grab(0, 0, 10, -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transfers, ScreenGrab,
                         ::testing::Values(CScreenGrabber::Transfer::SharedMemory, CScreenGrabber::Transfer::Plain),
                         [](const auto& param) { return param.param == CScreenGrabber::Transfer::Plain ? "Plain" : "Shm"; });

TEST(ScreenWithoutServer, GivesBlackAndNoSize)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string old = saved ? saved : "";
    ::setenv("DISPLAY", ":4095", 1);  // nothing listens there
    {
        // The scope destroys the grabber before DISPLAY is restored.
        CScreenGrabber grabber;
        EXPECT_FALSE(grabber.Connected());
        EXPECT_EQ(grabber.PrimaryScreenSize().width, 0);
        EXPECT_EQ(platform::ScreenSize().height, 0);
        const uint8_t* frame = grabber.Grab(0, 0, 4, 4);
        ASSERT_NE(frame, nullptr);
        // Even without a server a grab returns a buffer, filled with opaque black.
        EXPECT_EQ(Grabbed(frame, 4, 3, 3), 0xFF000000u);
    }
    if (saved)
        ::setenv("DISPLAY", old.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}
