// `lumora strings` run as a program on real files.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using testenv::BuiltProgram;
using testenv::RunCommand;

// Writes the bytes unchanged in binary mode; the temporary stream is flushed and closed at the end
// of the statement, before any command reads the file.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Reads the built Strings.xml byte for byte, so the expected lengths below come from the file
// itself and not from a hard-coded number.
std::string ShippedStrings()
{
    std::ifstream in(BuiltProgram("Strings.xml"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(StringsCommand, GetWritesExactlyTheText)
{
    testenv::CTempDir dir;
    const std::string path = dir / "Strings.xml";
    // Key K has leading and trailing blanks, a line break and an entity; key E is present but
    // empty.
    WriteFile(path, "<r><S><K> two\nlines &amp; blanks </K><E></E></S></r>");
    int exitCode = -1;
    // The value must come out with the entity decoded and every blank and line break kept, and
    // with no newline added at the end.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "get", path, "S", "K"}, &exitCode), " two\nlines & blanks ");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "get", path, "S", "E"}, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    // A file that does not exist also prints nothing and exits 0, the same as an empty value.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "get", dir / "missing.xml", "S", "K"}, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
}

TEST(StringsCommand, CheckReportsTheReadingAndTheMissingKeys)
{
    testenv::CTempDir dir;
    int exitCode = -1;
    const std::string shipped = BuiltProgram("Strings.xml");
    // On the complete shipped file, --keys adds nothing: only the encoding and the byte count are
    // printed, and the exit code is 0.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "check", "--keys", shipped}, &exitCode),
        "UTF-8 length " + std::to_string(ShippedStrings().size()) + "\n");
    EXPECT_EQ(exitCode, 0);

    // Two keys taken out: well formed but incomplete.
    std::string trimmed = ShippedStrings();
    for (const std::string element : {"    <F10WARN>", "    <KBSEC>"}) {
        const std::size_t start = trimmed.find(element);
        ASSERT_NE(start, std::string::npos);
        // Erases from the element's first blank through its line break, so the whole line goes and
        // the rest stays well formed.
        trimmed.erase(start, trimmed.find('\n', start) + 1 - start);
    }
    const std::string path = dir / "Strings.xml";
    WriteFile(path, trimmed);
    const std::string notes = "UTF-8 length " + std::to_string(trimmed.size()) + "\n";
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "check", path}, &exitCode), notes);
    EXPECT_EQ(exitCode, 0);
    // Only --keys reports the missing keys, one section/key per line, and turns the exit code to
    // 1.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "check", "--keys", path}, &exitCode),
        notes + "OPTIONS/KBSEC\nTAMBLIN/F10WARN\n");
    EXPECT_EQ(exitCode, 1);

    WriteFile(path, "<r><a></r>");
    // The file is 10 bytes long; the error follows the length on the same line, with the offsets
    // of both tags.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "check", path}, &exitCode),
        "UTF-8 length 10 End tag 'r' at offset 6 does not match start tag 'a' at offset 3\n");
    EXPECT_EQ(exitCode, 1);
    // An encoding name with a line break still prints on one line.
    WriteFile(path, "<?xml encoding='a\nb'?><r/>");
    // 26 is the file's byte count; the line break inside the encoding name is printed as a blank.
    EXPECT_EQ(RunCommand({BuiltProgram("lumora"), "strings", "check", path}, &exitCode), "a b length 26\n");
    EXPECT_EQ(exitCode, 0);
}

TEST(StringsCommand, WrongArgumentsAreAUsageError)
{
    // One missing argument, an unknown option and an unknown subcommand: each must print nothing
    // and exit 2.
    const std::vector<std::vector<std::string>> cases = {
        {"strings"},
        {"strings", "get", "f", "S"},
        {"strings", "check"},
        {"strings", "check", "--all", "f"},
        {"strings", "list", "f"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv = {BuiltProgram("lumora")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int exitCode = -1;
        EXPECT_EQ(RunCommand(argv, &exitCode), "");
        // Streams the argument count so a failure shows which case broke.
        EXPECT_EQ(exitCode, 2) << arguments.size();
    }
}

}  // namespace
