// `lumora settings show|set|reset`: the stored record as `name = value` lines, one per field
// in record order, in a notation that `set` reads back unchanged.

#include "SettingsCommand.h"

#include "common/SettingsStore.h"
#include "platform/screen_size.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Each kind has one notation, written by FormatField and read by SetField: a decimal integer, a
// quoted text, four integers, #RRGGBB, the shortest decimal for a float, or thirteen numbers and a
// quoted face name.
enum class FieldKind { Integer, Text, Rect, Color, Float, Font };

struct FieldInfo {
    const char* name;
    FieldKind kind;
    // Byte offset into SettingRecord from offsetof. Values are copied in and out with memcpy at
    // this offset, so the kind decides how many bytes are touched and must match the member's
    // type.
    std::size_t offset;
};

// #name makes the printed and accepted name exactly the member's identifier.
#define LUMORA_FIELD(name, kind) {#name, FieldKind::kind, offsetof(SettingRecord, name)}

// Show prints the fields in this order, and FindField searches this table, so a member missing
// here cannot be shown or set. The reserved members are listed as well.
const FieldInfo kFields[] = {
    LUMORA_FIELD(recordVideo, Integer),
    LUMORA_FIELD(recordAudio, Integer),
    LUMORA_FIELD(fileFormat, Integer),
    LUMORA_FIELD(outputFolder, Text),
    LUMORA_FIELD(screenArea, Integer),
    LUMORA_FIELD(customRect, Rect),
    LUMORA_FIELD(reserved1, Integer),
    LUMORA_FIELD(reserved2, Integer),
    LUMORA_FIELD(videoAuto, Integer),
    LUMORA_FIELD(frameRate, Integer),
    LUMORA_FIELD(bitRate, Integer),
    LUMORA_FIELD(videoSizeCurrent, Integer),
    LUMORA_FIELD(scaleTenths, Integer),
    LUMORA_FIELD(scaledWidth, Integer),
    LUMORA_FIELD(scaledHeight, Integer),
    LUMORA_FIELD(reserved3, Integer),
    LUMORA_FIELD(reserved4, Integer),
    LUMORA_FIELD(reserved5, Integer),
    LUMORA_FIELD(cursorMode, Integer),
    LUMORA_FIELD(cursorFile, Text),
    LUMORA_FIELD(watermarkOn, Integer),
    LUMORA_FIELD(watermarkImage, Text),
    LUMORA_FIELD(watermarkPosition, Integer),
    LUMORA_FIELD(watermarkTransparency, Float),
    LUMORA_FIELD(captionOn, Integer),
    LUMORA_FIELD(captionText, Text),
    LUMORA_FIELD(captionPosition, Integer),
    LUMORA_FIELD(captionColor, Color),
    LUMORA_FIELD(captionFont, Font),
    LUMORA_FIELD(timeStampOn, Integer),
    LUMORA_FIELD(timeStampFormat, Integer),
    LUMORA_FIELD(timeStampPosition, Integer),
    LUMORA_FIELD(timeStampColor, Color),
    LUMORA_FIELD(timeStampFont, Font),
    LUMORA_FIELD(scaleMoved, Integer),
    LUMORA_FIELD(autoRecord, Integer),
    LUMORA_FIELD(reserved6, Integer),
};

#undef LUMORA_FIELD

// ---- show ----

