// Real documents with bytes flipped, inserted, deleted and repeated, deterministically:
// the reader must neither crash nor break its own table, in any code page.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Tokens that steer the parser into its rarer paths.
const std::string_view kTokens[] = {"<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE",
    "[", "]", "'", "\"", "&", ";", "&#x", "&amp;", "\xEF\xBB\xBF", "\xFF\xFE", std::string_view("\0", 1), "\x83\x5C",
    "<?xml encoding='shift_jis'?>", "<?xml encoding='utf-16'?>", "<html><meta http-equiv='Content-Type' content='charset=koi8-r'>"};

std::string Mutate(std::string document, std::mt19937& random)
{
    const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound); };
    const int mutations = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < mutations; ++i) {
        const std::size_t at = pick(document.size() + 1);
        switch (random() % 6) {
        case 0:
            if (at < document.size())
                document[at] = static_cast<char>(document[at] ^ (1 << (random() % 8)));
            break;
        case 1:
            document.insert(at, 1, static_cast<char>(random()));
            break;
        case 2:
            document.erase(at, pick(32));
            break;
        case 3:
            document.insert(at, document.substr(pick(document.size()), pick(64)));
            break;
        case 4:
            document.insert(at, kTokens[pick(std::size(kTokens))]);
            break;
        default:
            document.resize(at);
            break;
        }
    }
    return document;
}

// Everything a caller can reach: the table's links and offsets stay inside the document,
// and every child of every level yields a text.
void Walk(CXmlReader& reader)
{
    const uint32_t count = reader.GetElementCount();
    const auto size = static_cast<uint32_t>(reader.GetDocumentText().size());
    for (uint32_t n = 1; n < count; ++n) {
        const SXmlElement& element = reader.GetElement(n);
        ASSERT_LT(element.start, element.contentStart);
        ASSERT_LE(element.contentStart, element.contentEnd);
        ASSERT_LE(element.contentEnd, size);
        ASSERT_LT(element.firstChild, count);
        ASSERT_LT(element.nextSibling, count);
        ASSERT_FALSE(reader.GetElementName(n).empty());
    }
    // Down the first children, every child of each level on the way.
    for (int level = 0; level < 64; ++level) {
        reader.Rewind();
        int reached = 0;
        while (reached < level && reader.FindNextChild() && reader.EnterChild())
            ++reached;
        bool any = false;
        while (reached == level && reader.FindNextChild()) {
            any = true;
            reader.GetChildText();
        }
        if (!any)
            break;
    }
    std::string text;
    for (const UiStringKey& id : ALL_UI_STRING_KEYS)
        FindUiString(reader, id.section, id.key, text);
}

TEST(XmlMutation, MutatedRealDocumentsNeverCrashTheReader)
{
    std::vector<std::string> documents = {xmltest::ReadFile(xmltest::ShippedStrings())};
    for (const char* name : {"utf8-declared.xml", "utf8-detected.xml", "utf16le-bom.xml", "utf16be-bom.xml",
             "utf16le-no-bom.xml", "windows-1252.xml", "html-meta-charset.xml", "shift_jis.xml"})
        documents.push_back(xmltest::ReadFile(xmltest::Fixture(name)));
    for (const std::string& document : documents)
        ASSERT_FALSE(document.empty());

    std::mt19937 random(1296);
    xmltest::CDocumentFile file;
    CXmlReader readers[] = {CXmlReader(65001), CXmlReader(1252), CXmlReader(932)};
    int wellFormed = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const std::string mutated = Mutate(documents[iteration % documents.size()], random);
        file.Write(mutated);
        for (CXmlReader& reader : readers) {
            wellFormed += reader.LoadFile(file.Path()) ? 1 : 0;
            Walk(reader);
            if (HasFatalFailure())
                FAIL() << "iteration " << iteration;
        }
    }
    // Some mutations keep the document well formed, so the walks saw real trees.
    EXPECT_GT(wellFormed, 100);
}

}  // namespace
