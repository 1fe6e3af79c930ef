// Cursor files are untrusted input: every malformed, truncated or oversized file must give
// no cursor, and the well-formed kinds must decode pixel for pixel.

#include "CursorFiles.h"
#include "TestEnvironment.h"
#include "platform/cursor.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using platform::CursorImage;
using platform::ParseCursorData;
using namespace testenv;

namespace {

// Pixels are stored row by row with no padding, so (x, y) sits at y * width + x; the row index is
// widened to size_t first, so the product is formed in size_t rather than int.
uint32_t Pixel(const CursorImage& image, int x, int y) { return image.argb[std::size_t(y) * image.width + x]; }
// The invert plane uses the same row layout, but it is empty for the 32-bit entry below, so index
// it only after checking its size.
uint32_t Inverted(const CursorImage& image, int x, int y) { return image.invert[std::size_t(y) * image.width + x]; }

// Builds a one-entry cursor file: a 4 x 3 image with hot spot (2, 1), 32 bits per pixel and a mask
// that is clear everywhere, so only the alpha in the colour values decides what is transparent.
ByteVector AlphaCursor()
{
    // Top-left half-transparent red, bottom-right opaque blue, the rest transparent.
    auto value = [](int x, int y) -> uint32_t {
        if (x == 0 && y == 0)
            return 0x80FF0000u;
        if (x == 3 && y == 2)
            return 0xFF0000FFu;
        return 0;
    };
    // The entry's fields are width, height, hot spot x and hot spot y, then the encoded bitmap;
    // the test below reads these four numbers back in this order.
    return CurFile({{4, 3, 2, 1, BitmapEntry(4, 3, 32, {}, value, [](int, int) { return false; })}});
}

// Value 1 picks palette index 1 (white) and 0 picks black; the mask is set on columns 1 and 2, so
// a set mask with colour 0 is transparent and a set mask with colour 1 inverts.
ByteVector MonochromeCursor()
{
    // Row 0: white opaque, transparent, inverting, black opaque.
    auto value = [](int x, int) -> uint32_t { return x == 0 || x == 2 ? 1u : 0u; };
    auto mask = [](int x, int) { return x == 1 || x == 2; };
    // A 4 x 2 image with hot spot (0, 0), 1 bit per pixel and a two-colour palette of black, then
    // white.
    return CurFile({{4, 2, 0, 0, BitmapEntry(4, 2, 1, {0x000000, 0xFFFFFF}, value, mask)}});
}

// Encodes a 5 x 4 image with Qt and uses the PNG bytes as the entry's data; only two pixels are
// set: opaque green at (1, 2) and white with alpha 64 at (4, 3).
ByteVector PngCursor()
{
    QImage picture(5, 4, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    picture.setPixel(1, 2, qRgba(0, 255, 0, 255));
    picture.setPixel(4, 3, qRgba(255, 255, 255, 64));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The directory still gives 5 x 4 and hot spot (1, 2); the test checks that these come through
    // with the PNG payload.
    return CurFile({{5, 4, 1, 2, ByteVector(png.begin(), png.end())}});
}

// Two images with nominal sizes 24 and 32, so the parser's pick can be seen from the width, the
// hot spot and the colours.
ByteVector TwoSizeXcursor()
{
    // The fields are nominal size, width, height, hot x and hot y, then width * height pixels: 2 *
    // 2 = 4 here and 3 * 2 = 6 in the next image.
    XcursorImage small{24, 2, 2, 0, 0, std::vector<uint32_t>(4, 0xFFFF0000u)};
    // 0x40FF0000: red above its alpha, which the parser cuts back.
    XcursorImage right{32, 3, 2, 2, 1, {0xFF00FF00u, 0x40FF0000u, 0, 0, 0, 0x80808080u}};
    return XcursorFile({small, right});
}

}  // namespace

TEST(CursorFile, ThirtyTwoBitEntryIsPremultipliedAndTopDown)
{
    const std::optional<CursorImage> image = ParseCursorData(AlphaCursor());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->hotX, 2);
    EXPECT_EQ(image->hotY, 1);
    // Alpha 0x80 is 128, and premultiplying red 0xFF by 128 / 255 gives 0x80, so 0x80FF0000 is
    // stored as 0x80800000.
    EXPECT_EQ(Pixel(*image, 0, 0), 0x80800000u);
    // Finding blue at y = 2, as it was given, checks that the rows come out top-down.
    EXPECT_EQ(Pixel(*image, 3, 2), 0xFF0000FFu);
    EXPECT_EQ(Pixel(*image, 1, 1), 0u);
    // An entry whose colours carry alpha yields no inverting pixels, and so no invert plane.
    EXPECT_TRUE(image->invert.empty());
}

