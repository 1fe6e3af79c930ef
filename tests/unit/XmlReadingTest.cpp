// Reading a file into document text: marks, declared encodings, detection, zero bytes,
// conversions and the notes of the result text.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"
#include "common/CodePageNames.h"
#include "common/LoadUiString.h"
#include "common/XmlFileReading.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using xmltest::CDocumentFile;
using xmltest::Fixture;

// These are the Windows code page numbers for UTF-8, Western European and Japanese Shift_JIS.
constexpr unsigned UTF8 = 65001;
constexpr unsigned CP1252 = 1252;
constexpr unsigned CP932 = 932;

// The FILE text of the fixtures' OPTIONS section in the code page of the reader.
std::string FileText(const std::string& path, unsigned codePage, std::string* result = nullptr)
{
    CXmlReader reader(codePage);
    const bool loaded = reader.LoadFile(path);
    if (result)
        *result = reader.GetResultText();
    std::string text;
    EXPECT_TRUE(loaded) << reader.GetResultText();
    EXPECT_TRUE(FindUiString(reader, "OPTIONS", "FILE", text)) << path;
    return text;
}

const std::string kUnicodeText = "Grüße, café — Ωμέγα 日本語 😀";
// The same in Windows-1252: the dash survives, Greek, CJK and the emoji do not.
const std::string kUnicodeText1252 = "Gr\xFC\xDF" "e, caf\xE9 \x97 ????? ??? ?";

struct SFixtureCase {
    const char* file;
    unsigned codePage;
    std::string notes;
    std::string text;
};

TEST(XmlReading, FixturesInEveryEncodingReadToTheSameText)
{
    // Going from UTF-8 to 1252 drops 148 to 129: one byte each for ü, ß and é, two for the dash,
    // five for the Greek letters, six for the CJK and three for the emoji, 19 bytes in all.
    const SFixtureCase cases[] = {
        {"utf8-declared.xml", UTF8, "UTF-8 length 148 ", kUnicodeText},
        {"utf8-declared.xml", CP1252, "UTF-8 length 148 to length 129 (chars lost in conversion!) ", kUnicodeText1252},
        {"utf8-bom.xml", UTF8, "UTF-8 BOM +length 108 ", kUnicodeText},
        {"utf8-bom.xml", CP1252, "UTF-8 BOM +length 108 to length 89 (chars lost in conversion!) ", kUnicodeText1252},
        {"utf8-no-declaration.xml", UTF8, "UTF-8 length 108 ", kUnicodeText},
        {"utf8-detected.xml", UTF8, "ANSI length 109 (used UTF-8 detection) ", kUnicodeText},
        {"utf8-detected.xml", CP1252,
            "ANSI length 109 to length 90 (chars lost in conversion!) (used UTF-8 detection) ", kUnicodeText1252},
        {"utf16le-bom.xml", UTF8, "UTF-16LE BOM +length 131 to 149 bytes ", kUnicodeText},
        {"utf16le-bom.xml", CP1252, "UTF-16LE BOM +length 131 to 130 bytes (chars lost in conversion!) ", kUnicodeText1252},
        {"utf16be-bom.xml", UTF8, "UTF-16BE BOM +length 131 endian swap to 149 bytes ", kUnicodeText},
        {"utf16be-bom.xml", CP1252, "UTF-16BE BOM +length 131 endian swap to 130 bytes (chars lost in conversion!) ",
            kUnicodeText1252},
        // Without a mark the zero bytes go and the ASCII remains.
        {"utf16le-no-bom.xml", UTF8, "UTF-8 length 232 (116 nulls removed) ", "Save as AVI"},
        {"utf16be-no-bom.xml", UTF8, "ANSI length 232 (116 nulls removed) ", "Save as AVI"},
        {"windows-1252.xml", UTF8, "windows-1252 length 126 to length 135 ", "Grüße, café “€”"},
        {"windows-1252.xml", CP1252, "windows-1252 length 126 ", "Gr\xFC\xDF" "e, caf\xE9 \x93\x80\x94"},
        {"html-meta-charset.xml", UTF8, "ISO-8859-1 length 144 to length 147 ", "Grüße, café"},
        {"html-meta-charset.xml", CP1252, "ISO-8859-1 length 144 to length 144 ", "Gr\xFC\xDF" "e, caf\xE9"},
        {"shift_jis.xml", UTF8, "shift_jis length 133 to length 141 ", "ソフト表示"},
        {"shift_jis.xml", CP932, "shift_jis length 133 ", "\x83\x5C\x83\x74\x83\x67\x95\x5C\x8E\xA6"},
    };
    for (const SFixtureCase& test : cases) {
        SCOPED_TRACE(std::string(test.file) + " in code page " + std::to_string(test.codePage));
        std::string result;
        // Each case checks both the decoded text and the notes that loading left in the result
        // text.
        EXPECT_EQ(FileText(Fixture(test.file), test.codePage, &result), test.text);
        EXPECT_EQ(result, test.notes);
    }
}

