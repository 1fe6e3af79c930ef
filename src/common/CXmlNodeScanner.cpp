/*
 * Each Scan call works out the kind, error, length and, for tags, name length of the node that
 * starts at one offset. A caller walks the text by adding each node's length to its offset.
 * Searches and name measuring go through Find, NameLength and Step, which move two bytes at a lead
 * byte of the code page, so a trail byte is never taken for '<', '>' or a quote. When the code
 * page has no lead bytes, the searches use memchr and string_view::find instead.
 */
#include "CXmlNodeScanner.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds a 256-entry table at compile time, indexed by byte value as unsigned char; bytes not in
// members stay false.
constexpr std::array<bool, 256> MakeTable(std::string_view members)
{
    std::array<bool, 256> table {};
    for (char c : members)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

// Bytes that end a tag name: NameLength stops at the first of these.
constexpr std::array<bool, 256> kNameEnd = MakeTable(std::string_view(" \t\n\r<>=\\/?!\"';"));
// Inside a start tag only '>' and the two quote characters need handling; ScanStartTag steps over
// every other byte.
constexpr std::array<bool, 256> kTagSpecial = MakeTable(">\"'");

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte of a start tag's name: a letter, '_', ':', '{', '|', '}', '~' or any byte
// of 0x80 and above.
bool StartsElementName(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80 ||
        (c >= '{' && c <= '~');
}

}  // namespace

// any is true when at least one byte is a lead byte, and it picks the byte-wise or the
// character-wise path in Find and NameLength.
SLeadBytes::SLeadBytes(const std::array<bool, 256>& table)
    : isLead(table), any(std::find(table.begin(), table.end(), true) != table.end())
{
}

CXmlNodeScanner::CXmlNodeScanner(std::string_view text, const SLeadBytes& leadBytes)
    : m_text(text), m_size(static_cast<uint32_t>(text.size())), m_leadBytes(leadBytes)
{
}

uint32_t CXmlNodeScanner::Find(uint32_t from, char c) const
{
    // Without lead bytes every byte is a character, so a plain byte search gives the same answer
    // as stepping.
    if (!m_leadBytes.any) {
        if (from >= m_size)
            return m_size;
        const void* found = std::memchr(m_text.data() + from, c, m_size - from);
        return found ? static_cast<uint32_t>(static_cast<const char*>(found) - m_text.data()) : m_size;
    }
    // A trail byte equal to c is passed over, because Step jumps the whole pair from its lead
    // byte.
    uint32_t offset = from;
    while (offset < m_size && m_text[offset] != c)
        offset += Step(offset);
    return std::min(offset, m_size);
}

uint32_t CXmlNodeScanner::Find(uint32_t from, std::string_view sequence) const
{
    if (!m_leadBytes.any) {
        // A start at or past the end finds nothing, and the result is m_size as in the stepping
        // path.
        const std::size_t found = from < m_size ? m_text.find(sequence, from) : std::string_view::npos;
        return found == std::string_view::npos ? m_size : static_cast<uint32_t>(found);
    }
    uint32_t offset = from;
    // compare with a count reaching past the end compares only the remaining bytes, so a sequence
    // cut off by the end of the text does not match.
    while (offset < m_size && m_text.compare(offset, sequence.size(), sequence) != 0)
        offset += Step(offset);
    return std::min(offset, m_size);
}

// The length is in bytes, so a double-byte character in a name adds 2.
uint32_t CXmlNodeScanner::NameLength(uint32_t offset) const
{
    uint32_t end = offset;
    if (!m_leadBytes.any) {
        while (end < m_size && !kNameEnd[At(end)])
            ++end;
        return end - offset;
    }
    while (end < m_size && !kNameEnd[At(end)])
        end += Step(end);
    return std::min(end, m_size) - offset;
}