TEST(CursorFile, AndMaskMakesOpaqueTransparentAndInvertingPixels)
{
    const std::optional<CursorImage> image = ParseCursorData(MonochromeCursor());
    ASSERT_TRUE(image);
    // The invert plane holds one value per pixel: 4 * 2 = 8.
    ASSERT_EQ(image->invert.size(), 8u);
    EXPECT_EQ(Pixel(*image, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(*image, 1, 0), 0u);
    // A transparent pixel does not invert either.
    EXPECT_EQ(Inverted(*image, 1, 0), 0u);
    EXPECT_EQ(Pixel(*image, 2, 0), 0u);
    // The inverting pixel is transparent in argb and carries 0xFFFFFF in the invert plane.
    EXPECT_EQ(Inverted(*image, 2, 0), 0xFFFFFFu);
    // Palette index 0 is black, made opaque: 0xFF000000.
    EXPECT_EQ(Pixel(*image, 3, 0), 0xFF000000u);
}

// The same 3 x 2 picture is encoded at depths 4, 8, 24 and 32, and the mask hides only (2, 1).
TEST(CursorFile, PaletteAndTrueColourDepthsDecode)
{
    const std::vector<uint32_t> palette = {0x000000, 0x123456, 0xABCDEF, 0x00FF00};
    // The array is indexed [x][y], which gives three columns of two rows; for example, (0, 1) is
    // 0xABCDEF.
    const uint32_t expected[3][2] = {{0x123456, 0xABCDEF}, {0x00FF00, 0x123456}, {0xABCDEF, 0x000000}};
    for (int bitCount : {4, 8, 24, 32}) {
        SCOPED_TRACE(bitCount);
        // Depths 4 and 8 store palette indices, while 24 and 32 store the colour itself.
        const bool indexed = bitCount <= 8;
        auto value = [&](int x, int y) -> uint32_t {
            const uint32_t colour = expected[x][y];
            if (!indexed)
                return colour;  // a 32-bit entry without alpha falls back to the mask
            // Turns a colour into its palette index; for example, 0xABCDEF becomes 2.
            return static_cast<uint32_t>(std::find(palette.begin(), palette.end(), colour) - palette.begin());
        };
        const ByteVector file = CurFile(
            {{3, 2, 0, 0, BitmapEntry(3, 2, bitCount, indexed ? palette : std::vector<uint32_t>{}, value,
                                      [](int x, int y) { return x == 2 && y == 1; })}});
        const std::optional<CursorImage> image = ParseCursorData(file);
        ASSERT_TRUE(image);
        // Every unmasked pixel must read as its colour with alpha 0xFF, so (0, 1) reads
        // 0xFFABCDEF, and the masked (2, 1) reads 0.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Pixel(*image, x, y), x == 2 && y == 1 ? 0u : 0xFF000000u | expected[x][y]) << x << "," << y;
    }
}

TEST(CursorFile, PngEntryDecodes)
{
    const std::optional<CursorImage> image = ParseCursorData(PngCursor());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 5);
    EXPECT_EQ(image->height, 4);
    EXPECT_EQ(image->hotX, 1);
    EXPECT_EQ(image->hotY, 2);
    EXPECT_EQ(Pixel(*image, 1, 2), 0xFF00FF00u);
    // White at alpha 64, premultiplied, is 255 * 64 / 255 = 64 in each channel, which gives
    // 0x40404040.
    EXPECT_EQ(Pixel(*image, 4, 3), 0x40404040u);
    // Pixels that were never set stay fully transparent.
    EXPECT_EQ(Pixel(*image, 0, 0), 0u);
}

// Each of the three entries has its own colour and hot spot, so green and (7, 9) show that the 32
// x 32 entry was taken over the 16 and 48 ones.
TEST(CursorFile, EntryNearestThirtyTwoIsChosen)
{
    // Returns a pixel function that paints every pixel one colour.
    auto solid = [](uint32_t colour) { return [colour](int, int) { return colour; }; };
    auto none = [](int, int) { return false; };
    const ByteVector file = CurFile({{16, 16, 1, 1, BitmapEntry(16, 16, 32, {}, solid(0xFFFF0000u), none)},
                                     {32, 32, 7, 9, BitmapEntry(32, 32, 32, {}, solid(0xFF00FF00u), none)},
                                     {48, 48, 3, 3, BitmapEntry(48, 48, 32, {}, solid(0xFF0000FFu), none)}});
    const std::optional<CursorImage> image = ParseCursorData(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->hotX, 7);
    EXPECT_EQ(image->hotY, 9);
    EXPECT_EQ(Pixel(*image, 5, 5), 0xFF00FF00u);
}

