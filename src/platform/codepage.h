#pragma once
// Code-page conversion, the stand-in for the system's multi-byte/wide-character calls.
// Code pages keep their Windows numbers; conversions run through iconv.

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

constexpr unsigned CODEPAGE_WINDOWS_1252 = 1252;
constexpr unsigned CODEPAGE_UTF16LE = 1200;
constexpr unsigned CODEPAGE_UTF32LE = 12000;
constexpr unsigned CODEPAGE_UTF8 = 65001;
// The system's ANSI code page: text in the programs is UTF-8.
constexpr unsigned CODEPAGE_ANSI = CODEPAGE_UTF8;

// True when text of the code page can be converted here.
bool IsCodePageAvailable(unsigned codePage);

// Bytes that start a two-byte character of a double-byte code page (932, 936, 949, 950,
// 1361); all false for every other code page, UTF-8 included.
std::array<bool, 256> LeadBytes(unsigned codePage);

// Converts text from one code page to another through Unicode, as the system does in
// two steps. Owns its iconv handles. Not thread-safe: one converter per thread.
class CCodePageConverter {
public:
    CCodePageConverter(unsigned fromCodePage, unsigned toCodePage);
    ~CCodePageConverter();
    CCodePageConverter(CCodePageConverter&&) noexcept;
    CCodePageConverter& operator=(CCodePageConverter&&) noexcept;

    // False when either code page is not available.
    bool IsOpen() const { return m_impl != nullptr; }

    // Appends the converted input to output. Every character that is invalid in the source
    // or has no exact form in the target becomes '?'; returns false when that happened (or
    // when the converter is not open, and then appends nothing).
    bool Convert(std::string_view input, std::string& output);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
