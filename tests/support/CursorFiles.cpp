/*
 * Builds cursor files in memory, byte by byte in little-endian order. BitmapEntry makes one BMP
 * image for a .cur entry, and CurFile places entries behind a directory whose offsets it computes.
 * XcursorFile writes a table of contents followed by one image chunk per image, and WriteFile
 * stores any of these byte vectors on disk.
 */
#include "CursorFiles.h"

#include <fstream>

namespace testenv {
namespace {

// Writes the low byte first; bits above 16 are dropped, so 0x1234 becomes 34 12.
void Put16(ByteVector& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(ByteVector& out, uint32_t value)
{
    // Writes the low half first, making the whole value little-endian: 0x12345678 gives 78 56 34
    // 12.
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

}  // namespace

ByteVector BitmapEntry(int width, int height, int bitCount, const std::vector<uint32_t>& palette,
                       const std::function<uint32_t(int, int)>& value, const std::function<bool(int, int)>& andBit)
{
    ByteVector out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    // The stored height is doubled because it covers both the colour rows and the AND mask rows
    // that follow them.
    Put32(out, static_cast<uint32_t>(height * 2));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bitCount));
    Put32(out, 0);  // BI_RGB
    for (int i = 0; i < 3; ++i)
        Put32(out, 0);  // image size, resolution
    Put32(out, static_cast<uint32_t>(palette.size()));  // colours used
    Put32(out, 0);
    for (uint32_t colour : palette)
        Put32(out, colour & 0xFFFFFF);
    // Rows are padded to a multiple of four bytes: width 5 at 4 bits is 20 bits, and (20 + 31) /
    // 32 * 4 = 4 bytes.
    const std::size_t colourStride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // Rows are written bottom-up, so file row 0 holds y = height - 1.
        const int y = height - 1 - fileRow;
        ByteVector row(colourStride, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            switch (bitCount) {
            // 1-bit and 4-bit pixels fill each byte from the high bits, so an even x takes the
            // high nibble.
            case 1: row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= static_cast<uint8_t>((v & 0xF) << (x % 2 == 0 ? 4 : 0)); break;
            case 8: row[x] = static_cast<uint8_t>(v); break;
            case 24:
                // 24-bit pixels are written blue, green, red from the low bytes of v; any other
                // bit count writes all four bytes.
                row[x * 3] = static_cast<uint8_t>(v);
                row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
                break;
            default:
                for (int b = 0; b < 4; ++b)
                    row[x * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // The mask has one bit per pixel, is padded like the colour rows and is also written
    // bottom-up.
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const int y = height - 1 - fileRow;
        ByteVector row(maskStride, 0);
        for (int x = 0; x < width; ++x)
            if (andBit(x, y))
                row[x / 8] |= static_cast<uint8_t>(1 << (7 - x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

ByteVector CurFile(const std::vector<CurEntry>& entries)
{
    ByteVector out;
    Put16(out, 0);
    // Type 2 marks a cursor file; the entry count follows.
    Put16(out, 2);
    Put16(out, static_cast<uint32_t>(entries.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image: two
    // entries of 100 and 200 bytes get offsets 38 and 138.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const CurEntry& entry : entries) {
        // A size of 256 does not fit in a byte, so it is written as 0.
        out.push_back(static_cast<uint8_t>(entry.width == 256 ? 0 : entry.width));
        out.push_back(static_cast<uint8_t>(entry.height == 256 ? 0 : entry.height));
        out.push_back(0);
        out.push_back(0);
        Put16(out, static_cast<uint32_t>(entry.hotX));
        Put16(out, static_cast<uint32_t>(entry.hotY));
        Put32(out, static_cast<uint32_t>(entry.data.size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(entry.data.size());
    }
    for (const CurEntry& entry : entries)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

ByteVector XcursorFile(const std::vector<XcursorImage>& images)
{
    constexpr uint32_t IMAGE_TYPE = 0xFFFD0002u;
    ByteVector out = {'X', 'c', 'u', 'r'};
    Put32(out, 16);
    Put32(out, 0x10000);
    Put32(out, static_cast<uint32_t>(images.size()));
    // Image chunks begin after the 16-byte header and one 12-byte table entry per image. Each
    // chunk is a 36-byte header plus four bytes per pixel, so one 2 by 2 image sits at 28 and a
    // second one at 28 + 52 = 80.
    uint32_t position = static_cast<uint32_t>(16 + 12 * images.size());
    for (const XcursorImage& image : images) {
        Put32(out, IMAGE_TYPE);
        Put32(out, image.nominalSize);
        Put32(out, position);
        position += 36 + static_cast<uint32_t>(image.argb.size()) * 4;
    }
    for (const XcursorImage& image : images) {
        Put32(out, 36);
        Put32(out, IMAGE_TYPE);
        Put32(out, image.nominalSize);
        Put32(out, 1);
        Put32(out, image.width);
        Put32(out, image.height);
        Put32(out, image.hotX);
        Put32(out, image.hotY);
        Put32(out, 50);
        for (uint32_t pixel : image.argb)
            Put32(out, pixel);
    }
    return out;
}

bool WriteFile(const std::string& path, const ByteVector& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // True only if the stream is still good after opening and writing.
    return static_cast<bool>(file);
}

}  // namespace testenv
