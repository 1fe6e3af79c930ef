#pragma once
// The first half of loading an XML file: bytes to document text in the ANSI code page.

#include <string>
#include <string_view>

// Reads the file and converts it to ansiCodePage: byte-order mark, else the declared
// encoding, else UTF-8 for a file starting with '<', else UTF-8 when the bytes are valid
// UTF-8 with a multi-byte character, else the bytes as they are; zero bytes (or zero
// UTF-16 units) dropped. notes gets the reading notes in order. False when the file cannot
// be read; notes then holds the system's message.
bool ReadXmlFile(const std::string& path, unsigned ansiCodePage, std::string& text, std::string& notes);

// The encoding that the first bytes of a document declare in an XML declaration at offset
// 0 or in an HTML meta tag; empty when they declare none.
std::string DeclaredEncoding(std::string_view firstBytes);

// True when the bytes are valid UTF-8 and hold at least one multi-byte character.
bool IsUtf8WithMultiByteCharacter(std::string_view bytes);
