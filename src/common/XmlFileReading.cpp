/*
 * Reads an XML or HTML file and, where it can, converts it to the caller's ANSI code page, writing
 * what it did into notes. ReadXmlFile takes the encoding from a byte order mark, else from
 * DeclaredEncoding, else assumes UTF-8 for text starting with '<', else tries
 * IsUtf8WithMultiByteCharacter. Zero bytes, or zero units in UTF-16, are removed first, and a read
 * failure or oversized text returns false with a message in notes.
 */
#include "XmlFileReading.h"

#include "CXmlNodeScanner.h"
#include "CodePageNames.h"
#include "CFoldedNameTable.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Only these first bytes reach DeclaredEncoding's scanner, so a declaration or meta tag ending
// past byte 1024 leaves the encoding undeclared.
constexpr std::size_t kDeclarationWindow = 1024;  // bytes searched for a declared encoding

struct SFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, SFileCloser>;

// Reads the whole file; false with errno's message in error.
bool ReadBytes(const std::string& path, std::string& bytes, std::string& error)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // A folder opens but cannot be read; its "length" would mislead.
    if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const long length = std::ftell(file.get());
    if (length < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Offsets in the document are 32-bit, and the notes print lengths as int.
    if (length > INT_MAX) {
        error = std::strerror(EFBIG);
        return false;
    }
    std::rewind(file.get());
    bytes.resize(static_cast<std::size_t>(length));
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (read < bytes.size() && std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    // The file may shrink between ftell and fread; the string is cut to what was actually read.
    bytes.resize(read);
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of an attribute of a tag's text ("<name a='v' ...>"), name compared without
// regard to letter case; values may be quoted or bare.
std::optional<std::string_view> AttributeValue(std::string_view tag, std::size_t nameEnd, std::string_view name)
{
    std::size_t position = nameEnd;
    // Each pass reads one name, skipping blanks and the '/' or '?' of '/>' and '?>'; a name with
    // no '=' is passed over, and a lone '>' is stepped past so the loop always advances.
    while (position < tag.size()) {
        while (position < tag.size() && (IsBlank(tag[position]) || tag[position] == '/' || tag[position] == '?'))
            ++position;
        const std::size_t attributeStart = position;
        while (position < tag.size() && !IsBlank(tag[position]) && tag[position] != '=' && tag[position] != '>')
            ++position;
        const std::string_view attribute = tag.substr(attributeStart, position - attributeStart);
        while (position < tag.size() && IsBlank(tag[position]))
            ++position;
        if (position >= tag.size() || tag[position] != '=') {
            if (attribute.empty())
                ++position;
            continue;
        }
        ++position;
        while (position < tag.size() && IsBlank(tag[position]))
            ++position;
        std::string_view value;
        if (position < tag.size() && (tag[position] == '"' || tag[position] == '\'')) {
            // An unclosed quote takes the rest of the tag as the value and puts position past the
            // end, which ends the loop.
            const std::size_t close = tag.find(tag[position], position + 1);
            const std::size_t end = close == std::string_view::npos ? tag.size() : close;
            value = tag.substr(position + 1, end - position - 1);
            position = end + 1;
        } else {
            const std::size_t valueStart = position;
            while (position < tag.size() && !IsBlank(tag[position]) && tag[position] != '>')
                ++position;
            value = tag.substr(valueStart, position - valueStart);
        }
        // Values are read even for attributes of other names so that the scan steps over them; for
        // <?xml version='1.0' encoding="UTF-8"?> with nameEnd 5 the second pass returns UTF-8.
        if (EqualFolded(attribute, name))
            return value;
    }
    return std::nullopt;
}

// "text/html; charset=windows-1252" gives windows-1252.
std::string CharsetOfContentType(std::string_view content)
{
    std::size_t position = 0;
    // The first "charset" in any letter case counts, and the value runs from after the next '='
    // and any blanks to a blank, ';' or quote, so "text/html; Charset = utf-8" gives utf-8.
    for (; position + 7 <= content.size(); ++position) {
        if (EqualFolded(content.substr(position, 7), "charset"))
            break;
    }
    if (position + 7 > content.size())
        return {};
    position = content.find('=', position + 7);
    if (position == std::string_view::npos)
        return {};
    ++position;
    while (position < content.size() && IsBlank(content[position]))
        ++position;
    const std::size_t start = position;
    while (position < content.size() && !IsBlank(content[position]) && content[position] != ';' &&
           content[position] != '"' && content[position] != '\'')
        ++position;
    return std::string(content.substr(start, position - start));
}

std::size_t DropZeroBytes(std::string& bytes)
{
    // Searching for the first zero lets a file without zeros return without moving any byte; from
    // there std::remove shifts the rest left, so a\0b\0 becomes ab and 2 is returned.
    const void* firstZero = std::memchr(bytes.data(), 0, bytes.size());
    if (!firstZero)
        return 0;
    const auto end = std::remove(bytes.begin() + (static_cast<const char*>(firstZero) - bytes.data()), bytes.end(), '\0');
    const auto dropped = static_cast<std::size_t>(bytes.end() - end);
    bytes.erase(end, bytes.end());
    return dropped;
}

// Drops zero units and turns big-endian units around: little-endian UTF-16 remains.
std::size_t CompactUtf16(std::string& bytes, bool bigEndian)
{
    std::size_t dropped = 0;
    std::size_t out = 0;
    // Writing at out never overtakes reading at in, so the compaction works in place; an odd last
    // byte is dropped by the resize, and the count is of 2-byte units, not bytes.
    for (std::size_t in = 0; in + 1 < bytes.size(); in += 2) {
        char low = bytes[in];
        char high = bytes[in + 1];
        if (bigEndian)
            std::swap(low, high);
        if (low == 0 && high == 0) {
            ++dropped;
            continue;
        }
        bytes[out++] = low;
        bytes[out++] = high;
    }
    bytes.resize(out);
    return dropped;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// Converts between code pages; notes lost characters.
std::string Convert(std::string_view bytes, unsigned from, unsigned to, bool& lost)
{
    std::string converted;
    converted.reserve(bytes.size());
    platform::CCodePageConverter converter(from, to);
    lost = !converter.Convert(bytes, converted);
    return converted;
}

}  // namespace

bool IsUtf8WithMultiByteCharacter(std::string_view bytes)
{
    bool multiByte = false;
    std::size_t position = 0;
    const std::size_t size = bytes.size();
    // Lead bytes C0, C1 and F5 to FF, stray continuation bytes, missing or wrong continuation
    // bytes, overlong forms (value below minimum), surrogates and values past 0x10FFFF all give
    // false, and pure ASCII gives false too since multiByte stays unset.
    while (position < size) {
        const auto lead = static_cast<unsigned char>(bytes[position]);
        if (lead < 0x80) {
            ++position;
            continue;
        }
        std::size_t length;
        uint32_t minimum;
        uint32_t value;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, minimum = 0x80, value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, minimum = 0x800, value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, minimum = 0x10000, value = lead & 0x07u;
        } else {
            return false;
        }
        if (position + length > size)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[position + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so it is a valid
            // two-byte character.
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        multiByte = true;
        position += length;
    }
    return multiByte;
}

std::string DeclaredEncoding(std::string_view firstBytes)
{
    const std::string_view window = firstBytes.substr(0, kDeclarationWindow);
    static const SLeadBytes kNoLeadBytes(std::array<bool, 256> {});
    const CXmlNodeScanner scanner(window, kNoLeadBytes);
    bool html = false;
    uint32_t offset = 0;
    while (offset < window.size()) {
        const SXmlNode node = scanner.Scan(offset);
        // A node cut off by the window or the file's end gives no encoding rather than a guess
        // from a partial tag.
        if (node.error == EXmlScanError::Unterminated)
            return {};
        const std::string_view text = window.substr(node.offset, node.length);
        switch (node.kind) {
        case EXmlNodeKind::ProcessingInstruction:
            // Only a processing instruction at the very start, before any html tag, is taken as
            // the XML declaration; its target starts after '<?', at 2.
            if (!html && node.offset == 0) {
                const uint32_t targetLength = scanner.NameLength(2);
                if (EqualFolded(text.substr(2, targetLength), "xml"))
                    return std::string(AttributeValue(text, 2 + targetLength, "encoding").value_or(""));
            }
            break;
        case EXmlNodeKind::StartTag:
        case EXmlNodeKind::EmptyElementTag: {
            const std::string_view name = text.substr(1, node.nameLength);
            if (!html) {
                // A first element other than html ends the search with no encoding.
                if (!EqualFolded(name, "html"))
                    return {};
                html = true;
            } else if (EqualFolded(name, "meta")) {
                const std::size_t nameEnd = 1 + node.nameLength;
                const auto httpEquiv = AttributeValue(text, nameEnd, "http-equiv");
                // Only a meta naming Content-Type in http-equiv answers, and the first such tag
                // decides even when its content has no charset.
                if (httpEquiv && EqualFolded(*httpEquiv, "Content-Type")) {
                    const auto content = AttributeValue(text, nameEnd, "content");
                    return content ? CharsetOfContentType(*content) : std::string();
                }
            }
            break;
        }
        case EXmlNodeKind::EndTag:
            // The search stops at </head>; meta tags after it are not looked at.
            if (html && EqualFolded(text.substr(2, node.nameLength), "head"))
                return {};
            break;
        default:
            break;
        }
        offset += node.length;
    }
    return {};
}

bool ReadXmlFile(const std::string& path, unsigned ansiCodePage, std::string& text, std::string& notes)
{
    text.clear();
    notes.clear();
    std::string bytes;
    if (!ReadBytes(path, bytes, notes))
        return false;

    std::string encoding;
    bool byteOrderMark = true;
    bool utf16 = true;
    bool bigEndian = false;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        encoding = "UTF-8";
        utf16 = false;
        bytes.erase(0, 3);
    } else if (StartsWith(bytes, "\xFF\xFE")) {
        encoding = "UTF-16LE";
        bytes.erase(0, 2);
    } else if (StartsWith(bytes, "\xFE\xFF")) {
        encoding = "UTF-16BE";
        bigEndian = true;
        bytes.erase(0, 2);
    } else {
        byteOrderMark = false;
        utf16 = false;
        encoding = DeclaredEncoding(bytes);
        // A markless file starting with '<' and declaring nothing is taken as UTF-8, so detection
        // below runs only for files whose first byte is something else.
        if (encoding.empty() && !bytes.empty() && bytes[0] == '<')
            encoding = "UTF-8";
    }
    // Notes begin with the encoding, e.g. "UTF-16LE BOM +" for a marked file or "ANSI " when none
    // is known.
    notes = encoding.empty() ? "ANSI " : encoding + (byteOrderMark ? " BOM +" : " ");
    if (bytes.empty()) {
        notes += "0 length ";
        return true;
    }

    bool lost = false;
    bool detected = false;
    if (utf16) {
        // The length is counted in 2-byte units before compaction, so a 10-byte UTF-16 body
        // reports length 5.
        notes += "length " + std::to_string(bytes.size() / 2) + " ";
        if (const std::size_t dropped = CompactUtf16(bytes, bigEndian))
            notes += "(" + std::to_string(dropped) + " nulls removed) ";
        if (bigEndian)
            notes += "endian swap ";
        text = Convert(bytes, platform::CODEPAGE_UTF16LE, ansiCodePage, lost);
        notes += "to " + std::to_string(text.size()) + " bytes ";
    } else {
        notes += "length " + std::to_string(bytes.size()) + " ";
        if (const std::size_t dropped = DropZeroBytes(bytes))
            notes += "(" + std::to_string(dropped) + " nulls removed) ";
        std::optional<unsigned> codePage;
        if (!encoding.empty()) {
            codePage = CodePageOfEncoding(encoding);
        } else if (IsUtf8WithMultiByteCharacter(bytes)) {
            codePage = platform::CODEPAGE_UTF8;
            detected = true;
        }
        // A declared name that maps to the empty-name code page means the ANSI code page itself.
        if (codePage && *codePage == CODEPAGE_OF_EMPTY_NAME)
            codePage = ansiCodePage;
        // UTF-16 and UTF-32 declared without a mark have had their zero bytes dropped
        // above; what remains is taken as it is.
        const bool byteOriented = codePage && *codePage != 1200 && *codePage != 1201 && *codePage != CODEPAGE_UTF32;
        // Text already in the ANSI code page, in an unknown or unavailable code page, or with no
        // code page at all is kept byte for byte.
        if (byteOriented && *codePage != ansiCodePage && platform::IsCodePageAvailable(*codePage)) {
            text = Convert(bytes, *codePage, ansiCodePage, lost);
            notes += "to length " + std::to_string(text.size()) + " ";
        } else {
            text = std::move(bytes);
        }
    }
    if (lost)
        notes += "(chars lost in conversion!) ";
    if (detected)
        notes += "(used UTF-8 detection) ";
    // A conversion can grow the text past what 32-bit offsets reach.
    if (text.size() > INT_MAX) {
        text.clear();
        notes = std::strerror(EFBIG);
        return false;
    }
    return true;
}
