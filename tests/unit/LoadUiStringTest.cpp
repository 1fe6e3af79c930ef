// The UI string lookup and the shipped Strings.xml.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using xmltest::CDocumentFile;

// One lookup case: the document text, the section and key asked for, and the expected text, where
// "" means nothing was found.
struct SLookupCase {
    const char* what;
    std::string document;
    const char* section;
    const char* key;
    std::string text;
};

TEST(UiStrings, LookupFollowsTheSectionRules)
{
    // The cases pin these rules: the root's name is ignored, only the first element with the
    // section's name is searched, and names must match in case; a key must hold plain text only; a
    // missing key sends the search into a nested section of the same name, but a direct key wins
    // over a deeper one; and a document that fails to parse gives "".
    const SLookupCase cases[] = {
        {"any root name", "<Anything><OPTIONS><FILE>File</FILE></OPTIONS></Anything>", "OPTIONS", "FILE", "File"},
        {"only the first section element counts",
            "<r><OPTIONS><FILE>1</FILE></OPTIONS><OPTIONS><VIDEO>2</VIDEO></OPTIONS></r>", "OPTIONS", "VIDEO", ""},
        {"section in other letter case", "<r><OPTIONS><FILE>File</FILE></OPTIONS></r>", "options", "FILE", ""},
        {"key in other letter case", "<r><OPTIONS><FILE>File</FILE></OPTIONS></r>", "OPTIONS", "File", ""},
        {"missing section", "<r><OPTIONS><FILE>File</FILE></OPTIONS></r>", "TAMBLIN", "FILE", ""},
        {"key with child elements", "<r><OPTIONS><FILE>a<b/>c</FILE></OPTIONS></r>", "OPTIONS", "FILE", ""},
        {"key as empty element", "<r><OPTIONS><FILE/></OPTIONS></r>", "OPTIONS", "FILE", ""},
        {"missing key: search a nested section",
            "<r><OPTIONS><X/><OPTIONS><Y/><OPTIONS><FILE>deep</FILE></OPTIONS></OPTIONS></OPTIONS></r>", "OPTIONS",
            "FILE", "deep"},
        {"the nearer key wins",
            "<r><OPTIONS><OPTIONS><FILE>inner</FILE></OPTIONS><FILE>outer</FILE></OPTIONS></r>", "OPTIONS", "FILE",
            "outer"},
        {"key named like its section", "<r><OPTIONS><OPTIONS>Options...</OPTIONS></OPTIONS></r>", "OPTIONS", "OPTIONS",
            "Options..."},
        {"ill-formed file", "<r><OPTIONS><FILE>File</FILE></OPTIONS>", "OPTIONS", "FILE", ""},
        {"two roots", "<r><OPTIONS><FILE>File</FILE></OPTIONS></r><r/>", "OPTIONS", "FILE", ""},
    };
    // One document file is rewritten for each case, and the result of Write is passed where the
    // path goes.
    CDocumentFile file;
    for (const SLookupCase& test : cases)
        EXPECT_EQ(LoadUiString(file.Write(test.document), test.section, test.key), test.text) << test.what;
    testenv::CTempDir dir;
    // The temporary folder holds no Strings.xml, so a missing file gives "".
    EXPECT_EQ(LoadUiString(dir / "Strings.xml", "OPTIONS", "FILE"), "");
}

TEST(UiStrings, EveryLookupReadsTheFileAgain)
{
    testenv::CTempDir dir;
    const std::string path = dir / "Strings.xml";
    xmltest::WriteFile(path, "<r><TAMBLIN><EXIT>Exit</EXIT></TAMBLIN></r>");
    // The two-argument form takes a key constant that carries both the section and the key.
    EXPECT_EQ(LoadUiString(path, UIS_TAMBLIN_EXIT), "Exit");
    xmltest::WriteFile(path, "<r><TAMBLIN><EXIT>Quit</EXIT></TAMBLIN></r>");
    // The changed text shows at once, so no earlier result is kept between lookups.
    EXPECT_EQ(LoadUiString(path, UIS_TAMBLIN_EXIT), "Quit");
    std::remove(path.c_str());
    // Once the file is removed, the same lookup gives "".
    EXPECT_EQ(LoadUiString(path, UIS_TAMBLIN_EXIT), "");
}

TEST(UiStrings, ShippedFileHasATextForEveryKeyAndNoOthers)
{
    CXmlReader reader;
    ASSERT_TRUE(reader.LoadFile(xmltest::ShippedStrings())) << reader.GetResultText();
    // Holds the (section, key) pairs from ALL_UI_STRING_KEYS; emplace returns false in second for
    // a duplicate, which flags keys listed twice.
    std::set<std::pair<std::string_view, std::string_view>> known;
    for (const UiStringKey& id : ALL_UI_STRING_KEYS) {
        // Every listed key must be found in the shipped file with non-empty text.
        EXPECT_TRUE(known.emplace(id.section, id.key).second) << "listed twice: " << id.section << "/" << id.key;
        std::string text;
        EXPECT_TRUE(FindUiString(reader, id.section, id.key, text)) << id.section << "/" << id.key;
        EXPECT_FALSE(text.empty()) << id.section << "/" << id.key;
    }
    // Each section's children are keys the programs use: a misspelt key would go unseen.
    const uint32_t root = reader.GetElement(0).firstChild;
    std::size_t sections = 0;
    // Walks each section, then each of its keys, and reports any pair that is not in the list.
    for (uint32_t section = reader.GetElement(root).firstChild; section != 0; section = reader.GetElement(section).nextSibling) {
        ++sections;
        for (uint32_t key = reader.GetElement(section).firstChild; key != 0; key = reader.GetElement(key).nextSibling)
            EXPECT_TRUE(known.count({reader.GetElementName(section), reader.GetElementName(key)}))
                << "not used: " << reader.GetElementName(section) << "/" << reader.GetElementName(key);
    }
    // The shipped file must hold exactly six sections.
    EXPECT_EQ(sections, 6u);
}

TEST(UiStrings, ShippedFormatsHoldExactlyTheirIntegerFields)
{
    // Collects each '%' with the character after it and resumes two past it, so "%%" counts once;
    // for example, "%d of %d" yields "%d%d".
    const auto fields = [](const std::string& text) {
        std::string found;
        for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2))
            found += text.substr(at, 2);
        return found;
    };
    // The position and start texts must hold exactly two and four integer fields, in that order.
    EXPECT_EQ(fields(LoadUiString(xmltest::ShippedStrings(), UIS_SELECTCUSTOM_CURRENTPOS)), "%d%d");
    EXPECT_EQ(fields(LoadUiString(xmltest::ShippedStrings(), UIS_SELECTCUSTOM_STARTPOS)), "%d%d%d%d");
    // The notification-area tip holds at most 127 characters.
    EXPECT_LE(LoadUiString(xmltest::ShippedStrings(), UIS_TAMBLIN_TRAYICON).size(), 127u);
}

}  // namespace