TEST(CursorFile, XcursorTakesNominalSizeNearestThirtyTwo)
{
    const std::optional<CursorImage> image = ParseCursorData(TwoSizeXcursor());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->hotX, 2);
    EXPECT_EQ(image->hotY, 1);
    // The stored pixels are already top-down, so the first value lands at (0, 0) unchanged.
    EXPECT_EQ(Pixel(*image, 0, 0), 0xFF00FF00u);
    // Red is brought down to the alpha 0x40, so the pixel reads 0x40400000.
    EXPECT_EQ(Pixel(*image, 1, 0), 0x40400000u);
    // A pixel whose channels do not exceed its alpha is kept exactly.
    EXPECT_EQ(Pixel(*image, 2, 1), 0x80808080u);
}

// Every prefix, from empty up to one byte short, must be refused; the file must first parse whole,
// so a sample that never parses cannot make these refusals pass.
TEST(CursorFile, EveryTruncationGivesNoCursor)
{
    for (const ByteVector& file : {AlphaCursor(), MonochromeCursor(), PngCursor(), TwoSizeXcursor()}) {
        ASSERT_TRUE(ParseCursorData(file));
        for (std::size_t length = 0; length < file.size(); ++length)
            EXPECT_FALSE(ParseCursorData(std::span(file.data(), length))) << "length " << length << " of " << file.size();
    }
}

