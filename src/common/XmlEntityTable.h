#pragma once
// The named character entities: the 252 of HTML 4.01 plus apos.

#include <optional>
#include <string_view>

// The character of an entity name, letter case aside. Where HTML 4.01 has two names that
// differ only in case (eacute, Eacute), both give the character of the one with a capital.
std::optional<char32_t> NamedEntityCharacter(std::string_view name);