// "<![CDATA[" is 9 bytes and "]]>" is 3. For "<![CDATA[x]]>" at offset 0, length 13, start is 9
// and end is 10, giving "x". The min covers "<![C]]>", which ScanBang accepts as a CDATA node of
// length 7: end 4, start 4, empty content.
std::string_view CXmlNodeScanner::CdataContent(const SXmlNode& node) const
{
    const uint32_t end = node.offset + node.length - 3;
    const uint32_t start = std::min(node.offset + 9, end);
    return m_text.substr(start, end - start);
}

// An unterminated node spans the rest of the text, so the caller's next offset is the end; the
// name length is left 0 here.
SXmlNode CXmlNodeScanner::Unterminated(EXmlNodeKind kind, uint32_t offset) const
{
    return SXmlNode {kind, EXmlScanError::Unterminated, offset, m_size - offset, 0};
}

// searchFrom lets the caller skip the node's opening bytes, so they can't be counted as part of
// the terminator. The node ends right after the terminator.
SXmlNode CXmlNodeScanner::Until(EXmlNodeKind kind, uint32_t offset, uint32_t searchFrom, std::string_view terminator) const
{
    const uint32_t found = Find(searchFrom, terminator);
    if (found == m_size)
        return Unterminated(kind, offset);
    return SXmlNode {kind, EXmlScanError::None, offset, found + static_cast<uint32_t>(terminator.size()) - offset, 0};
}

SXmlNode CXmlNodeScanner::ScanStartTag(uint32_t offset) const
{
    const uint32_t nameLength = NameLength(offset + 1);
    const uint32_t nameEnd = offset + 1 + nameLength;
    // Up to '>', stepping over quoted attribute values whole.
    uint32_t position = nameEnd;
    while (position < m_size) {
        const unsigned char c = At(position);
        if (!kTagSpecial[c]) {
            position += Step(position);
            continue;
        }
        if (c == '>')
            break;
        // A quote opens a value that runs to the next quote of the same kind, and a '>' inside it
        // does not end the tag. An unclosed quote sends position to the end, and the tag is then
        // unterminated.
        const uint32_t quoteEnd = Find(position + 1, static_cast<char>(c));
        position = quoteEnd == m_size ? m_size : quoteEnd + 1;
    }
    // An unterminated start tag still carries its name length.
    if (position >= m_size) {
        SXmlNode node = Unterminated(EXmlNodeKind::StartTag, offset);
        node.nameLength = nameLength;
        return node;
    }
    // "<a/>", "<a />", "<a b='c'/>" are empty elements; in "<a b=c/>" the slash is the value's.
    bool empty = false;
    // A slash right after the name, or after a blank or a closing quote, marks an empty element;
    // any other byte before it counts as part of an unquoted value.
    if (At(position - 1) == '/') {
        const uint32_t slash = position - 1;
        const unsigned char before = At(slash - 1);
        empty = slash == nameEnd || IsBlank(before) || before == '"' || before == '\'';
    }
    return SXmlNode {empty ? EXmlNodeKind::EmptyElementTag : EXmlNodeKind::StartTag, EXmlScanError::None, offset,
        position + 1 - offset, nameLength};
}

// Bytes between the name and '>' are not checked, so "</a junk>" closes with the name "a". The
// name length is set even when no '>' follows.
SXmlNode CXmlNodeScanner::ScanEndTag(uint32_t offset) const
{
    const uint32_t nameLength = NameLength(offset + 2);
    const uint32_t close = Find(offset + 2 + nameLength, '>');
    SXmlNode node = close == m_size ? Unterminated(EXmlNodeKind::EndTag, offset)
                                    : SXmlNode {EXmlNodeKind::EndTag, EXmlScanError::None, offset, close + 1 - offset, 0};
    node.nameLength = nameLength;
    return node;
}

