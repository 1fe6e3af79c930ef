#pragma once
// Builders of cursor files for tests: Windows .cur (BMP and PNG entries) and Xcursor.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testenv {

using ByteVector = std::vector<uint8_t>;

struct CurEntry {
    int width = 0;  // as stored in the directory (256 is written as 0)
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    ByteVector data;  // a BMP entry (BITMAPINFOHEADER ...) or a PNG file
};

// A BMP entry. value(x, y) gives a palette index for 1, 4 and 8 bits, else 0xAARRGGBB;
// andBit(x, y) the mask bit. (0, 0) is the top-left pixel.
ByteVector BitmapEntry(int width, int height, int bitCount, const std::vector<uint32_t>& palette,
                       const std::function<uint32_t(int, int)>& value, const std::function<bool(int, int)>& andBit);

ByteVector CurFile(const std::vector<CurEntry>& entries);

struct XcursorImage {
    uint32_t nominalSize = 32;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t hotX = 0;
    uint32_t hotY = 0;
    std::vector<uint32_t> argb;  // premultiplied
};

ByteVector XcursorFile(const std::vector<XcursorImage>& images);

bool WriteFile(const std::string& path, const ByteVector& bytes);

}  // namespace testenv
