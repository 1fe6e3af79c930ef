#pragma once
// Reads one XML file into memory as text in the ANSI code page, checks that it is well
// formed, indexes its elements and lets the caller walk them and fetch an element's text.
// Read-only; no DTD processing, no namespaces. Problems come back as false and a result
// text, never as exceptions. One reader per thread.

#include "CXmlElementTable.h"
#include "CXmlEntityDecoder.h"
#include "CXmlNodeScanner.h"
#include "platform/codepage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CXmlReader {
public:
    // ansiCodePage: the code page of the document text (the system's, or another for tests).
    explicit CXmlReader(unsigned ansiCodePage = platform::CODEPAGE_ANSI);
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    // Reads, converts and parses the file. True only for a well-formed document: no parse
    // error and exactly one root element. Afterwards there is no current element, at the
    // top level. After false every navigation call fails and every text is empty.
    bool LoadFile(const std::string& path);

    // Moves the current element to the next element at the current level (after the
    // current one, or the first) named `name`; an empty name takes any. Unchanged when
    // there is none.
    bool FindNext(std::string_view name = {});
    // With no current element, first FindNext() (at the top level: the root). Then moves
    // the current child to the current element's next child (after the current child, or
    // the first) named `name`. Unchanged when there is none.
    bool FindNextChild(std::string_view name = {});
    // When there is a current element: it becomes the parent, the current child becomes
    // the current element, and there is no current child.
    bool EnterChild();
    // Back to no current element at the top level, as after LoadFile.
    void Rewind();

    // The current child's text: empty for an element with child elements or an empty one;
    // otherwise its content as it stands, blanks kept, with references decoded, CDATA
    // sections' contents taken as they are and comments and processing instructions left
    // out.
    std::string GetChildText();

    // Notes on how the file was read (encoding, length, conversions) and the first error.
    const std::string& GetResultText() const { return m_result; }

    // The document text and the element table (numbers below GetElementCount()), read-only,
    // for tools and tests; after a failed load they show what the parser made of the text.
    const std::string& GetDocumentText() const { return m_text; }
    uint32_t GetElementCount() const { return m_elements.Count(); }
    const SXmlElement& GetElement(uint32_t number) const { return m_elements[number]; }
    std::string_view GetElementName(uint32_t number) const;

private:
    unsigned m_ansiCodePage;
    SLeadBytes m_leadBytes;
    std::string m_text;
    std::string m_result;
    CXmlElementTable m_elements;
    bool m_loaded = false;
    // Navigation: element numbers, 0 = none (as parent: the document, i.e. the top level).
    uint32_t m_parent = 0;
    uint32_t m_current = 0;
    uint32_t m_child = 0;
    std::optional<CXmlEntityDecoder> m_entityDecoder;  // made at the first text request
};