// Quoted with '"' and '\' escaped; control characters escaped too, so that every text
// stays on its line and reads back the same.
std::string QuoteText(const char* text, std::size_t capacity)
{
    // Reads at most capacity bytes, so a field without a NUL still ends. Example: a, a quote, b
    // and a newline become "a\"b\n". Other control bytes become \xHH, such as \x01 or \x7F. Bytes
    // from 0x80 upward pass through unchanged, so UTF-8 text stays as it is.
    std::string quoted = "\"";
    for (std::size_t i = 0; i < capacity && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
                quoted += escape;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

std::string FormatFloat(float value)
{
    char buffer[64];
    // to_chars without a precision writes the shortest text that reads back as the same float;
    // 0.5f becomes 0.5, and ParseFloat turns it back into exactly 0.5f.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// #RRGGBB; the unused top byte of a COLORREF shows as a leading pair only when it is set.
std::string FormatColor(COLORREF color)
{
    char buffer[16];
    // A COLORREF holds red in the low byte, so 0x000000FF prints #FF0000. With the top byte set,
    // 0x01FFFFFF prints #01FFFFFF, and ParseColor reads that back unchanged.
    const unsigned top = color >> 24;
    if (top != 0)
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", top, GetRValue(color), GetGValue(color), GetBValue(color));
    else
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", GetRValue(color), GetGValue(color), GetBValue(color));
    return buffer;
}

std::string FormatFont(const LOGFONTA& font)
{
    std::string text;
    // Five 32-bit numbers, then eight byte-sized ones, each followed by a blank, then the quoted
    // face: 13 numbers in the order ParseFont reads them. to_string widens the bytes, so they
    // print as numbers, not as characters.
    for (const int32_t value : {font.lfHeight, font.lfWidth, font.lfEscapement, font.lfOrientation, font.lfWeight})
        text += std::to_string(value) + " ";
    for (const uint8_t value : {font.lfItalic, font.lfUnderline, font.lfStrikeOut, font.lfCharSet, font.lfOutPrecision,
                                font.lfClipPrecision, font.lfQuality, font.lfPitchAndFamily})
        text += std::to_string(value) + " ";
    return text + QuoteText(font.lfFaceName, sizeof font.lfFaceName);
}

template <typename T>
T FieldValue(const SettingRecord& record, const FieldInfo& field)
{
    T value;
    // memcpy reads the member at any offset without a typed pointer into the record, so the
    // offset's alignment does not matter.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + field.offset, sizeof value);
    return value;
}

std::string FormatField(const SettingRecord& record, const FieldInfo& field)
{
    switch (field.kind) {
    case FieldKind::Integer: return std::to_string(FieldValue<int32_t>(record, field));
    case FieldKind::Text:
        // Every Text field is read with SETTING_TEXT_SIZE as its capacity, the same size SetField
        // uses to store it.
        return QuoteText(reinterpret_cast<const char*>(&record) + field.offset, SETTING_TEXT_SIZE);
    case FieldKind::Rect: {
        const RECT rect = FieldValue<RECT>(record, field);
        return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
               std::to_string(rect.bottom);
    }
    case FieldKind::Color: return FormatColor(FieldValue<COLORREF>(record, field));
    case FieldKind::Float: return FormatFloat(FieldValue<float>(record, field));
    case FieldKind::Font: return FormatFont(FieldValue<LOGFONTA>(record, field));
    }
    return {};
}

// ---- set ----

// Reads one value's notation from left to right; every step fails on a wrong form.
class CValueReader {
public:
    // Views the caller's text without copying, so that text must outlive the reader; each
    // successful step removes what it read from the front.
    explicit CValueReader(std::string_view text) : m_text(text) {}

    bool AtEnd()
    {
        SkipBlanks();
        return m_text.empty();
    }

    template <typename T>
    std::optional<T> Integer(long long minimum, long long maximum)
    {
        SkipBlanks();
        long long value = 0;
        // The number is read as long long and checked against the range before the cast, so 300
        // for a byte field fails instead of wrapping to 44. from_chars accepts a leading '-' but
        // no '+'.
        const std::from_chars_result result = std::from_chars(m_text.data(), m_text.data() + m_text.size(), value);
        if (result.ec != std::errc() || value < minimum || value > maximum)
            return std::nullopt;
        m_text.remove_prefix(static_cast<std::size_t>(result.ptr - m_text.data()));
        // The number must be followed by a blank or the end, so 12x fails instead of reading 12.
        if (!m_text.empty() && !IsBlank(m_text.front()))
            return std::nullopt;
        return static_cast<T>(value);
    }

    // A quoted text of at most maxBytes bytes. On failure, `tooLong` tells a well-formed
    // text that does not fit from a wrong form.
    std::optional<std::string> Quoted(std::size_t maxBytes, bool& tooLong)
    {
        tooLong = false;
        SkipBlanks();
        // Accepts exactly the escapes QuoteText writes. A missing closing quote, or a backslash at
        // the very end, fails.
        if (m_text.empty() || m_text.front() != '"')
            return std::nullopt;
        std::string text;
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= m_text.size())
                return std::nullopt;
            const char c = m_text[i];
            if (c == '"')
                break;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (++i >= m_text.size())
                return std::nullopt;
            const std::optional<char> unescaped = Unescape(i);
            if (!unescaped)
                return std::nullopt;
            text += *unescaped;
        }
        // Drops the text up to and including the closing quote.
        m_text.remove_prefix(i + 1);
        if (!m_text.empty() && !IsBlank(m_text.front()))
            return std::nullopt;
        // The length is checked only after the whole text has been read, so tooLong is set only
        // for a well-formed text.
        if (text.size() > maxBytes) {
            tooLong = true;
            return std::nullopt;
        }
        return text;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

    void SkipBlanks()
    {
        while (!m_text.empty() && IsBlank(m_text.front()))
            m_text.remove_prefix(1);
    }

    // The escape whose letter stands at i; advances i to its last character. A NUL would
    // cut the text short, so it is no valid escape.
    std::optional<char> Unescape(std::size_t& i) const
    {
        // \x takes exactly two hex digits, in either case, plus at least one more character, which
        // in a quoted text is at least the closing quote. \x1F gives byte 0x1F, \x00 is refused,
        // and a single digit such as \x7" fails.
        switch (m_text[i]) {
        case '"': return '"';
        case '\\': return '\\';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'x': {
            unsigned value = 0;
            if (i + 2 >= m_text.size())
                return std::nullopt;
            const char* first = m_text.data() + i + 1;
            const std::from_chars_result result = std::from_chars(first, first + 2, value, 16);
            if (result.ec != std::errc() || result.ptr != first + 2 || value == 0)
                return std::nullopt;
            i += 2;
            return static_cast<char>(value);
        }
        default: return std::nullopt;
        }
    }

    std::string_view m_text;
};

// The 32-bit limits as long long, the bound type that Integer takes.
constexpr long long kInt32Min = std::numeric_limits<int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();

// Copies the text and its NUL; the bytes after it stay as they were, as the record keeps them.
void StoreText(char* field, std::size_t capacity, const std::string& text)
{
    // A text of capacity bytes or more is not stored at all. Quoted has already limited text
    // fields to capacity - 1, so those always fit.
    if (text.size() < capacity)
        std::memcpy(field, text.c_str(), text.size() + 1);
}

std::optional<COLORREF> ParseColor(std::string_view text)
{
    // Takes #RRGGBB, or #AARRGGBB with the top pair as FormatColor writes it. #FF8000 gives red
    // 0xFF, green 0x80, blue 0x00, and RGB stores that as 0x000080FF.
    if ((text.size() != 7 && text.size() != 9) || text.front() != '#')
        return std::nullopt;
    uint32_t value = 0;
    const char* first = text.data() + 1;
    const char* last = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(first, last, value, 16);
    if (result.ec != std::errc() || result.ptr != last)
        return std::nullopt;
    const uint32_t top = value >> 24;
    const uint8_t red = static_cast<uint8_t>(value >> 16);
    const uint8_t green = static_cast<uint8_t>(value >> 8);
    const uint8_t blue = static_cast<uint8_t>(value);
    return RGB(red, green, blue) | top << 24;
}

std::optional<float> ParseFloat(std::string_view text)
{
    float value = 0;
    // The whole text must be the number; the caller has already trimmed blanks around it.
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Starts from a copy of the field's current font and returns it only when all 13 numbers and the
// face parse, so a failure leaves the record unchanged. The bytes of lfFaceName after the new NUL
// stay those of the old font.
std::optional<LOGFONTA> ParseFont(std::string_view text, LOGFONTA font, bool& tooLong)
{
    tooLong = false;
    CValueReader reader(text);
    for (int32_t* field : {&font.lfHeight, &font.lfWidth, &font.lfEscapement, &font.lfOrientation, &font.lfWeight}) {
        const std::optional<int32_t> value = reader.Integer<int32_t>(kInt32Min, kInt32Max);
        if (!value)
            return std::nullopt;
        *field = *value;
    }
    for (uint8_t* field : {&font.lfItalic, &font.lfUnderline, &font.lfStrikeOut, &font.lfCharSet, &font.lfOutPrecision,
                           &font.lfClipPrecision, &font.lfQuality, &font.lfPitchAndFamily}) {
        const std::optional<uint8_t> value = reader.Integer<uint8_t>(0, 255);
        if (!value)
            return std::nullopt;
        *field = *value;
    }
    // The face may be at most LF_FACESIZE - 1 bytes; tooLong goes back to SetField for its own
    // message.
    const std::optional<std::string> face = reader.Quoted(LF_FACESIZE - 1, tooLong);
    if (!face || !reader.AtEnd())
        return std::nullopt;
    StoreText(font.lfFaceName, sizeof font.lfFaceName, *face);
    return font;
}

template <typename T>
void SetFieldValue(SettingRecord& record, const FieldInfo& field, const T& value)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + field.offset, &value, sizeof value);
}

// Sets one field from its notation; on failure, an error message naming the field.
std::optional<std::string> SetField(SettingRecord& record, const FieldInfo& field, std::string_view text)
{
    // Returns nullopt on success. Set stops at the first error before saving, so a command with
    // one bad assignment stores nothing.
    const std::string name = field.name;
    switch (field.kind) {
    case FieldKind::Integer: {
        CValueReader reader(text);
        const std::optional<int32_t> value = reader.Integer<int32_t>(kInt32Min, kInt32Max);
        if (!value || !reader.AtEnd())
            return name + ": not a 32-bit integer: " + std::string(text);
        SetFieldValue(record, field, *value);
        return std::nullopt;
    }
    case FieldKind::Text: {
        CValueReader reader(text);
        bool tooLong = false;
        const std::optional<std::string> value = reader.Quoted(SETTING_TEXT_SIZE - 1, tooLong);
        if (tooLong)
            return name + ": text longer than " + std::to_string(SETTING_TEXT_SIZE - 1) + " bytes";
        if (!value || !reader.AtEnd())
            return name + ": not a quoted text: " + std::string(text);
        StoreText(reinterpret_cast<char*>(&record) + field.offset, SETTING_TEXT_SIZE, *value);
        return std::nullopt;
    }
    case FieldKind::Rect: {
        CValueReader reader(text);
        RECT rect{};
        for (int32_t* side : {&rect.left, &rect.top, &rect.right, &rect.bottom}) {
            const std::optional<int32_t> value = reader.Integer<int32_t>(kInt32Min, kInt32Max);
            if (!value)
                return name + ": not 'left top right bottom': " + std::string(text);
            *side = *value;
        }
        if (!reader.AtEnd())
            return name + ": not 'left top right bottom': " + std::string(text);
        SetFieldValue(record, field, rect);
        return std::nullopt;
    }
    case FieldKind::Color: {
        const std::optional<COLORREF> value = ParseColor(text);
        if (!value)
            return name + ": not a colour #RRGGBB: " + std::string(text);
        SetFieldValue(record, field, *value);
        return std::nullopt;
    }
    case FieldKind::Float: {
        const std::optional<float> value = ParseFloat(text);
        if (!value)
            return name + ": not a decimal number: " + std::string(text);
        SetFieldValue(record, field, *value);
        return std::nullopt;
    }
    case FieldKind::Font: {
        bool tooLong = false;
        // Passes the current font in, though each number is overwritten on success.
        const std::optional<LOGFONTA> value = ParseFont(text, FieldValue<LOGFONTA>(record, field), tooLong);
        if (tooLong)
            return name + ": face name longer than " + std::to_string(LF_FACESIZE - 1) + " bytes";
        if (!value)
            return name + ": not thirteen LOGFONTA numbers and a quoted face name: " + std::string(text);
        SetFieldValue(record, field, *value);
        return std::nullopt;
    }
    }
    // Reached only for a kind the switch does not list.
    return name + ": cannot be set";
}

// Spaces and tabs only, the same blanks CValueReader skips.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const FieldInfo* FindField(std::string_view name)
{
    for (const FieldInfo& field : kFields) {
        if (name == field.name)
            return &field;
    }
    return nullptr;
}

// ---- commands ----

// The stored record, else the engine's defaults, as the engine would start with them.
SettingRecord CurrentSettings(bool& stored)
{
    // A stored record wins; without one, the engine's defaults are computed for the current screen
    // size.
    SettingRecord record{};
    stored = ReadStoredSettings(record);
    if (!stored) {
        const platform::ScreenDimensions screen = platform::ScreenSize();
        ApplyDefaults(record, SettingsProgram::Engine, screen.width, screen.height);
    }
    return record;
}

int Show()
{
    bool stored = false;
    const SettingRecord record = CurrentSettings(stored);
    if (!stored)
        std::fputs("lumora settings: nothing stored; showing the engine's defaults\n", stderr);
    for (const FieldInfo& field : kFields)
        std::printf("%s = %s\n", field.name, FormatField(record, field).c_str());
    return EXIT_OK;
}

int Set(const CommandArgs& assignments)
{
    if (assignments.empty()) {
        std::fputs("usage: lumora settings set NAME=VALUE...\n", stderr);
        return EXIT_USAGE;
    }
    bool stored = false;
    SettingRecord record = CurrentSettings(stored);
    // Assignments apply in order to one record, so the last one for a name wins: frameRate=10
    // followed by frameRate=15 stores 15.
    for (const std::string& assignment : assignments) {
        // The split is at the first '=', so a value may contain '=': in captionText="a=b" the
        // value is "a=b".
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "lumora settings: not NAME=VALUE: %s\n", assignment.c_str());
            return EXIT_USAGE;
        }
        const std::string_view name = TrimBlanks(std::string_view(assignment).substr(0, equals));
        const FieldInfo* field = FindField(name);
        if (!field) {
            std::fprintf(stderr, "lumora settings: unknown setting: %.*s\n", static_cast<int>(name.size()), name.data());
            return EXIT_USAGE;
        }
        if (const std::optional<std::string> error =
                SetField(record, *field, TrimBlanks(std::string_view(assignment).substr(equals + 1)))) {
            std::fprintf(stderr, "lumora settings: %s\n", error->c_str());
            return EXIT_USAGE;
        }
    }
    // Saved once, after every assignment has applied.
    if (!SaveSettings(record)) {
        std::fputs("lumora settings: cannot write the settings store\n", stderr);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int Reset(const CommandArgs& args)
{
    // Needs exactly one argument; none or more than one falls through to the usage message.
    const std::string program = args.size() == 1 ? args[0] : "";
    SettingsProgram which;
    if (program == "engine")
        which = SettingsProgram::Engine;
    else if (program == "panel")
        which = SettingsProgram::Panel;
    else if (program == "options")
        which = SettingsProgram::Options;
    else {
        std::fputs("usage: lumora settings reset engine|panel|options\n", stderr);
        return EXIT_USAGE;
    }
    const platform::ScreenDimensions screen = platform::ScreenSize();
    SettingRecord record;
    // Defaults for the chosen program at the current screen size; only the engine's reset also
    // creates its default output folder.
    ApplyDefaults(record, which, screen.width, screen.height);
    if (which == SettingsProgram::Engine)
        CreateDefaultOutputFolder(record);
    if (!SaveSettings(record)) {
        std::fputs("lumora settings: cannot write the settings store\n", stderr);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

int RunSettingsCommand(const CommandArgs& args)
{
    // show takes nothing more, while set and reset check their own arguments. Any other action, or
    // show with an extra argument, prints the usage and returns EXIT_USAGE.
    const std::string action = args.empty() ? "" : args[0];
    const CommandArgs rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (action == "show" && rest.empty())
        return Show();
    if (action == "set")
        return Set(rest);
    if (action == "reset")
        return Reset(rest);
    std::fputs("usage:\n", stderr);
    std::fputs(SETTINGS_COMMAND_USAGE, stderr);
    return EXIT_USAGE;
}
