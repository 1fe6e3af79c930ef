// Parsers of the two cursor file formats. Every offset and size comes from an untrusted file
// and is checked against the data before use, in 64-bit arithmetic.

#include "cursor.h"

#include "files.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

using Bytes = std::span<const uint8_t>;

// The check is written as length <= size - offset after offset <= size, so the subtraction cannot
// wrap and a huge length from the file cannot overflow offset + length. An offset equal to the
// size fits only a zero length.
bool Fits(Bytes data, uint64_t offset, uint64_t length) { return offset <= data.size() && length <= data.size() - offset; }

// Little-endian reads with no bounds check: the caller must first confirm with Fits that the bytes
// exist.
uint16_t U16(Bytes data, std::size_t offset) { return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8); }

uint32_t U32(Bytes data, std::size_t offset)
{
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
           static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

int32_t I32(Bytes data, std::size_t offset) { return static_cast<int32_t>(U32(data, offset)); }

// Each 0-255 channel is scaled by alpha with rounding: alpha 128 and red 255 give
// (255*128+127)/255 = 128.
uint32_t Premultiply(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue)
{
    const auto scale = [alpha](uint32_t channel) { return (channel * alpha + 127) / 255; };
    return alpha << 24 | scale(red) << 16 | scale(green) << 8 | scale(blue);
}

// Distance from 32 x 32 summed over both sides: 48 x 48 scores 32 and 24 x 24 scores 16, so the
// smaller image is nearer.
int SideDistance(int width, int height) { return std::abs(width - 32) + std::abs(height - 32); }

// ---- Windows .cur -------------------------------------------------------------------------

constexpr std::size_t ICON_DIR_BYTES = 6;
constexpr std::size_t ICON_ENTRY_BYTES = 16;
constexpr std::size_t BITMAP_INFO_BYTES = 40;
constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::optional<CursorImage> DecodePng(Bytes entry)
{
    // fromRawData wraps the entry's bytes without copying them, so they must outlive the reader,
    // which they do inside this function.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(entry.data()),
                                               static_cast<qsizetype>(entry.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The header tells the size before anything is decoded, so a huge picture costs nothing.
    const QSize size = reader.size();
    if (size.width() < 1 || size.height() < 1 || size.width() > MAX_CURSOR_SIDE || size.height() > MAX_CURSOR_SIDE)
        return std::nullopt;
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return std::nullopt;
    // After the conversion every scan line holds 32-bit premultiplied words, the layout of
    // CursorImage.argb, so rows are copied whole. The hotspot is set by the caller.
    const QImage pixels = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    CursorImage image;
    image.width = pixels.width();
    image.height = pixels.height();
    image.argb.resize(std::size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
        std::copy(row, row + image.width, image.argb.begin() + std::ptrdiff_t(y) * image.width);
    }
    return image;
}

// The entry is a BITMAPINFOHEADER followed by the palette, the bottom-up colour rows and the 1-bit
// AND mask rows, and each row is padded to 4 bytes.
std::optional<CursorImage> DecodeBitmap(Bytes entry)
{
    if (entry.size() < BITMAP_INFO_BYTES)
        return std::nullopt;
    const uint32_t headerBytes = U32(entry, 0);
    const int32_t width = I32(entry, 4);
    const int32_t doubleHeight = I32(entry, 8);  // the colour rows and the AND mask rows
    const uint16_t bitCount = U16(entry, 14);
    const uint32_t compression = U32(entry, 16);
    const uint32_t coloursUsed = U32(entry, 32);
    // The header height counts both images, so 64 means 32 rows. A negative height, or one of 0 or
    // 1, leaves height below 1 and is refused.
    const int32_t height = doubleHeight / 2;
    if (headerBytes < BITMAP_INFO_BYTES || width < 1 || width > MAX_CURSOR_SIDE || height < 1 ||
        height > MAX_CURSOR_SIDE || compression != 0)
        return std::nullopt;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return std::nullopt;
    // Zero colours used means a full palette: 4 bits give 16 entries, which take 64 bytes. A
    // larger count is refused.
    const uint64_t paletteSize = bitCount <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << bitCount) : 0;
    if (bitCount <= 8 && paletteSize > (1u << bitCount))
        return std::nullopt;
    // Rows round up to whole 32-bit words: width 33 at 24 bits gives (792+31)/32*4 = 100 bytes,
    // and a 32-wide mask row takes 4 bytes.
    const uint64_t colourStride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    const uint64_t maskStride = (uint64_t(width) + 31) / 32 * 4;
    const uint64_t paletteOffset = headerBytes;
    const uint64_t colourOffset = paletteOffset + paletteSize * 4;
    const uint64_t maskOffset = colourOffset + colourStride * uint64_t(height);
    // Because colourOffset lies inside the entry, the palette before it fits as well.
    if (!Fits(entry, colourOffset, colourStride * uint64_t(height)))
        return std::nullopt;
    // A 32-bit entry with alpha needs no mask; some tools leave it out.
    const bool hasMask = Fits(entry, maskOffset, maskStride * uint64_t(height));
    if (!hasMask && bitCount != 32)
        return std::nullopt;

    // An index beyond the palette reads as black. Entries are stored blue, green, red, then a byte
    // that is ignored.
    const auto paletteColour = [&](uint32_t index) -> uint32_t {
        if (index >= paletteSize)
            return 0;
        const std::size_t at = std::size_t(paletteOffset + index * 4u);
        return uint32_t{entry[at + 2]} << 16 | uint32_t{entry[at + 1]} << 8 | entry[at];
    };
    const auto colourAt = [&](int x, int fileRow) -> uint32_t {
        const std::size_t row = std::size_t(colourOffset + colourStride * uint64_t(fileRow));
        switch (bitCount) {
        // Packed pixels come high bits first: x = 3 at 1 bit reads bit 4 of byte 0, and at 4 bits
        // it reads the low nibble of byte 1.
        case 1: return paletteColour((entry[row + std::size_t(x) / 8] >> (7 - x % 8)) & 1u);
        case 4: return paletteColour((entry[row + std::size_t(x) / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xFu);
        case 8: return paletteColour(entry[row + std::size_t(x)]);
        case 24: {
            const std::size_t at = row + std::size_t(x) * 3;
            return uint32_t{entry[at + 2]} << 16 | uint32_t{entry[at + 1]} << 8 | entry[at];
        }
        default: return U32(entry, row + std::size_t(x) * 4);
        }
    };
    const auto maskAt = [&](int x, int fileRow) -> bool {
        const std::size_t row = std::size_t(maskOffset + maskStride * uint64_t(fileRow));
        // Mask bit 1 lets the screen show through (or invert), and 0 draws the colour.
        return ((entry[row + std::size_t(x) / 8] >> (7 - x % 8)) & 1u) != 0;
    };

    // Any non-zero alpha byte makes alpha decide every pixel and the mask is ignored. All-zero
    // alpha falls back to the mask, and without a mask such an entry has nothing to show.
    bool hasAlpha = false;
    if (bitCount == 32) {
        for (int fileRow = 0; fileRow < height && !hasAlpha; ++fileRow)
            for (int x = 0; x < width && !hasAlpha; ++x)
                hasAlpha = (colourAt(x, fileRow) >> 24) != 0;
        if (!hasAlpha && !hasMask)
            return std::nullopt;
    }

    CursorImage image;
    image.width = width;
    image.height = height;
    image.argb.assign(std::size_t(width) * std::size_t(height), 0);
    std::vector<uint32_t> invert(image.argb.size(), 0);
    bool inverts = false;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // File row 0 is the bottom line, so it lands at row height - 1 of the image.
        const std::size_t rowStart = std::size_t(height - 1 - fileRow) * std::size_t(width);  // stored bottom-up
        for (int x = 0; x < width; ++x) {
            const uint32_t colour = colourAt(x, fileRow);
            uint32_t& pixel = image.argb[rowStart + std::size_t(x)];
            // There are four cases: alpha is given; the mask is clear, giving an opaque colour;
            // the mask is set with a colour, giving an inverting pixel left transparent in argb;
            // the mask is set with black, giving a fully transparent pixel.
            if (hasAlpha) {
                pixel = Premultiply(colour >> 24, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
            } else if (!maskAt(x, fileRow)) {
                pixel = 0xFF000000u | (colour & 0xFFFFFFu);
            } else if ((colour & 0xFFFFFFu) != 0) {
                // AND bit set with a colour: the screen under it is XORed with that colour.
                invert[rowStart + std::size_t(x)] = colour & 0xFFFFFFu;
                inverts = true;
            }
        }
    }
    // invert stays empty unless some pixel inverts, as CursorImage expects.
    if (inverts)
        image.invert = std::move(invert);
    return image;
}

std::optional<CursorImage> ParseWindowsCursor(Bytes data)
{
    // ParseCursorData has already checked that the 6-byte directory header exists, so this read is
    // in bounds.
    const uint16_t count = U16(data, 4);
    if (count == 0 || !Fits(data, ICON_DIR_BYTES, uint64_t(count) * ICON_ENTRY_BYTES))
        return std::nullopt;
    struct Entry {
        int width, height, hotX, hotY;
        uint32_t bytes, offset;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ICON_DIR_BYTES + i * ICON_ENTRY_BYTES;
        // A width or height byte of 0 stands for 256. In a .cur entry, the words at 4 and 6 hold
        // the hotspot.
        Entry entry{data[at] == 0 ? 256 : data[at], data[at + 1] == 0 ? 256 : data[at + 1], U16(data, at + 4),
                    U16(data, at + 6), U32(data, at + 8), U32(data, at + 12)};
        // An entry reaching past the end means a truncated or damaged file: nothing of it is trusted.
        if (!Fits(data, entry.offset, entry.bytes))
            return std::nullopt;
        entries.push_back(entry);
    }
    // Nearest to 32 x 32; of equal sizes the richer one (more bytes, more colour depth).
    const Entry& best = *std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int da = SideDistance(a.width, a.height);
        const int db = SideDistance(b.width, b.height);
        // A strict comparison keeps the first of entries that are equal in both distance and size.
        return da != db ? da < db : a.bytes > b.bytes;
    });
    // This is in bounds because every entry passed Fits above.
    const Bytes bytes = data.subspan(best.offset, best.bytes);
    const bool png = bytes.size() >= sizeof PNG_SIGNATURE &&
                     std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), bytes.begin());
    // The PNG signature picks the decoder, and anything else is decoded as a bitmap. The
    // directory's hotspot is then applied to the result.
    std::optional<CursorImage> image = png ? DecodePng(bytes) : DecodeBitmap(bytes);
    if (image) {
        image->hotX = best.hotX;
        image->hotY = best.hotY;
    }
    return image;
}