TEST(XmlReading, DoubleByteNamesStepOverTrailBytesThatLookLikeDelimiters)
{
    // ソ is 83 5C in Shift_JIS: the 5C is a backslash, which ends a name when read alone.
    CXmlReader reader(CP932);
    ASSERT_TRUE(reader.LoadFile(Fixture("shift_jis.xml"))) << reader.GetResultText();
    std::string text;
    // Both the key 83 5C and its value 95 5C end in the backslash byte, and the two-byte pair is
    // still read as one name.
    ASSERT_TRUE(FindUiString(reader, "OPTIONS", "\x83\x5C", text));
    EXPECT_EQ(text, "\x95\x5C");
    // A lone lead byte 83 does not match, since the name is compared by whole characters.
    EXPECT_FALSE(FindUiString(reader, "OPTIONS", "\x83", text));
}

struct SNotesCase {
    const char* what;
    std::string bytes;
    unsigned codePage;
    std::string result;
};

TEST(XmlReading, ResultTextCollectsTheNotesInOrder)
{
    // For the odd-length UTF-16 case, the 17 bytes after the mark make eight units and the last
    // byte is dropped. One of those units is zero, which leaves "<r></r>", 7 bytes of UTF-8.
    const SNotesCase cases[] = {
        {"empty file", "", UTF8, "ANSI 0 length Empty document"},
        {"mark only", "\xEF\xBB\xBF", UTF8, "UTF-8 BOM +0 length Empty document"},
        {"zero bytes", "<r>\0a\0</r>"s, UTF8, "UTF-8 length 10 (2 nulls removed) "},
        {"zero units and an odd last byte", "\xFF\xFE<\0r\0>\0\0\0<\0/\0r\0>\0x"s, UTF8,
            "UTF-16LE BOM +length 8 (1 nulls removed) to 7 bytes "},
        {"lone surrogate", "\xFF\xFE<\0r\0>\0\x00\xD8<\0/\0r\0>\0"s, UTF8,
            "UTF-16LE BOM +length 8 to 8 bytes (chars lost in conversion!) "},
        {"declared code page equal to the target", "<?xml encoding='Windows-1252'?><r>\xE9</r>", CP1252,
            "Windows-1252 length 39 "},
        {"unknown encoding: bytes as they are", "<?xml encoding=\"klingon\"?><r>\xE9</r>", UTF8, "klingon length 34 "},
        {"known code page without a converter here", "<?xml encoding=\"x-iscii-de\"?><r>\xE9</r>", UTF8,
            "x-iscii-de length 37 "},
        {"UTF-16 declared in a file without a mark", "<?xml encoding='utf-16'?><r>\0a\0</r>"s, UTF8,
            "utf-16 length 35 (2 nulls removed) "},
        {"no encoding, not UTF-8", "\n<r>\xE9</r>", UTF8, "ANSI length 9 "},
        {"no encoding, ASCII only", "\n<r>e</r>", UTF8, "ANSI length 9 "},
        {"detected UTF-8 to a target that lacks a character", "\n<r>\xC3\xA9\xE6\x97\xA5</r>", CP1252,
            "ANSI length 13 to length 10 (chars lost in conversion!) (used UTF-8 detection) "},
        {"invalid bytes in the declared code page", "<?xml encoding='utf-8'?><r>\xFF</r>", CP1252,
            "utf-8 length 32 to length 32 (chars lost in conversion!) "},
    };
    CDocumentFile file;
    for (const SNotesCase& test : cases) {
        SCOPED_TRACE(test.what);
        CXmlReader reader(test.codePage);
        // The return value is ignored here, since only the notes are compared.
        reader.LoadFile(file.Write(test.bytes));
        EXPECT_EQ(reader.GetResultText(), test.result);
    }
}

TEST(XmlReading, UnreadableFilesFailWithTheSystemMessage)
{
    testenv::CTempDir dir;
    CXmlReader reader;
    EXPECT_FALSE(reader.LoadFile(dir / "missing.xml"));
    // The result text is the system's message for the failed open.
    EXPECT_EQ(reader.GetResultText(), "No such file or directory");
    EXPECT_FALSE(reader.FindNextChild());
    // After a failed load, there is nothing to navigate and no text to read.
    EXPECT_EQ(reader.GetChildText(), "");
    EXPECT_FALSE(reader.LoadFile(dir.Path()));
    EXPECT_EQ(reader.GetResultText(), "Is a directory");
}

