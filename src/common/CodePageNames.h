#pragma once
// The code page of an encoding name that a document declares.

#include <optional>
#include <string_view>

constexpr unsigned CODEPAGE_OF_EMPTY_NAME = 0;  // stands for the ANSI code page
constexpr unsigned CODEPAGE_UTF32 = 65005;

// 0 for an empty name, 65005 for a name starting with "UTF-32", otherwise the code page
// that the name table gives the name (letter case aside); nothing for an unknown name.
std::optional<unsigned> CodePageOfEncoding(std::string_view name);
