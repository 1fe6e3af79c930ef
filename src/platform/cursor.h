#pragma once
// The mouse cursor: the one the display shows now and cursors stored in files.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class CXConnection;

// Pixels are 0xAARRGGBB words with the colour premultiplied by alpha, rows top to bottom.
// Monochrome and palette cursors can invert the screen under some pixels: where `invert`
// holds a non-zero 0x00RRGGBB word, that value is XORed onto the screen.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;
    std::vector<uint32_t> invert;  // empty when no pixel inverts
};

// Files larger than this are not read; sides larger than this are refused.
constexpr std::size_t MAX_CURSOR_FILE_BYTES = 32u << 20;
constexpr int MAX_CURSOR_SIDE = 1024;

// Reads the display's pointer and cursor through its own X connection. One owner thread.
class CCursorReader {
public:
    CCursorReader();
    ~CCursorReader();
    CCursorReader(const CCursorReader&) = delete;
    CCursorReader& operator=(const CCursorReader&) = delete;

    // The pointer's position in root-window pixels; false without a server.
    bool PointerPosition(int& x, int& y) const;
    // The cursor the display shows now, with the pointer's position; false when none can be read.
    bool CurrentCursor(CursorImage& image, int& x, int& y) const;

private:
    std::unique_ptr<CXConnection> m_connection;
    bool m_hasXfixes = false;
};

// A Windows cursor file (.cur: BMP entries with AND mask, 32-bit alpha or PNG) or an Xcursor
// file, told apart by their first bytes. The entry nearest 32 x 32 is taken. Nothing when
// the file is missing, malformed, truncated or too large.
std::optional<CursorImage> LoadCursorFile(const std::string& path);
std::optional<CursorImage> ParseCursorData(std::span<const uint8_t> data);

}  // namespace platform
