// Character and entity references in element text.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"

#include <gtest/gtest.h>

namespace {

std::string DecodedText(xmltest::CDocumentFile& file, const std::string& content, unsigned codePage)
{
    CXmlReader reader(codePage);
    EXPECT_TRUE(reader.LoadFile(file.Write("<r><k>" + content + "</k></r>"))) << reader.GetResultText();
    EXPECT_TRUE(reader.FindNextChild("k"));
    return reader.GetChildText();
}

TEST(XmlEntities, DecodeToUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&AMP;&Amp;&LT;", "&&<"},
        // Where two names differ only in letter case, the capital one's character wins.
        {"&eacute;&Eacute;&EACUTE;", "ÉÉÉ"},
        {"&larr;&lArr;", "⇐⇐"},
        {"&prime;&dagger;&yuml;&sigma;&sigmaf;", "″‡ŸΣς"},
        {"&nbsp;&copy;&euro;&thetasym;&hearts;&zwnj;", "\u00A0©€ϑ♥\u200C"},
        {"&#233;&#xE9;&#XE9;&#0233;", "éééé"},
        {"&#65abc;", "A"},  // digits up to the first non-digit; the whole reference goes
        {"&#x1F600;", "😀"},
        {"&#00000065;", "A"},  // nine characters
        {"&#000000065;", "&#000000065;"},  // ten: not a reference
        {"&abcdefghi;", "&abcdefghi;"},
        {"&bogus;", "&bogus;"},
        {"&#0;&#;&#x;&#xg;", "&#0;&#;&#x;&#xg;"},
        {"&#xD800;", "&#xD800;"},    // a surrogate is no character
        {"&#xFFFFFFF;", "&#xFFFFFFF;"},  // beyond Unicode
        {"&amp", "&amp"},
        {"a & b", "a & b"},
        {"&&amp;", "&&"},
        {"&a&amp;", "&a&"},
        {"&\xC3\xA9;", "&\xC3\xA9;"},
        {"&am\xC3\xA9p;", "&am\xC3\xA9p;"},
    };
    xmltest::CDocumentFile file;
    for (const auto& [content, text] : cases)
        EXPECT_EQ(DecodedText(file, content, 65001), text) << content;
}

TEST(XmlEntities, CharactersTheCodePageLacksStayAsWritten)
{
    const std::pair<std::string, std::string> cases[] = {
        {"&eacute;&#233;&nbsp;", "\xC9\xE9\xA0"},
        {"&euro;&ldquo;&rdquo;", "\x80\x93\x94"},
        {"&Omega;", "&Omega;"},
        {"&#x4E2D;", "&#x4E2D;"},
        {"&#x1F600;", "&#x1F600;"},
        {"&#128;", "&#128;"},  // U+0080 is not the euro sign's byte
        {"&amp;&lt;", "&<"},
    };
    xmltest::CDocumentFile file;
    for (const auto& [content, text] : cases)
        EXPECT_EQ(DecodedText(file, content, 1252), text) << content;
}

}  // namespace
