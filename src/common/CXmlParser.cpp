/*
 * Parse walks the text node by node with CXmlNodeScanner and adds an element-table entry for each
 * start or empty-element tag, linked under the innermost open element held in m_open. An end tag
 * closes the innermost element when the names match. Otherwise the named open element is looked up
 * through m_openByName, and the elements opened inside it are ended where they stand. Scanning
 * goes on after most errors, but only the first message is kept, and an unterminated node stops
 * the walk. At the end, elements still open are ended, and the number of top-level elements is
 * checked.
 */
#include "CXmlParser.h"

namespace {

std::string Offset(uint32_t offset) { return std::to_string(offset); }

// Text and Declaration fall through to the general "tag" wording.
const char* UnterminatedKind(EXmlNodeKind kind)
{
    switch (kind) {
    case EXmlNodeKind::StartTag:
    case EXmlNodeKind::EmptyElementTag:
        return "Element tag";
    case EXmlNodeKind::EndTag:
        return "Element end tag";
    case EXmlNodeKind::ProcessingInstruction:
        return "Processing instruction";
    case EXmlNodeKind::Comment:
        return "Comment";
    case EXmlNodeKind::CdataSection:
        return "CDATA Section";
    case EXmlNodeKind::Doctype:
        return "Doctype";
    case EXmlNodeKind::Text:
    case EXmlNodeKind::Declaration:
        break;
    }
    return "tag";
}

// Parse calls this only for errors other than None and Unterminated, so of the listed values only
// Tag reaches the general "tag" wording.
const char* IncorrectWhat(EXmlScanError error)
{
    switch (error) {
    case EXmlScanError::TagNameCharacter:
        return "tag name character";
    case EXmlScanError::BangTag:
        return "! tag";
    case EXmlScanError::CommentTag:
        return "comment tag";
    case EXmlScanError::Tag:
    case EXmlScanError::None:
    case EXmlScanError::Unterminated:
        break;
    }
    return "tag";
}

}  // namespace

CXmlParser::CXmlParser(std::string_view text, const SLeadBytes& leadBytes, CXmlElementTable& elements)
    : m_text(text), m_scanner(text, leadBytes), m_elements(elements)
{
}

// start + 1 skips the '<' of the start tag.
std::string_view CXmlParser::OpenName(const SOpenElement& open) const
{
    return m_text.substr(m_elements[open.element].start + 1, open.nameLength);
}

// Every error sets m_failed, but m_error keeps only the first text.
void CXmlParser::NoteError(const std::string& text)
{
    if (!m_failed)
        m_error = text;
    m_failed = true;
}

void CXmlParser::Push(const SOpenElement& open)
{
    // Room for 6 at first, then 2n + 6.
    if (m_open.size() == m_open.capacity())
        m_open.reserve(2 * m_open.size() + 6);
    // After Parse's reserve(6), the seventh push grows the capacity to 18, and the nineteenth
    // grows it to 42.
    m_open.push_back(open);
    // Once built, the index follows every push and pop, so FindOpen stays exact.
    if (m_indexed)
        m_openByName[OpenName(open)].push_back(m_open.size() - 1);
}

void CXmlParser::Pop()
{
    // The last index in the name's list is this element's, because indexes are appended in push
    // order.
    if (m_indexed)
        m_openByName[OpenName(m_open.back())].pop_back();
    m_open.pop_back();
}

std::size_t CXmlParser::FindOpen(std::string_view name)
{
    if (!m_indexed) {
        // Index 0, the document, is left out, so a result of 0 can only mean no match.
        for (std::size_t index = 1; index < m_open.size(); ++index)
            m_openByName[OpenName(m_open[index])].push_back(index);
        m_indexed = true;
    }
    const auto found = m_openByName.find(name);
    // The last entry of the vector is the innermost open element of that name.
    return found == m_openByName.end() || found->second.empty() ? 0 : found->second.back();
}

void CXmlParser::AddElement(const SXmlNode& node)
{
    const uint32_t number = m_elements.Add();
    SXmlElement& element = m_elements[number];
    element.start = node.offset;
    element.contentStart = node.offset + node.length;
    // contentEnd starts out equal to contentStart, so an empty-element tag keeps empty content.
    element.contentEnd = element.contentStart;

    // Appends the new element to the parent's child chain: as firstChild for the first child, else
    // as the previous last child's nextSibling.
    SOpenElement& parent = m_open.back();
    if (parent.lastChild == 0)
        m_elements[parent.element].firstChild = number;
    else
        m_elements[parent.lastChild].nextSibling = number;
    parent.lastChild = number;

    // Only a start tag opens a level; an empty-element tag has no end tag to wait for.
    if (node.kind == EXmlNodeKind::StartTag)
        Push(SOpenElement {number, 0, node.nameLength});
}

