/*
 * LoadUiString loads an XML strings file into a fresh CXmlReader and hands it to FindUiString,
 * which descends through nested section elements until one holds the key element.
 */
#include "LoadUiString.h"

#include "CXmlReader.h"

bool FindUiString(CXmlReader& reader, std::string_view section, std::string_view key, std::string& text)
{
    // Rewinding starts the search at the top level whatever the reader did before.
    reader.Rewind();
    // Each pass enters one level deeper, so the search ends at the document's depth.
    while (reader.FindNextChild(section)) {
        reader.EnterChild();
        if (reader.FindNextChild(key)) {
            text = reader.GetChildText();
            return true;
        }
    }
    return false;
}

std::string LoadUiString(const std::string& path, std::string_view section, std::string_view key)
{
    CXmlReader reader;
    std::string text;
    if (reader.LoadFile(path))
        FindUiString(reader, section, key, text);
    return text;
}

std::string LoadUiString(const std::string& path, const UiStringKey& id)
{
    return LoadUiString(path, id.section, id.key);
}