SXmlNode CXmlNodeScanner::ScanDoctype(uint32_t offset) const
{
    // An internal subset in brackets may hold declarations with their own '>' and quotes.
    uint32_t depth = 0;
    // Scanning starts after "<!". depth counts '[' minus matched ']', so that only a '>' outside
    // brackets ends the node.
    uint32_t position = offset + 2;
    while (position < m_size) {
        const char c = m_text[position];
        if (c == '>' && depth == 0)
            return SXmlNode {EXmlNodeKind::Doctype, EXmlScanError::None, offset, position + 1 - offset, 0};
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        } else if (c == '"' || c == '\'') {
            // position lands on the closing quote, which the step below passes. With no closing
            // quote it becomes m_size, and the node is unterminated.
            position = Find(position + 1, c);
        } else if (depth > 0 && m_text.compare(position, 4, "<!--") == 0) {
            // A comment inside the subset is jumped over: position goes to the final '>' of "-->",
            // and the step then passes it, so that '>' is not taken as the end. Without "-->",
            // position stays at m_size.
            position = Find(position + 4, "-->");
            position = std::min(position + 2, m_size);
        }
        if (position < m_size)
            position += Step(position);
    }
    return Unterminated(EXmlNodeKind::Doctype, offset);
}

SXmlNode CXmlNodeScanner::ScanBang(uint32_t offset) const
{
    // When "<!" ends the text, the kind can't be told yet, so the node is reported as an
    // unterminated Declaration; the same holds for "<!-" and "<![" below.
    if (offset + 2 >= m_size)
        return Unterminated(EXmlNodeKind::Declaration, offset);
    // A malformed "<!" form becomes the '<' alone as one byte of text, so the caller goes on at
    // the next byte.
    const SXmlNode incorrect {EXmlNodeKind::Text, EXmlScanError::None, offset, 1, 0};
    switch (m_text[offset + 2]) {
    case '-':
        if (offset + 3 >= m_size)
            return Unterminated(EXmlNodeKind::Declaration, offset);
        if (m_text[offset + 3] != '-') {
            SXmlNode node = incorrect;
            node.error = EXmlScanError::CommentTag;
            return node;
        }
        // The search starts after "<!--", so in "<!-->" the opening dashes can't close the
        // comment; "<!---->" is the shortest closed one.
        return Until(EXmlNodeKind::Comment, offset, offset + 4, "-->");
    case '[':
        if (offset + 3 >= m_size)
            return Unterminated(EXmlNodeKind::Declaration, offset);
        if (m_text[offset + 3] != 'C') {
            SXmlNode node = incorrect;
            node.error = EXmlScanError::Tag;
            return node;
        }
        // Only "<![C" is checked; the rest of "CDATA[" is not.
        return Until(EXmlNodeKind::CdataSection, offset, offset + 3, "]]>");
    case 'D':
        return ScanDoctype(offset);
    case 'E':
    case 'A':
    case 'N':
        // These run to the first '>', with no handling of quotes or brackets.
        return Until(EXmlNodeKind::Declaration, offset, offset + 2, ">");
    default: {
        SXmlNode node = incorrect;
        node.error = EXmlScanError::BangTag;
        return node;
    }
    }
}

SXmlNode CXmlNodeScanner::Scan(uint32_t offset) const
{
    if (m_text[offset] != '<') {
        // Text runs to the next '<' that starts a character, or to the end. Searching from after
        // the first character keeps the length at least 1.
        const uint32_t next = Find(offset + Step(offset), '<');
        return SXmlNode {EXmlNodeKind::Text, EXmlScanError::None, offset, next - offset, 0};
    }
    // A '<' as the last byte is an unterminated Declaration.
    if (offset + 1 >= m_size)
        return Unterminated(EXmlNodeKind::Declaration, offset);
    const unsigned char c = At(offset + 1);
    if (StartsElementName(c))
        return ScanStartTag(offset);
    switch (c) {
    case '/':
        return ScanEndTag(offset);
    case '?':
        return Until(EXmlNodeKind::ProcessingInstruction, offset, offset + 2, "?>");
    case '!':
        return ScanBang(offset);
    default:
        return SXmlNode {EXmlNodeKind::Text, EXmlScanError::TagNameCharacter, offset, 1, 0};
    }
}
