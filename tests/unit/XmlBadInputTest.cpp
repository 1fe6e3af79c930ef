// Strings files that are missing, empty, cut short, binary, huge or deeply nested: empty
// texts, no crash, no hang, memory in proportion to the file.

#include "XmlTestFiles.h"

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using xmltest::CDocumentFile;

// Peak resident memory of this process since the last Reset, in bytes; nothing when the
// kernel does not let the peak be reset.
class CPeakMemory {
public:
    // Writing to clear_refs asks the kernel to reset the peak. The baseline is the resident size
    // right after, so growth counts only what happens later. Returns false if the write failed or
    // the size could not be read.
    bool Reset()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        m_baseline = Field("VmRSS:");
        return static_cast<bool>(clear) && m_baseline > 0;
    }
    // Peak resident size minus the baseline; meaningful only after Reset returned true.
    long long GrowthBytes() const { return Field("VmHWM:") - m_baseline; }

private:
    // Scans the status file word by word for the label and converts the following kilobyte count
    // to bytes; returns 0 if the label is absent.
    static long long Field(const std::string& name)
    {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word) {
            long long kilobytes = 0;
            if (word == name && status >> kilobytes)
                return kilobytes * 1024;
        }
        return 0;
    }
    long long m_baseline = 0;
};

TEST(XmlBadInput, MissingEmptyAndBinaryFilesGiveEmptyTexts)
{
    testenv::CTempDir dir;
    EXPECT_EQ(LoadUiString(dir / "none.xml", UIS_OPTIONS_FILE), "");
    CDocumentFile file;
    EXPECT_EQ(LoadUiString(file.Write(""), UIS_OPTIONS_FILE), "");
    // A fixed seed makes the random files the same on every run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(64 * 1024, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        EXPECT_EQ(LoadUiString(file.Write(bytes), UIS_OPTIONS_FILE), "");
    }
}

TEST(XmlBadInput, EveryTruncationOfTheShippedFileGivesEmptyTexts)
{
    const std::string shipped = xmltest::ReadFile(xmltest::ShippedStrings());
    // Finds the document's end from the last closing root tag; the tag is 9 characters long, so
    // rootEnd + 9 is the complete length.
    const std::size_t rootEnd = shipped.rfind("</Lumora>");
    ASSERT_NE(rootEnd, std::string::npos);
    CDocumentFile file;
    // Every prefix from empty to one byte short of the complete end tag must fail to load and find
    // nothing.
    for (std::size_t length = 0; length < rootEnd + 9; ++length) {
        CXmlReader reader;
        ASSERT_FALSE(reader.LoadFile(file.Write(std::string_view(shipped).substr(0, length)))) << length;
        std::string text;
        ASSERT_FALSE(FindUiString(reader, "TAMBLIN", "EXIT", text)) << length;
    }
    // The prefix ending exactly at the end tag loads and yields the text.
    EXPECT_EQ(LoadUiString(file.Write(shipped.substr(0, rootEnd + 9)), UIS_TAMBLIN_EXIT), "Exit");
}

TEST(XmlBadInput, HundredMegabyteFileReadsInLinearMemory)
{
    testenv::CTempDir dir;
    const std::string path = dir / "Strings.xml";
    // About 100 MiB of padding elements come before the one text looked up.
    constexpr std::size_t kSize = 100u << 20;
    {
        std::ofstream out(path, std::ios::binary);
        out << "<Lumora><OPTIONS>\n";
        const std::string line = "  <PAD n='1'>Some padding text &amp; more</PAD>\n";
        for (std::size_t written = 0; written < kSize; written += line.size())
            out << line;
        out << "  <FILE>found</FILE>\n</OPTIONS></Lumora>\n";
    }
    const auto size = static_cast<long long>(std::filesystem::file_size(path));
    CPeakMemory memory;
    // Memory is checked only when the peak could be reset; the lookups run either way.
    const bool measured = memory.Reset();
    EXPECT_EQ(LoadUiString(path, UIS_OPTIONS_FILE), "found");
    if (measured) {
        EXPECT_LT(memory.GrowthBytes(), 3 * size);
    }

    // Cutting the file in half leaves it unterminated, so nothing is found, and the memory bound
    // shrinks with the size.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size / 2));
    memory.Reset();
    EXPECT_EQ(LoadUiString(path, UIS_OPTIONS_FILE), "");
    if (measured) {
        EXPECT_LT(memory.GrowthBytes(), 3 * size / 2);
    }
}

std::string Repeat(std::string_view piece, int count)
{
    std::string result;
    // count must not be negative; the cast would turn it into a huge reservation.
    result.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result += piece;
    return result;
}

TEST(XmlBadInput, HundredThousandLevelsDeepNeitherRecurseNorTakeQuadraticTime)
{
    constexpr int kDepth = 100000;
    CDocumentFile file;
    // Well formed: the descending search walks all the way down.
    const std::string nested = "<r>" + Repeat("<OPTIONS>", kDepth) + "<FILE>deep</FILE>" + Repeat("</OPTIONS>", kDepth) + "</r>";
    EXPECT_EQ(LoadUiString(file.Write(nested), UIS_OPTIONS_FILE), "deep");
    // A key with no matching element yields empty after the same deep walk.
    EXPECT_EQ(LoadUiString(file.Path(), UIS_OPTIONS_VIDEO), "");

    // Three malformed shapes: opening tags never closed, closing tags that match nothing, and
    // closing tags that each skip one level.
    const std::pair<const char*, std::string> illFormed[] = {
        {"never ended", "<r>" + Repeat("<OPTIONS>", kDepth) + "<FILE>x</FILE>"},
        {"end tags that match nothing", "<r>" + Repeat("<a>", kDepth) + Repeat("</b>", kDepth)},
        {"each end tag one level out", "<r>" + Repeat("<x><y>", kDepth / 2) + Repeat("</x>", kDepth / 2) + "</r>"},
    };
    for (const auto& [what, document] : illFormed) {
        CXmlReader reader;
        // Each must be refused by the reader and give an empty text through LoadUiString.
        EXPECT_FALSE(reader.LoadFile(file.Write(document))) << what;
        EXPECT_EQ(LoadUiString(file.Path(), UIS_OPTIONS_FILE), "") << what;
    }
}

}  // namespace