TEST(CursorFile, MalformedFieldsGiveNoCursor)
{
    struct Case {
        const char* what;
        std::function<ByteVector()> make;
    };
    // Takes the file by value and overwrites bytes from offset on; at() throws if a patch runs
    // past the end, so a wrong offset fails the case instead of passing.
    auto patched = [](ByteVector file, std::size_t offset, std::vector<uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            file.at(offset + i) = bytes[i];
        return file;
    };
    // A 6-byte file header and one 16-byte directory entry put the BITMAPINFOHEADER at 22, with
    // the width at +4, the height at +8, the bit count at +14, the compression at +16 and the
    // colours used at +32.
    constexpr std::size_t bmp = 6 + 16;  // the single entry's BITMAPINFOHEADER
    // The Xcursor file header is 16 bytes; each table entry is 12 bytes, with the chunk position
    // at +8.
    constexpr std::size_t toc = 16;  // Xcursor table of contents
    // Two table entries of 12 bytes each put the first image chunk at 40.
    constexpr std::size_t image24 = 16 + 2 * 12;  // the Xcursor images' headers
    // The first chunk holds a 36-byte header and 2 * 2 pixels of 4 bytes, so the second chunk
    // starts at 40 + 36 + 16 = 92; within a chunk the width is at +16 and the hot x at +24.
    constexpr std::size_t image32 = image24 + 36 + 4 * 4;
    // Width 5000 is 0x1388 stored little-endian; a height field of 1 gives zero rows, because the
    // stored height counts both the colour and the mask halves; and 0xFFFF colours is far more
    // than a 1-bit image can index.
    const Case cases[] = {
        {"no entries", [&] { return patched(AlphaCursor(), 4, {0, 0}); }},
        {"icon, not cursor", [&] { return patched(AlphaCursor(), 2, {1, 0}); }},
        {"entry offset past the end", [&] { return patched(AlphaCursor(), 6 + 12, {0xFF, 0xFF, 0xFF, 0x7F}); }},
        {"entry size past the end", [&] { return patched(AlphaCursor(), 6 + 8, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"entry count past the directory", [&] { return patched(AlphaCursor(), 4, {0xFF, 0xFF}); }},
        {"bitmap width 5000", [&] { return patched(AlphaCursor(), bmp + 4, {0x88, 0x13, 0, 0}); }},
        {"bitmap width negative", [&] { return patched(AlphaCursor(), bmp + 4, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"bitmap height 0", [&] { return patched(AlphaCursor(), bmp + 8, {1, 0, 0, 0}); }},
        {"bitmap height huge", [&] { return patched(AlphaCursor(), bmp + 8, {0xFF, 0xFF, 0xFF, 0x7F}); }},
        {"16 bits per pixel", [&] { return patched(AlphaCursor(), bmp + 14, {16, 0}); }},
        {"compressed bitmap", [&] { return patched(AlphaCursor(), bmp + 16, {1, 0, 0, 0}); }},
        {"header size 0", [&] { return patched(AlphaCursor(), bmp, {0, 0, 0, 0}); }},
        {"header size past the entry", [&] { return patched(AlphaCursor(), bmp, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"palette larger than the depth allows", [&] { return patched(MonochromeCursor(), bmp + 32, {0xFF, 0xFF, 0, 0}); }},
        {"Xcursor table huge", [&] { return patched(TwoSizeXcursor(), 12, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"Xcursor header size huge", [&] { return patched(TwoSizeXcursor(), 4, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"Xcursor images 2000 wide", [&] {
             // Both images get width 2000 (0x07D0), so the size choice cannot fall back to an
             // image that was left intact.
             return patched(patched(TwoSizeXcursor(), image24 + 16, {0xD0, 0x07, 0, 0}), image32 + 16, {0xD0, 0x07, 0, 0});
         }},
        {"Xcursor hot spot outside", [&] {
             // Hot x 9 lies outside both images, which are 2 and 3 wide.
             ByteVector f = patched(TwoSizeXcursor(), image24 + 24, {9, 0, 0, 0});
             return patched(f, image32 + 24, {9, 0, 0, 0});
         }},
        {"Xcursor positions past the end", [&] {
             // The position fields of both table entries are pushed past the end of the file.
             ByteVector f = patched(TwoSizeXcursor(), toc + 8, {0xFF, 0xFF, 0xFF, 0xFF});
             return patched(f, toc + 12 + 8, {0xF0, 0xFF, 0xFF, 0xFF});
         }},
        {"unknown magic", [&] { return patched(TwoSizeXcursor(), 0, {'X', 'c', 'u', 's'}); }},
    };
    // Each case builds a fresh file, so one patch never leaks into another case.
    for (const Case& c : cases)
        EXPECT_FALSE(ParseCursorData(c.make())) << c.what;
}

TEST(CursorFile, RandomDamageNeverBreaksTheParser)
{
    // A fixed seed makes every run damage the same bytes, so a failure repeats.
    std::mt19937 random(20240611);
    const ByteVector samples[] = {AlphaCursor(), MonochromeCursor(), PngCursor(), TwoSizeXcursor()};
    // The 4000 rounds cycle through the four samples in turn.
    for (int round = 0; round < 4000; ++round) {
        ByteVector file = samples[round % 4];
        // Each round overwrites 1 to 4 random bytes.
        const int hits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < hits; ++i)
            file[random() % file.size()] = static_cast<uint8_t>(random());
        // A damaged file may still parse, but anything returned must be consistent: width between
        // 1 and MAX_CURSOR_SIDE, argb exactly width * height, and invert either empty or the same
        // size as argb.
        if (const std::optional<CursorImage> image = ParseCursorData(file)) {
            ASSERT_GE(image->width, 1);
            ASSERT_LE(image->width, platform::MAX_CURSOR_SIDE);
            ASSERT_EQ(image->argb.size(), std::size_t(image->width) * std::size_t(image->height));
            ASSERT_TRUE(image->invert.empty() || image->invert.size() == image->argb.size());
        }
    }
}

TEST(CursorFile, LoadReadsOnlyRegularFilesOfBoundedSize)
{
    CTempDir dir;
    ASSERT_TRUE(WriteFile(dir / "good.cur", AlphaCursor()));
    EXPECT_TRUE(platform::LoadCursorFile(dir / "good.cur"));
    EXPECT_FALSE(platform::LoadCursorFile(dir / "missing.cur"));
    // A directory is refused.
    EXPECT_FALSE(platform::LoadCursorFile(dir.Path()));
    // An empty path is refused.
    EXPECT_FALSE(platform::LoadCursorFile(""));
    // A pipe with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir / "pipe.cur").c_str(), 0600), 0);
    // The pipe has no writer, so being refused rather than hanging shows that it was turned down
    // before any blocking open.
    EXPECT_FALSE(platform::LoadCursorFile(dir / "pipe.cur"));
    // A valid cursor followed by padding past the size limit (sparse, so nothing is written).
    ASSERT_TRUE(WriteFile(dir / "huge.cur", AlphaCursor()));
    // The valid cursor stays at the front and the file grows to one byte over
    // MAX_CURSOR_FILE_BYTES, so only its size can cause the refusal.
    ASSERT_EQ(::truncate((dir / "huge.cur").c_str(), static_cast<off_t>(platform::MAX_CURSOR_FILE_BYTES) + 1), 0);
    EXPECT_FALSE(platform::LoadCursorFile(dir / "huge.cur"));
}
