#pragma once
// Builds the element table of a document text and finds its first error.

#include "CXmlElementTable.h"
#include "CXmlNodeScanner.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CXmlParser {
public:
    CXmlParser(std::string_view text, const SLeadBytes& leadBytes, CXmlElementTable& elements);

    // Parses the whole text, going on after errors. True when the document is well formed:
    // no error and exactly one top-level element. error gets the first error's text.
    bool Parse(std::string& error);

private:
    struct SOpenElement {
        uint32_t element;
        uint32_t lastChild;  // 0 = none yet
        uint32_t nameLength;
    };

    std::string_view OpenName(const SOpenElement& open) const;
    void AddElement(const SXmlNode& node);
    void CloseElement(const SXmlNode& node);
    // Open elements from index `from` on are ended where they stand (mismatched end tag,
    // end of text): cut to their start tags, their children handed to the element below.
    void EndImplicitly(std::size_t from);
    void Push(const SOpenElement& open);
    void Pop();
    // Innermost open element of that name (index into m_open), or 0 when none.
    std::size_t FindOpen(std::string_view name);
    void NoteError(const std::string& text);

    std::string_view m_text;
    CXmlNodeScanner m_scanner;
    CXmlElementTable& m_elements;
    std::vector<SOpenElement> m_open;  // [0] is the document
    // Built at the first end tag that does not close the innermost element, then kept up to
    // date, so that end tags never search the open elements one by one.
    std::unordered_map<std::string_view, std::vector<std::size_t>> m_openByName;
    bool m_indexed = false;
    bool m_failed = false;
    std::string m_error;
};