// ---- Xcursor ------------------------------------------------------------------------------

constexpr uint32_t XCURSOR_IMAGE_TYPE = 0xFFFD0002u;
constexpr std::size_t XCURSOR_HEADER_BYTES = 16;
constexpr std::size_t XCURSOR_TOC_ENTRY_BYTES = 12;
constexpr std::size_t XCURSOR_IMAGE_HEADER_BYTES = 36;

std::optional<CursorImage> DecodeXcursorImage(Bytes data, uint32_t position)
{
    // The chunk's own header length and type are checked again, because position came from the
    // table.
    if (!Fits(data, position, XCURSOR_IMAGE_HEADER_BYTES) || U32(data, position) != XCURSOR_IMAGE_HEADER_BYTES ||
        U32(data, position + 4) != XCURSOR_IMAGE_TYPE)
        return std::nullopt;
    const uint32_t width = U32(data, position + 16);
    const uint32_t height = U32(data, position + 20);
    const uint32_t hotX = U32(data, position + 24);
    const uint32_t hotY = U32(data, position + 28);
    // A hotspot beyond the image sides is refused.
    if (width < 1 || height < 1 || width > MAX_CURSOR_SIDE || height > MAX_CURSOR_SIDE || hotX > width ||
        hotY > height)
        return std::nullopt;
    const uint64_t pixelsOffset = uint64_t(position) + XCURSOR_IMAGE_HEADER_BYTES;
    // At most 1024 * 1024 pixels, so count * 4 cannot overflow in 64 bits.
    const uint64_t count = uint64_t(width) * height;
    if (!Fits(data, pixelsOffset, count * 4))
        return std::nullopt;
    CursorImage image;
    image.width = int(width);
    image.height = int(height);
    image.hotX = int(hotX);
    image.hotY = int(hotY);
    image.argb.resize(std::size_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Premultiplied already; a colour above its alpha is cut back so blending cannot overflow.
        const uint32_t word = U32(data, std::size_t(pixelsOffset) + i * 4);
        const uint32_t alpha = word >> 24;
        // A channel above alpha is cut back to alpha: alpha 0x80 with red 0xC0 stores red 0x80.
        const auto clampChannel = [alpha](uint32_t channel) { return std::min(channel & 0xFF, alpha); };
        image.argb[i] = alpha << 24 | clampChannel(word >> 16) << 16 | clampChannel(word >> 8) << 8 | clampChannel(word);
    }
    return image;
}

