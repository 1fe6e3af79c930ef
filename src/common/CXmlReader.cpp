/*
 * CXmlReader owns the document text and its element table, and LoadFile fills both through
 * ReadXmlFile and CXmlParser. Navigation keeps three element numbers: parent, current and child.
 * The Find calls step along a sibling chain, and EnterChild moves one level down. GetChildText
 * scans the child's content only when it holds a '<', and it decodes text runs with an entity
 * decoder made on first use.
 */
#include "CXmlReader.h"

#include "CXmlParser.h"
#include "XmlFileReading.h"

CXmlReader::CXmlReader(unsigned ansiCodePage)
    : m_ansiCodePage(ansiCodePage), m_leadBytes(platform::LeadBytes(ansiCodePage))
{
    // The table is empty before any load.
    m_elements.Reset(0);
}

bool CXmlReader::LoadFile(const std::string& path)
{
    m_loaded = false;
    // Navigation is reset even when the load then fails.
    Rewind();
    std::string notes;
    // On a read failure, the text and the table are emptied, and the result holds only the notes.
    if (!ReadXmlFile(path, m_ansiCodePage, m_text, notes)) {
        m_text.clear();
        m_elements.Reset(0);
        m_result = notes;
        return false;
    }
    m_elements.Reset(static_cast<uint32_t>(m_text.size()));
    std::string error;
    CXmlParser parser(m_text, m_leadBytes, m_elements);
    // The table is kept even when Parse returns false, but m_loaded then blocks navigation.
    m_loaded = parser.Parse(error);
    // The notes end with a blank; the error follows it.
    m_result = notes + error;
    return m_loaded;
}

void CXmlReader::Rewind()
{
    m_parent = 0;
    m_current = 0;
    m_child = 0;
}

std::string_view CXmlReader::GetElementName(uint32_t number) const
{
    // Number 0 is the document, which has no name.
    if (number == 0 || number >= m_elements.Count())
        return {};
    // Names are not stored in the table; they are measured again from the start tag each time.
    const CXmlNodeScanner scanner(m_text, m_leadBytes);
    const uint32_t nameStart = m_elements[number].start + 1;
    return std::string_view(m_text).substr(nameStart, scanner.NameLength(nameStart));
}

bool CXmlReader::FindNext(std::string_view name)
{
    if (!m_loaded)
        return false;
    // With no current element, the search starts at the parent's first child; a parent of 0 means
    // the top level.
    uint32_t candidate = m_current != 0 ? m_elements[m_current].nextSibling : m_elements[m_parent].firstChild;
    for (; candidate != 0; candidate = m_elements[candidate].nextSibling) {
        if (name.empty() || GetElementName(candidate) == name) {
            m_current = candidate;
            m_child = 0;
            return true;
        }
    }
    return false;
}

bool CXmlReader::FindNextChild(std::string_view name)
{
    if (!m_loaded)
        return false;
    // FindNext with no name takes the first element at the current level.
    if (m_current == 0 && !FindNext())
        return false;
    uint32_t candidate = m_child != 0 ? m_elements[m_child].nextSibling : m_elements[m_current].firstChild;
    for (; candidate != 0; candidate = m_elements[candidate].nextSibling) {
        if (name.empty() || GetElementName(candidate) == name) {
            m_child = candidate;
            return true;
        }
    }
    return false;
}

bool CXmlReader::EnterChild()
{
    if (!m_loaded || m_current == 0)
        return false;
    m_parent = m_current;
    // With no current child, the new level starts with no current element, and FindNext then
    // begins at the new parent's first child.
    m_current = m_child;
    m_child = 0;
    return true;
}

std::string CXmlReader::GetChildText()
{
    if (!m_loaded || m_child == 0)
        return {};
    const SXmlElement& element = m_elements[m_child];
    if (element.firstChild != 0)
        return {};
    if (!m_entityDecoder)
        m_entityDecoder.emplace(m_ansiCodePage, m_leadBytes);

    std::string text;
    const std::string_view content = std::string_view(m_text).substr(element.contentStart, element.contentEnd - element.contentStart);
    // '<' is never the second byte of a double-byte character, so a plain search will do.
    if (content.find('<') == std::string_view::npos) {
        m_entityDecoder->Decode(content, text);
        return text;
    }
    // Cutting the text at contentEnd keeps any node from running past the content; an unterminated
    // one ends there.
    const CXmlNodeScanner scanner(std::string_view(m_text).substr(0, element.contentEnd), m_leadBytes);
    for (uint32_t offset = element.contentStart; offset < element.contentEnd;) {
        const SXmlNode node = scanner.Scan(offset);
        // A Text node with an error is a stray '<' alone and is dropped, as are comments and
        // processing instructions.
        if (node.kind == EXmlNodeKind::Text && node.error == EXmlScanError::None)
            m_entityDecoder->Decode(content.substr(node.offset - element.contentStart, node.length), text);
        else if (node.kind == EXmlNodeKind::CdataSection)
            text += scanner.CdataContent(node);
        offset += node.length;
    }
    return text;
}