void CXmlParser::CloseElement(const SXmlNode& node)
{
    const std::string_view name = m_text.substr(node.offset + 2, node.nameLength);
    // The check m_open.size() > 1 keeps the document entry from ever being closed.
    if (m_open.size() > 1 && OpenName(m_open.back()) == name) {
        m_elements[m_open.back().element].contentEnd = node.offset;
        Pop();
        return;
    }
    const std::size_t match = FindOpen(name);
    // An end tag that matches no open element is reported and otherwise ignored; the open elements
    // stay open.
    if (match == 0) {
        NoteError("No start tag for end tag '" + std::string(name) + "' at offset " + Offset(node.offset));
        return;
    }
    const SOpenElement& innermost = m_open.back();
    NoteError("End tag '" + std::string(name) + "' at offset " + Offset(node.offset) + " does not match start tag '" +
        std::string(OpenName(innermost)) + "' at offset " + Offset(m_elements[innermost.element].start));
    // The elements opened inside the match are ended where they stand. The match then takes this
    // end tag's offset as its content end.
    EndImplicitly(match + 1);
    m_elements[m_open.back().element].contentEnd = node.offset;
    Pop();
}

void CXmlParser::EndImplicitly(std::size_t from)
{
    // Outermost first: each element is then the receiver's last child, and its children
    // are spliced in right after it, so every element moves once.
    SOpenElement& receiver = m_open[from - 1];
    // Example: "<r><a><b>" followed by "</r>" gives open [document, r, a, b], and EndImplicitly(2)
    // uses r as receiver. a's child b becomes a's next sibling and r's last child, and b has no
    // children. r ends with the children a and b.
    for (std::size_t index = from; index < m_open.size(); ++index) {
        const SOpenElement& open = m_open[index];
        SXmlElement& element = m_elements[open.element];
        element.flags |= XML_ELEMENT_NOT_ENDED;
        element.contentEnd = element.contentStart;
        if (element.firstChild == 0)
            continue;
        // The element is the receiver's last child, so the last of its spliced children takes over
        // its old nextSibling.
        m_elements[open.lastChild].nextSibling = element.nextSibling;
        element.nextSibling = element.firstChild;
        element.firstChild = 0;
        receiver.lastChild = open.lastChild;
    }
    while (m_open.size() > from)
        Pop();
}

bool CXmlParser::Parse(std::string& error)
{
    if (m_text.empty()) {
        error = "Empty document";
        return false;
    }
    m_open.reserve(6);
    // Entry 0 stands for the document: element number 0 is the parent of the top-level elements.
    m_open.push_back(SOpenElement {0, 0, 0});
    const auto size = static_cast<uint32_t>(m_text.size());
    uint32_t offset = 0;
    while (offset < size) {
        const SXmlNode node = m_scanner.Scan(offset);
        // The offset advances first. An incorrect node is one byte long, so the walk goes on right
        // after its '<'.
        offset += node.length;
        if (node.error == EXmlScanError::Unterminated) {
            NoteError(std::string(UnterminatedKind(node.kind)) + " at offset " + Offset(node.offset) + " unterminated");
            // An unterminated node reaches the end of the text, so nothing is left to scan.
            break;
        }
        if (node.error != EXmlScanError::None) {
            NoteError(std::string("Incorrect ") + IncorrectWhat(node.error) + " at offset " + Offset(node.offset));
            continue;
        }
        // Text, comments, processing instructions, CDATA sections and declarations add nothing to
        // the table.
        if (node.kind == EXmlNodeKind::StartTag || node.kind == EXmlNodeKind::EmptyElementTag)
            AddElement(node);
        else if (node.kind == EXmlNodeKind::EndTag)
            CloseElement(node);
    }
    if (m_open.size() > 1) {
        const SOpenElement& innermost = m_open.back();
        NoteError("Element '" + std::string(OpenName(innermost)) + "' at offset " +
            Offset(m_elements[innermost.element].start) + " not ended");
        // Only the innermost unclosed element is named in the error, but all of them are ended,
        // and their children move to the top level.
        EndImplicitly(1);
    }
    uint32_t topLevel = 0;
    // Counting stops at 2, which is enough to tell none, one and more apart.
    for (uint32_t child = m_elements[0].firstChild; child != 0 && topLevel < 2; child = m_elements[child].nextSibling)
        ++topLevel;
    if (topLevel == 0)
        NoteError("No root element");
    else if (topLevel > 1)
        NoteError("Root element has sibling");
    error = m_error;
    return !m_failed;
}
