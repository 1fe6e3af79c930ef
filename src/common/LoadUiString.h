#pragma once
// The UI string table: every text the programs show, looked up by section and key in
// "Strings.xml" beside the programs.

#include "UiStringKeys.h"

#include <string>
#include <string_view>

class CXmlReader;

// The text of element `key` in the first element `section` under the root of the file at
// `path`; when that section lacks the key, the search goes on in the section's first child
// named `section`, and so on downwards. Names match with letter case. Empty when the file,
// the section or the key is missing or the file is not well formed. Reads the whole file
// at every call: edits take effect at the next lookup.
std::string LoadUiString(const std::string& path, std::string_view section, std::string_view key);
std::string LoadUiString(const std::string& path, const UiStringKey& id);

// The same search in a loaded reader, from its top level. True when the key element was
// found; text gets its text (which may be empty).
bool FindUiString(CXmlReader& reader, std::string_view section, std::string_view key, std::string& text);
