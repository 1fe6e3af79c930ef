#pragma once
// Replaces character and entity references in element text by their characters in the
// document's code page.

#include "CXmlNodeScanner.h"
#include "platform/codepage.h"

#include <optional>
#include <string>
#include <string_view>

class CXmlEntityDecoder {
public:
    // leadBytes (kept by reference): those of ansiCodePage, stepped over with their trail.
    CXmlEntityDecoder(unsigned ansiCodePage, const SLeadBytes& leadBytes);

    // Appends text to output with each reference the code page can hold replaced. A
    // reference that is malformed, unknown, longer than nine characters or without an exact
    // form in the code page is copied as written.
    void Decode(std::string_view text, std::string& output);

private:
    // The code page's bytes for one character, or nothing when it has no exact form there.
    std::optional<std::string> EncodeCharacter(char32_t character);

    unsigned m_ansiCodePage;
    const SLeadBytes& m_leadBytes;
    std::optional<platform::CCodePageConverter> m_encoder;  // opened at the first reference
};
