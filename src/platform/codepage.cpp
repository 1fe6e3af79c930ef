#include "codepage.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace platform {
namespace {

struct CodePageCharset {
    unsigned codePage;
    const char* charset;  // iconv's name
};

// The code pages that iconv knows, by their Windows numbers. Pages missing here (ISCII,
// several Mac and EBCDIC variants, HZ) have no converter on this system.
constexpr CodePageCharset kCharsets[] = {
    {37, "IBM037"},          {420, "IBM420"},         {437, "IBM437"},          {708, "ASMO-708"},
    {737, "CP737"},          {775, "CP775"},          {850, "IBM850"},          {852, "IBM852"},
    {857, "IBM857"},         {861, "IBM861"},         {862, "IBM862"},          {866, "IBM866"},
    {869, "IBM869"},         {870, "IBM870"},         {874, "CP874"},           {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},          {949, "CP949"},           {950, "CP950"},
    {1026, "IBM1026"},       {1140, "IBM1140"},       {1141, "IBM1141"},        {1142, "IBM1142"},
    {1143, "IBM1143"},       {1144, "IBM1144"},       {1145, "IBM1145"},        {1146, "IBM1146"},
    {1147, "IBM1147"},       {1148, "IBM1148"},       {1149, "IBM1149"},        {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},      {1250, "CP1250"},        {1251, "CP1251"},         {1252, "CP1252"},
    {1253, "CP1253"},        {1254, "CP1254"},        {1255, "CP1255"},         {1256, "CP1256"},
    {1257, "CP1257"},        {1258, "CP1258"},        {1361, "JOHAB"},          {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"},   {12000, "UTF-32LE"},
    {20127, "ANSI_X3.4-1968"}, {20273, "IBM273"},     {20277, "IBM277"},        {20278, "IBM278"},
    {20280, "IBM280"},       {20284, "IBM284"},       {20285, "IBM285"},        {20290, "IBM290"},
    {20423, "IBM423"},       {20424, "IBM424"},       {20866, "KOI8-R"},        {20880, "IBM880"},
    {20905, "IBM905"},       {21025, "IBM1025"},      {21866, "KOI8-U"},        {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},    {28599, "ISO-8859-9"},
    {28605, "ISO-8859-15"},  {38598, "ISO-8859-8"},   {50220, "ISO-2022-JP"},   {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},  {50930, "IBM930"},        {50933, "IBM933"},
    {50935, "IBM935"},       {50937, "IBM937"},       {50939, "IBM939"},        {51932, "EUC-JP"},
    {51936, "EUC-CN"},       {51949, "EUC-KR"},       {65000, "UTF-7"},         {65001, "UTF-8"},
};

const char* CharsetOf(unsigned codePage)
{
    for (const CodePageCharset& entry : kCharsets) {
        if (entry.codePage == codePage)
            return entry.charset;
    }
    return nullptr;
}

bool IsDoubleByte(unsigned codePage)
{
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

// One iconv conversion descriptor, closed at destruction.
class CIconvHandle {
public:
    CIconvHandle(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~CIconvHandle()
    {
        if (IsOpen())
            iconv_close(m_handle);
    }
    CIconvHandle(const CIconvHandle&) = delete;
    CIconvHandle& operator=(const CIconvHandle&) = delete;

    bool IsOpen() const { return m_handle != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

    // One iconv call; errno as iconv leaves it. Resets the shift state when input is null.
    std::size_t Run(char** input, std::size_t* inputLeft, char** output, std::size_t* outputLeft)
    {
        return iconv(m_handle, input, inputLeft, output, outputLeft);
    }

private:
    iconv_t m_handle;
};

constexpr std::size_t kUnitsPerPass = 16384;  // UTF-32 characters between the two steps

}  // namespace

bool IsCodePageAvailable(unsigned codePage)
{
    const char* charset = CharsetOf(codePage);
    return charset && CIconvHandle("UTF-32LE", charset).IsOpen();
}

std::array<bool, 256> LeadBytes(unsigned codePage)
{
    std::array<bool, 256> lead {};
    const char* charset = CharsetOf(codePage);
    if (!IsDoubleByte(codePage) || !charset)
        return lead;
    CIconvHandle decoder("UTF-32LE", charset);
    if (!decoder.IsOpen())
        return lead;
    // A lead byte alone is an incomplete character: iconv asks for more input.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        char in = static_cast<char>(byte);
        char out[8];
        char* inPtr = &in;
        char* outPtr = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        decoder.Run(nullptr, nullptr, nullptr, nullptr);
        if (decoder.Run(&inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) && errno == EINVAL)
            lead[byte] = true;
    }
    return lead;
}

struct CCodePageConverter::Impl {
    Impl(const char* from, const char* to, std::size_t unitBytes)
        : decoder("UTF-32LE", from), encoder(to, "UTF-32LE"), sourceUnitBytes(unitBytes)
    {
    }

    // Second step: complete UTF-32 characters to the target. False when one was lost.
    bool Encode(const char* units, std::size_t unitBytes, std::string& output)
    {
        bool exact = true;
        char* in = const_cast<char*>(units);  // iconv's signature; it does not write input
        std::size_t inLeft = unitBytes;
        char buffer[65536];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = encoder.Run(&in, &inLeft, &out, &outLeft);
            const int error = errno;
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // No exact form in the target (or a code point that is not a character).
            exact = false;
            output.push_back('?');
            const std::size_t skip = inLeft < 4 ? inLeft : 4;
            in += skip;
            inLeft -= skip;
        }
        return exact;
    }

    // Ends the target's shift state, for stateful targets.
    void Finish(std::string& output)
    {
        char buffer[64];
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        encoder.Run(nullptr, nullptr, &out, &outLeft);
        output.append(buffer, static_cast<std::size_t>(out - buffer));
    }

    CIconvHandle decoder;
    CIconvHandle encoder;
    std::size_t sourceUnitBytes;  // what an invalid source character skips
};

CCodePageConverter::CCodePageConverter(unsigned fromCodePage, unsigned toCodePage)
{
    const char* from = CharsetOf(fromCodePage);
    const char* to = CharsetOf(toCodePage);
    if (!from || !to)
        return;
    const std::size_t unitBytes = fromCodePage == 1200 || fromCodePage == 1201 ? 2 : fromCodePage == CODEPAGE_UTF32LE ? 4 : 1;
    auto impl = std::make_unique<Impl>(from, to, unitBytes);
    if (impl->decoder.IsOpen() && impl->encoder.IsOpen())
        m_impl = std::move(impl);
}

CCodePageConverter::~CCodePageConverter() = default;
CCodePageConverter::CCodePageConverter(CCodePageConverter&&) noexcept = default;
CCodePageConverter& CCodePageConverter::operator=(CCodePageConverter&&) noexcept = default;

bool CCodePageConverter::Convert(std::string_view input, std::string& output)
{
    if (!m_impl)
        return false;
    bool exact = true;
    char* in = const_cast<char*>(input.data());  // iconv's signature; it does not write input
    std::size_t inLeft = input.size();
    char units[kUnitsPerPass * 4];
    m_impl->decoder.Run(nullptr, nullptr, nullptr, nullptr);
    m_impl->encoder.Run(nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char* out = units;
        std::size_t outLeft = sizeof units;
        const std::size_t result = m_impl->decoder.Run(&in, &inLeft, &out, &outLeft);
        const int error = errno;
        exact &= m_impl->Encode(units, static_cast<std::size_t>(out - units), output);
        if (result != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        // An invalid source character (EILSEQ) or one cut off by the end of the input
        // (EINVAL): the system's default character stands for it.
        exact = false;
        output.push_back('?');
        const std::size_t skip = error == EINVAL ? inLeft : (inLeft < m_impl->sourceUnitBytes ? inLeft : m_impl->sourceUnitBytes);
        in += skip;
        inLeft -= skip;
    }
    m_impl->Finish(output);
    return exact;
}

}  // namespace platform