TEST(XmlReading, ReloadingReplacesTheWholeDocument)
{
    CDocumentFile file;
    CXmlReader reader;
    ASSERT_TRUE(reader.LoadFile(file.Write("<r><OPTIONS><FILE>one</FILE></OPTIONS></r>")));
    ASSERT_TRUE(reader.FindNextChild("OPTIONS"));
    EXPECT_FALSE(reader.LoadFile(file.Write("<r>")));
    // The second document replaces the first: its root r has no children, so OPTIONS is no longer
    // found.
    EXPECT_FALSE(reader.FindNextChild());
    ASSERT_TRUE(reader.LoadFile(file.Write("<s><OPTIONS><FILE>two</FILE></OPTIONS></s>")));
    std::string text;
    // The third document has a different root name and is still searched through its own root.
    ASSERT_TRUE(FindUiString(reader, "OPTIONS", "FILE", text));
    EXPECT_EQ(text, "two");
}

TEST(XmlReading, DeclaredEncodingComesFromTheXmlDeclarationOrAnHtmlMetaTag)
{
    // The cases expect an XML declaration to be used only at the very first byte. Otherwise the
    // first meta tag with http-equiv Content-Type and a content value is used, with its charset
    // trimmed. A meta lacking either a content or a charset ends the search, as do a closed head,
    // distance from the start and an unterminated declaration.
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>", "windows-1252"},
        {"<?XML encoding = 'Latin1' ?>", "Latin1"},
        {"<?xml version=\"1.0\"?><html><meta http-equiv='Content-Type' content='charset=koi8-r'>", ""},
        {" <?xml encoding=\"koi8-r\"?>", ""},
        {"<!-- x --><?xml encoding=\"koi8-r\"?>", ""},
        {"<Strings><?xml encoding=\"koi8-r\"?>", ""},
        {"<?xml-stylesheet href='a'?><html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", "koi8-r"},
        {"<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=koi8-r\"></head>", "koi8-r"},
        {"<HTML><HEAD><META HTTP-EQUIV=Content-Type CONTENT=\"text/html; CHARSET = gbk \">", "gbk"},
        {"<html><meta name=\"x\" content=\"charset=big5\"><meta http-equiv=\"Content-Type\" content=\"charset=gbk\">", "gbk"},
        {"<html><meta http-equiv=\"Content-Type\"><meta http-equiv=\"Content-Type\" content=\"charset=gbk\">", ""},
        {"<html><meta http-equiv=\"Content-Type\" content=\"text/html\"><meta http-equiv=\"Content-Type\" content=\"charset=gbk\">", ""},
        {"<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=gbk\">", ""},
        {"<html>" + std::string(1100, ' ') + "<meta http-equiv=\"Content-Type\" content=\"charset=gbk\">", ""},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"", ""},
    };
    for (const auto& [bytes, encoding] : cases)
        EXPECT_EQ(DeclaredEncoding(bytes), encoding) << bytes;
}

TEST(XmlReading, CodePageOfEncodingName)
{
    // The empty name gives 0, and unknown names give no value. Letter case and the choice of '-'
    // or '_' do not matter, but a trailing blank does.
    const std::pair<std::string, std::optional<unsigned>> cases[] = {
        {"", 0},
        {"utf-8", 65001},
        {"UTF-8", 65001},
        {"Shift_JIS", 932},
        {"shift-jis", 932},
        {"windows-1252", 1252},
        {"x-ansi", 1252},
        {"cp500", 775},
        {"iso_8859-1:1987", 28591},
        {"_iso-2022-jp$sio", 50222},
        {"extended_unix_code_packed_format_for_japanese", 51932},
        {"UTF-32", 65005},
        {"utf-32be", 65005},
        {"UTF-16", 1200},
        {"klingon", std::nullopt},
        {"utf-8 ", std::nullopt},
        {std::string(100, 'a'), std::nullopt},
    };
    for (const auto& [name, codePage] : cases)
        EXPECT_EQ(CodePageOfEncoding(name), codePage) << name;
}

TEST(XmlReading, Utf8DetectionNeedsValidUtf8WithAMultiByteCharacter)
{
    // Detection needs every byte to form valid UTF-8, with no overlong form, surrogate, value
    // above U+10FFFF, truncation or stray continuation byte. It also needs at least one multi-byte
    // character, so plain ASCII is not detected.
    const std::pair<std::string, bool> cases[] = {
        {"plain ASCII", false},
        {"caf\xC3\xA9", true},
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", true},
        {"caf\xE9", false},            // Latin-1
        {"\xC3", false},               // cut short
        {"\xC0\xAF", false},           // overlong
        {"\xE0\x80\xAF", false},       // overlong
        {"\xED\xA0\x80", false},       // surrogate
        {"\xF4\x90\x80\x80", false},   // above U+10FFFF
        {"\xC3\xA9\x80", false},       // stray continuation byte
    };
    for (const auto& [bytes, detected] : cases)
        EXPECT_EQ(IsUtf8WithMultiByteCharacter(bytes), detected) << bytes;
}

}  // namespace
