// Parsing: the element table, implicit ends, error texts with offsets, root checks,
// navigation and element text.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"

#include <gtest/gtest.h>

namespace {

using xmltest::CDocumentFile;

// The notes in front of the error: a document that starts with '<' is read as UTF-8.
std::string Notes(std::string_view document)
{
    // Builds the prefix the reader puts in front of every result text: "UTF-8" when the document
    // starts with '<', otherwise "ANSI", then " length " and the byte count. For "x<r/>y" that
    // gives "ANSI length 6 ", and for "<a><b>" it gives "UTF-8 length 6 ".
    return (document.starts_with('<') ? "UTF-8" : "ANSI") + std::string(" length ") + std::to_string(document.size()) + " ";
}

// One expected outcome: the bytes written to the file, and the error text that should follow the
// notes.
struct SErrorCase {
    std::string document;
    // An empty error means LoadFile must return true and the result text must be the notes alone,
    // with nothing after the trailing blank.
    std::string error;  // empty: well formed
};

// Offsets count from the first byte of the file to the '<' of the tag named. In "<a><b></a>", b
// starts at 3 and the stray </a> at 6.
TEST(XmlParsing, ErrorTextsCarryTheByteOffsets)
{
    const SErrorCase cases[] = {
        {"<r/>", ""},
        {"x<r/>y", ""},
        {"<?xml version='1.0'?><!DOCTYPE r [<!ELEMENT r ANY> <!-- ] > --> <!ATTLIST r a CDATA '>'>]><r a='>'>x</r>", ""},
        {"<r><![CDATA[</r>]]><!-- </r> --><?pi </r> ?></r>", ""},
        {"<r a=\"x>y\" b='</r>'/>", ""},
        {"<r><a>1</a><b/><c x='1'>2</c></r>", ""},
        {"<a><b></a>", "End tag 'a' at offset 6 does not match start tag 'b' at offset 3"},
        {"<r><a><b><c></a></r>", "End tag 'a' at offset 12 does not match start tag 'c' at offset 9"},
        {"<a></b></a>", "No start tag for end tag 'b' at offset 3"},
        {"<a></b><c>", "No start tag for end tag 'b' at offset 3"},
        {"</a>", "No start tag for end tag 'a' at offset 0"},
        {"<a><b>", "Element 'b' at offset 3 not ended"},
        {"<a>text", "Element 'a' at offset 0 not ended"},
        {"<a/><b/>", "Root element has sibling"},
        {"<a/>text<a/>", "Root element has sibling"},
        {"<!-- only a comment -->", "No root element"},
        {"   ", "No root element"},
        {"<1/>", "Incorrect tag name character at offset 0"},
        {"<a>< b/></a>", "Incorrect tag name character at offset 3"},
        {"<a>a<=b</a>", "Incorrect tag name character at offset 4"},
        {"<a><!x></a>", "Incorrect ! tag at offset 3"},
        {"<a><!-x></a>", "Incorrect comment tag at offset 3"},
        {"<a><![x></a>", "Incorrect tag at offset 3"},
        {"<a></a", "Element end tag at offset 3 unterminated"},
        {"<a x='>", "Element tag at offset 0 unterminated"},
        {"<a><?pi", "Processing instruction at offset 3 unterminated"},
        {"<a><!-- x --", "Comment at offset 3 unterminated"},
        {"<a><![CDATA[x]]", "CDATA Section at offset 3 unterminated"},
        {"<a><!DOCTYPE a [<!ELEMENT a ANY>", "Doctype at offset 3 unterminated"},
        {"<a><!ELEMENT a", "tag at offset 3 unterminated"},
        {"<a><", "tag at offset 3 unterminated"},
        {"<a><!", "tag at offset 3 unterminated"},
    };
    // One file is rewritten for each case, and each case gets a fresh reader so that no table or
    // result text carries over.
    CDocumentFile file;
    for (const SErrorCase& test : cases) {
        SCOPED_TRACE(test.document);
        CXmlReader reader;
        // Whatever LoadFile returns, the result text must still hold the notes, followed by the
        // error when there is one.
        EXPECT_EQ(reader.LoadFile(file.Write(test.document)), test.error.empty());
        EXPECT_EQ(reader.GetResultText(), Notes(test.document) + test.error);
    }
}

// The reader converts the file to its own code page before parsing, so the reported lengths and
// offsets belong to the converted text.
TEST(XmlParsing, OffsetsCountBytesOfTheConvertedText)
{
    // é is two bytes in the file and one in Windows-1252.
    const std::string document = "<?xml encoding='utf-8'?><r>\xC3\xA9</b></r>";
    CDocumentFile file;
    CXmlReader utf8;
    // The declaration takes 24 bytes, "<r>" brings that to 27, and é adds two more, so </b> stands
    // at 29 in the UTF-8 reader.
    EXPECT_FALSE(utf8.LoadFile(file.Write(document)));
    // The notes start with the encoding name exactly as the declaration spells it, here lower case
    // "utf-8".
    EXPECT_EQ(utf8.GetResultText(), "utf-8 length 37 No start tag for end tag 'b' at offset 29");
    CXmlReader western(1252);
    EXPECT_FALSE(western.LoadFile(file.Path()));
    // In Windows-1252, é is a single byte, so the length drops from 37 to 36 and the offset of
    // </b> drops from 29 to 28.
    EXPECT_EQ(western.GetResultText(), "utf-8 length 37 to length 36 No start tag for end tag 'b' at offset 28");
}

TEST(XmlParsing, EmptyElementNeedsItsSlashAfterTheNameABlankOrAQuote)
{
    // In the last case the bare value takes the slash, so k is never closed and the load fails.
    const std::pair<std::string, bool> cases[] = {
        {"<r><k/></r>", true},
        {"<r><k /></r>", true},
        {"<r><k\n/></r>", true},
        {"<r><k a='1'/></r>", true},
        {"<r><k a=\"1\"/></r>", true},
        {"<r><k a=1/></r>", false},  // the slash belongs to the bare value: k stays open
    };
    CDocumentFile file;
    for (const auto& [document, wellFormed] : cases) {
        CXmlReader reader;
        EXPECT_EQ(reader.LoadFile(file.Write(document)), wellFormed) << document;
    }
}

TEST(XmlParsing, StartTagNamesBeginWithLettersAndAFewMarks)
{
    // The rejected marks '@', '[' and '`' sit just outside the ASCII letter ranges, as do '-',
    // '.', the digits and '='. '{' through '~' come right after 'z' and are accepted. A lead byte
    // of a UTF-8 character is accepted too.
    const std::pair<std::string, bool> cases[] = {
        {"<_a/>", true}, {"<:a/>", true}, {"<{a/>", true}, {"<|a/>", true}, {"<}a/>", true}, {"<~a/>", true},
        {"<Z/>", true}, {"<\xC3\xA9/>", true}, {"<-a/>", false}, {"<.a/>", false}, {"<0a/>", false},
        {"< a/>", false}, {"<@a/>", false}, {"<[a/>", false}, {"<`a/>", false}, {"<=a/>", false},
    };
    CDocumentFile file;
    for (const auto& [document, wellFormed] : cases) {
        CXmlReader reader;
        EXPECT_EQ(reader.LoadFile(file.Write(document)), wellFormed) << document;
    }
}

TEST(XmlParsing, MismatchedEndTagEndsTheInnerElementsAndHandsUpTheirChildren)
{
    // </r> closes r; a has no end tag of its own: cut to its start tag, b and c move up.
    const std::string document = "<r><a><b/><c>t</c></r>";
    CDocumentFile file;
    CXmlReader reader;
    EXPECT_FALSE(reader.LoadFile(file.Write(document)));
    EXPECT_EQ(reader.GetResultText(), Notes(document) + "End tag 'r' at offset 18 does not match start tag 'a' at offset 3");
    // There are five records: record 0, whose firstChild is the root, plus r, a, b and c.
    ASSERT_EQ(reader.GetElementCount(), 5u);
    const auto name = [&](uint32_t n) { return std::string(reader.GetElementName(n)); };
    const SXmlElement& r = reader.GetElement(1);
    const SXmlElement& a = reader.GetElement(2);
    EXPECT_EQ(name(r.firstChild), "a");
    // Because a was cut at its start tag, b and c now follow it as siblings under r instead of
    // sitting inside it.
    EXPECT_EQ(name(a.nextSibling), "b");
    EXPECT_EQ(name(reader.GetElement(a.nextSibling).nextSibling), "c");
    EXPECT_EQ(a.firstChild, 0u);
    EXPECT_EQ(a.flags & XML_ELEMENT_NOT_ENDED, XML_ELEMENT_NOT_ENDED);
    // a has no content, because it ends where its content would have begun.
    EXPECT_EQ(a.contentEnd, a.contentStart);
    EXPECT_EQ(r.flags & XML_ELEMENT_NOT_ENDED, 0u);
    // r ends normally, and its content ends at 18, the offset of its own end tag.
    EXPECT_EQ(r.contentEnd, 18u);
}

TEST(XmlParsing, ElementsOpenAtTheEndAreEndedWhereTheyStand)
{
    const std::string document = "<r><a><b/>";
    CDocumentFile file;
    CXmlReader reader;
    EXPECT_FALSE(reader.LoadFile(file.Write(document)));
    // Only a is named in the error, since it is the innermost element still open; b closed itself.
    EXPECT_EQ(reader.GetResultText(), Notes(document) + "Element 'a' at offset 3 not ended");
    std::string order;
    // Record 0's firstChild is followed along nextSibling. Each open element is ended at its start
    // tag and hands its children up, so a lands beside r and b lands beside a.
    for (uint32_t n = reader.GetElement(0).firstChild; n != 0; n = reader.GetElement(n).nextSibling)
        order += reader.GetElementName(n);
    EXPECT_EQ(order, "rab");
    EXPECT_TRUE(reader.GetElement(1).flags & XML_ELEMENT_NOT_ENDED);
    EXPECT_TRUE(reader.GetElement(2).flags & XML_ELEMENT_NOT_ENDED);
    EXPECT_FALSE(reader.GetElement(3).flags & XML_ELEMENT_NOT_ENDED);
}

// The document is 3 + 140000 × 4 + 20 = 560023 bytes, which gives a first room of 560023 / 64 + 8
// = 8758 records. 140003 records therefore need more room and span three 65,536-record segments.
TEST(XmlParsing, TheElementTableGrowsPastItsFirstSegment)
{
    // A short document with many elements outgrows the first room (length / 64 + 8) and
    // the 65,536-record segments.
    std::string document = "<r>";
    for (int i = 0; i < 140000; ++i)
        document += "<k/>";
    document += "<last>end</last></r>";
    CDocumentFile file;
    CXmlReader reader;
    ASSERT_TRUE(reader.LoadFile(file.Write(document))) << reader.GetResultText();
    // The count is the 140000 k elements, plus r, last and record 0.
    EXPECT_EQ(reader.GetElementCount(), 140003u);
    ASSERT_TRUE(reader.FindNextChild("last"));
    EXPECT_EQ(reader.GetChildText(), "end");
}

TEST(XmlNavigation, WalksSiblingsChildrenAndLevels)
{
    CDocumentFile file;
    CXmlReader reader;
    // Before any load, there is nothing to move to or enter.
    EXPECT_FALSE(reader.FindNext());
    EXPECT_FALSE(reader.EnterChild());
    ASSERT_TRUE(reader.LoadFile(file.Write("<r><s><a>1</a><b>2</b><a>3</a><A>4</A></s><t/></r>")));

    // At the top level FindNextChild first selects the root, even when the child is missing.
    EXPECT_FALSE(reader.FindNextChild("missing"));
    // The root is selected but no child was found, so there is no child text.
    EXPECT_EQ(reader.GetChildText(), "");
    ASSERT_TRUE(reader.FindNextChild("s"));
    // Entering s makes it the current element, so the next searches run over its children.
    ASSERT_TRUE(reader.EnterChild());
    ASSERT_TRUE(reader.FindNextChild("a"));
    EXPECT_EQ(reader.GetChildText(), "1");
    ASSERT_TRUE(reader.FindNextChild("a"));
    EXPECT_EQ(reader.GetChildText(), "3");
    EXPECT_FALSE(reader.FindNextChild("a"));
    // A failed search leaves the previously found child selected.
    EXPECT_EQ(reader.GetChildText(), "3");  // unchanged
    // Without a name, the search takes the next child after the second a, which is A; a name
    // search for "a" had skipped it.
    ASSERT_TRUE(reader.FindNextChild());
    EXPECT_EQ(reader.GetChildText(), "4");  // any name, letter case kept apart
    EXPECT_FALSE(reader.FindNextChild());

    // The current element moves among its siblings; its child starts over.
    ASSERT_TRUE(reader.FindNext("t"));
    // Moving to t clears the child selection, so there is no child text.
    EXPECT_EQ(reader.GetChildText(), "");
    EXPECT_FALSE(reader.FindNextChild());
    // FindNext only searches forward, and s lies before t.
    EXPECT_FALSE(reader.FindNext("s"));

    // Rewind returns to the top level, above the root.
    reader.Rewind();
    ASSERT_TRUE(reader.FindNext());
    // The top level has a single element, the root.
    EXPECT_FALSE(reader.FindNext());  // one root only
    ASSERT_TRUE(reader.FindNextChild("t"));
    ASSERT_TRUE(reader.EnterChild());
    // t is empty, so once inside it no child is found.
    EXPECT_FALSE(reader.FindNextChild());
}

// A search for "OPTIONS" skips OPTIONSX and options. It matches the name ended by a newline and
// the name ended by '/'.
TEST(XmlNavigation, NamesAreComparedUpToTheirDelimiters)
{
    CDocumentFile file;
    CXmlReader reader;
    ASSERT_TRUE(reader.LoadFile(file.Write(
        "<r><OPTIONSX>1</OPTIONSX><options>2</options><OPTIONS\n a='1'>3</OPTIONS><OPTIONS/></r>")));
    ASSERT_TRUE(reader.FindNextChild("OPTIONS"));
    EXPECT_EQ(reader.GetChildText(), "3");
    ASSERT_TRUE(reader.FindNextChild("OPTIONS"));
    EXPECT_EQ(reader.GetChildText(), "");
    EXPECT_FALSE(reader.FindNextChild("OPTIONS"));
}

TEST(XmlElementText, KeepsBlanksTakesCdataAndLeavesOutCommentsAndInstructions)
{
    // The cases expect blanks and line breaks to be kept and CDATA to be taken as written.
    // Comments and processing instructions are dropped, and an entity is decoded only once.
    // Content holding a child element yields no text.
    const std::pair<std::string, std::string> cases[] = {
        {" Start X: ", " Start X: "},
        {"\r\n  two\r\n  lines\r\n", "\r\n  two\r\n  lines\r\n"},
        {"", ""},
        {"a<!-- c -->b", "ab"},
        {"a<?pi x?>b", "ab"},
        {"<![CDATA[<&amp;>]]>", "<&amp;>"},
        {"&lt;<![CDATA[&lt;]]>&gt;", "<&lt;>"},
        {"<![CDATA[]]>", ""},
        {"&amp;lt;", "&lt;"},
        {"<x/>", ""},
        {"t<x>u</x>v", ""},
    };
    CDocumentFile file;
    for (const auto& [content, text] : cases) {
        CXmlReader reader;
        // Each document also has an empty sibling e, which is checked after the loop.
        ASSERT_TRUE(reader.LoadFile(file.Write("<r><k>" + content + "</k><e/></r>"))) << reader.GetResultText();
        ASSERT_TRUE(reader.FindNextChild("k"));
        EXPECT_EQ(reader.GetChildText(), text) << content;
    }
    CXmlReader reader;
    // This rereads the last document written, the one whose k holds a child element, to check that
    // the empty element e also yields no text.
    ASSERT_TRUE(reader.LoadFile(file.Path()));
    ASSERT_TRUE(reader.FindNextChild("e"));
    EXPECT_EQ(reader.GetChildText(), "");
}

TEST(XmlElementText, DoubleByteCharactersAreSteppedOverAsUnits)
{
    const std::pair<std::string, std::string> cases[] = {
        // ゾ is 83 5D in Shift_JIS: its trail byte is a ']'.
        {"<![CDATA[\x83\x5D]>]]>", "\x83\x5D]>"},
        // 亜 is 88 9F: its trail byte could start a character, so the '<' after it must not
        // be taken as a second byte.
        {"\x88\x9F", "\x88\x9F"},
        {"\x88\x9F&amp;\x83\x5C", "\x88\x9F&\x83\x5C"},
    };
    CDocumentFile file;
    for (const auto& [content, text] : cases) {
        // The reader's code page matches the declared Shift_JIS, so the bytes reach the parser
        // unconverted.
        CXmlReader reader(932);
        ASSERT_TRUE(reader.LoadFile(file.Write("<?xml encoding='shift_jis'?><r><k>" + content + "</k></r>")))
            << reader.GetResultText();
        ASSERT_TRUE(reader.FindNextChild("k"));
        EXPECT_EQ(reader.GetChildText(), text);
    }
}

}  // namespace
