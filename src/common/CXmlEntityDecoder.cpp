/*
 * Replaces character and entity references in text with the bytes of those characters in the ANSI
 * code page. Decode copies runs up to each '&', reads a folded name of up to nine characters
 * ending in ';', and resolves '#' decimal, '#x' hexadecimal or named entities. Each resolved
 * character goes through a UTF-32LE converter made on first use. An unresolved reference leaves
 * its '&' and scanning resumes just after it; a resolved one that cannot be encoded is copied
 * unchanged.
 */
#include "CXmlEntityDecoder.h"

#include "XmlEntityTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Sizes the name buffer; a longer name is never looked up.
constexpr std::size_t kLongestReference = 9;  // characters between '&' and ';'

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Digits up to the first non-digit; the name is already folded to lower case.
uint32_t ParseNumber(std::string_view digits, bool hexadecimal)
{
    uint32_t value = 0;
    // A stray character ends the number, e.g. "#12z" reads as 12, and "#x41" reads as 65.
    for (char c : digits) {
        uint32_t digit;
        if (IsDecimalDigit(c))
            digit = static_cast<uint32_t>(c - '0');
        else if (hexadecimal && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            break;
        value = value * (hexadecimal ? 16 : 10) + digit;  // at most 8 digits: no overflow
    }
    return value;
}

// The character a folded reference name stands for; nothing when there is none.
std::optional<char32_t> ReferencedCharacter(std::string_view name)
{
    if (name.empty() || name[0] != '#')
        return NamedEntityCharacter(name);
    // The name is already folded, so "&#X41;" is hexadecimal too.
    const bool hexadecimal = name.size() > 1 && name[1] == 'x';
    const uint32_t value = ParseNumber(name.substr(hexadecimal ? 2 : 1), hexadecimal);
    // Zero, from "&#0;" or from no digits as in "&#;", stands for no character.
    if (value == 0)
        return std::nullopt;
    return static_cast<char32_t>(value);
}

}  // namespace

CXmlEntityDecoder::CXmlEntityDecoder(unsigned ansiCodePage, const SLeadBytes& leadBytes)
    : m_ansiCodePage(ansiCodePage), m_leadBytes(leadBytes)
{
}

std::optional<std::string> CXmlEntityDecoder::EncodeCharacter(char32_t character)
{
    // Above U+10FFFF or a lone surrogate: no character at all.
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        return std::nullopt;
    // The converter is built once, on the first character that needs encoding, and reused
    // afterwards.
    if (!m_encoder)
        m_encoder.emplace(platform::CODEPAGE_UTF32LE, m_ansiCodePage);
    // Four little-endian bytes form one UTF-32LE unit; the top byte is always 0 because values
    // stop at U+10FFFF.
    const char units[4] = {
        static_cast<char>(character & 0xFF),
        static_cast<char>((character >> 8) & 0xFF),
        static_cast<char>((character >> 16) & 0xFF),
        0,
    };
    std::string bytes;
    if (!m_encoder->Convert(std::string_view(units, sizeof units), bytes))
        return std::nullopt;
    return bytes;
}

void CXmlEntityDecoder::Decode(std::string_view text, std::string& output)
{
    std::size_t position = 0;
    while (position < text.size()) {
        // Copy up to the next '&', stepping over double-byte characters as units.
        std::size_t ampersand = position;
        if (m_leadBytes.any) {
            while (ampersand < text.size() && text[ampersand] != '&')
                ampersand += m_leadBytes.isLead[static_cast<unsigned char>(text[ampersand])] ? 2 : 1;
            // A lead byte in the last position steps past the end; min brings the position back.
            ampersand = std::min(ampersand, text.size());
        } else {
            const void* found = std::memchr(text.data() + position, '&', text.size() - position);
            ampersand = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        }
        output.append(text.substr(position, ampersand - position));
        if (ampersand == text.size())
            return;

        // The name after '&', folded, up to ';'.
        char name[kLongestReference];
        std::size_t length = 0;
        std::size_t end = ampersand + 1;
        bool complete = false;
        // Stops at ';', a non-ASCII byte, the end of the text, or a tenth name character, e.g.
        // "&abcdefghij;" stops at 'j' and is not complete.
        while (end < text.size() && length <= kLongestReference) {
            const char c = text[end];
            if (c == ';') {
                complete = true;
                break;
            }
            if (static_cast<unsigned char>(c) >= 0x80 || length == kLongestReference)
                break;
            name[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            ++end;
        }
        std::optional<char32_t> character;
        // Only references ended by ';' are looked up.
        if (complete)
            character = ReferencedCharacter(std::string_view(name, length));
        if (!character) {
            // Just the '&' is written; the name characters are copied as plain text on the next
            // pass.
            output.push_back('&');
            position = ampersand + 1;
            continue;
        }
        if (std::optional<std::string> bytes = EncodeCharacter(*character))
            output += *bytes;
        else
            output.append(text.substr(ampersand, end + 1 - ampersand));
        // Scanning resumes after the ';'.
        position = end + 1;
    }
}
