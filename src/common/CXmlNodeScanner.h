#pragma once
// Cuts document text into nodes: tags, processing instructions, comments, CDATA sections,
// DOCTYPE and other declarations, and the text between them. Double-byte characters of the
// text's code page are stepped over as units.

#include <array>
#include <cstdint>
#include <string_view>

enum class EXmlNodeKind : uint8_t {
    Text,
    StartTag,
    EmptyElementTag,
    EndTag,
    ProcessingInstruction,
    Comment,
    CdataSection,
    Doctype,
    Declaration,  // <!ELEMENT, <!ATTLIST, <!NOTATION ...; also a '<' the text ends with
};

enum class EXmlScanError : uint8_t {
    None,
    TagNameCharacter,  // '<' followed by a digit, a blank or other punctuation
    BangTag,           // "<!" not followed by -, [, D, E, A or N
    CommentTag,        // "<!-" not followed by '-'
    Tag,               // "<![" not followed by C
    Unterminated,      // the text ends inside the node
};

// The bytes that start a double-byte character of the text's code page.
struct SLeadBytes {
    explicit SLeadBytes(const std::array<bool, 256>& table);

    std::array<bool, 256> isLead;
    bool any;  // false for single-byte code pages and UTF-8
};

struct SXmlNode {
    EXmlNodeKind kind = EXmlNodeKind::Text;
    // A node with one of the four "Incorrect" errors is the '<' alone, kind Text; an
    // unterminated node runs to the end of the text and keeps the kind it started as.
    EXmlScanError error = EXmlScanError::None;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t nameLength = 0;  // tags: the name after "<" or "</"
};

class CXmlNodeScanner {
public:
    // text and leadBytes must stay alive; text is shorter than 4 GiB.
    CXmlNodeScanner(std::string_view text, const SLeadBytes& leadBytes);

    // The node that starts at offset (< text size).
    SXmlNode Scan(uint32_t offset) const;

    // Length of the tag name that starts at offset: up to a blank or one of <>=\/?!"';.
    uint32_t NameLength(uint32_t offset) const;

    // The content of a terminated CDATA section node, between "<![CDATA[" and "]]>".
    std::string_view CdataContent(const SXmlNode& node) const;

private:
    unsigned char At(uint32_t offset) const { return static_cast<unsigned char>(m_text[offset]); }
    uint32_t Step(uint32_t offset) const { return m_leadBytes.isLead[At(offset)] && offset + 1 < m_size ? 2 : 1; }
    // First offset >= from where c (or the sequence) starts a character; m_size when none.
    uint32_t Find(uint32_t from, char c) const;
    uint32_t Find(uint32_t from, std::string_view sequence) const;

    SXmlNode ScanStartTag(uint32_t offset) const;
    SXmlNode ScanEndTag(uint32_t offset) const;
    SXmlNode ScanBang(uint32_t offset) const;
    SXmlNode ScanDoctype(uint32_t offset) const;
    // A node from offset up to and including the terminator.
    SXmlNode Until(EXmlNodeKind kind, uint32_t offset, uint32_t searchFrom, std::string_view terminator) const;
    SXmlNode Unterminated(EXmlNodeKind kind, uint32_t offset) const;

    std::string_view m_text;
    uint32_t m_size;
    const SLeadBytes& m_leadBytes;
};