std::optional<CursorImage> ParseXcursor(Bytes data)
{
    if (data.size() < XCURSOR_HEADER_BYTES)
        return std::nullopt;
    // The header length sits at offset 4 and the table count at 12. Table entries of type, nominal
    // size and position follow the header.
    const uint32_t headerBytes = U32(data, 4);
    const uint32_t tocCount = U32(data, 12);
    if (headerBytes < XCURSOR_HEADER_BYTES || !Fits(data, headerBytes, uint64_t(tocCount) * XCURSOR_TOC_ENTRY_BYTES))
        return std::nullopt;
    // The first image of the nominal size nearest 32 (the first frame of an animation).
    std::optional<std::pair<int, uint32_t>> best;  // distance, position
    for (uint32_t i = 0; i < tocCount; ++i) {
        // This is in bounds because the whole table was checked with Fits above.
        const std::size_t at = headerBytes + std::size_t(i) * XCURSOR_TOC_ENTRY_BYTES;
        if (U32(data, at) != XCURSOR_IMAGE_TYPE)
            continue;
        const uint32_t position = U32(data, at + 8);
        // An image reaching past the end means a truncated or damaged file: nothing of it is trusted.
        if (!Fits(data, position, XCURSOR_IMAGE_HEADER_BYTES) ||
            !Fits(data, uint64_t(position) + XCURSOR_IMAGE_HEADER_BYTES,
                  uint64_t(U32(data, position + 16)) * U32(data, position + 20) * 4))
            return std::nullopt;
        // The nominal size is capped at 65536 before the int cast, so a huge value cannot wrap:
        // nominal 48 gives 16, 24 gives 8. The strict < below keeps the first image among equal
        // distances.
        const int distance = std::abs(int(std::min<uint32_t>(U32(data, at + 4), 1u << 16)) - 32);
        if (!best || distance < best->first)
            best = std::pair(distance, position);
    }
    if (!best)
        return std::nullopt;
    return DecodeXcursorImage(data, best->second);
}

}  // namespace

std::optional<CursorImage> ParseCursorData(std::span<const uint8_t> data)
{
    // The size cap comes first, then the magic: "Xcur" for Xcursor, or a zero reserved word
    // followed by type 2 for .cur.
    if (data.size() > MAX_CURSOR_FILE_BYTES)
        return std::nullopt;
    if (data.size() >= 4 && data[0] == 'X' && data[1] == 'c' && data[2] == 'u' && data[3] == 'r')
        return ParseXcursor(data);
    if (data.size() >= ICON_DIR_BYTES && U16(data, 0) == 0 && U16(data, 2) == 2)
        return ParseWindowsCursor(data);
    return std::nullopt;
}

std::optional<CursorImage> LoadCursorFile(const std::string& path)
{
    // Passes the same limit that ParseCursorData enforces; no bytes means no cursor.
    const std::optional<std::vector<uint8_t>> bytes = ReadRegularFile(path, MAX_CURSOR_FILE_BYTES);
    if (!bytes)
        return std::nullopt;
    return ParseCursorData(*bytes);
}

}  // namespace platform
