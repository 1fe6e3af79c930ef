// `lumora settings` run as a real process against an isolated store.

#include "common/CRegKeyPath.h"
#include "common/SettingsStore.h"

#include "TestEnvironment.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Splits on newlines; a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The raw object bytes, padding included, are compared byte for byte with the store file.
std::string Bytes(const SettingRecord& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); }

class SettingsCommand : public ::testing::Test {
protected:
    // The defaults would otherwise depend on whatever display the host happens to have.
    SettingsCommand()
    {
        // The defaults' screen size comes from the display, when there is one.
        if (const char* display = std::getenv("DISPLAY"))
            m_savedDisplay = display;
        ::unsetenv("DISPLAY");
    }
    ~SettingsCommand() override
    {
        // A DISPLAY that was set but empty is left unset afterwards.
        if (!m_savedDisplay.empty())
            ::setenv("DISPLAY", m_savedDisplay.c_str(), 1);
    }

    static std::string Lumora(const std::vector<std::string>& args, int* exitCode)
    {
        std::vector<std::string> argv = {testenv::BuiltProgram("lumora")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testenv::RunCommand(argv, exitCode);
    }

    // Standard error of the command (standard output dropped).
    static std::string LumoraErrors(const std::vector<std::string>& args, int* exitCode)
    {
        // $0 is the program and "$@" its arguments; the redirections apply in order, first sending
        // stderr to the captured pipe and then sending stdout to /dev/null, so only errors come
        // back.
        std::vector<std::string> argv = {"sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", testenv::BuiltProgram("lumora")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testenv::RunCommand(argv, exitCode);
    }

    std::string StoredFile() const
    {
        return m_home.ConfigHome() + "/lumora/registry/HKEY_CURRENT_USER/Software/Quistar/Setting.REG_BINARY";
    }

    std::string StoredBytes() const
    {
        std::ifstream in(StoredFile(), std::ios::binary);
        // Reads the whole file as bytes; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // ASSERT_TRUE is allowed here because the function returns void; a failure ends only this
    // helper.
    static void Store(const SettingRecord& record) { ASSERT_TRUE(SaveSettings(record)); }

    testenv::CIsolatedHome m_home;
    std::string m_savedDisplay;
};

TEST_F(SettingsCommand, ShowWithNothingStoredPrintsTheEngineDefaultsAndSaysSo)
{
    int exitCode = -1;
    const std::string shown = Lumora({"settings", "show"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    const std::string expected =
        "recordVideo = 1\nrecordAudio = 1\nfileFormat = 1\n"
        "outputFolder = \"" + m_home.DataHome() + "/Lumora/\"\n"
        "screenArea = 1\ncustomRect = 0 0 0 0\nreserved1 = 0\nreserved2 = 0\nvideoAuto = 1\nframeRate = 3\n"
        "bitRate = 800\nvideoSizeCurrent = 1\nscaleTenths = 10\nscaledWidth = 0\nscaledHeight = 0\nreserved3 = 0\n"
        "reserved4 = 1\nreserved5 = 3\ncursorMode = 1\ncursorFile = \"\"\nwatermarkOn = 0\nwatermarkImage = \"\"\n"
        "watermarkPosition = 1030\nwatermarkTransparency = 0.5\ncaptionOn = 0\ncaptionText = \"\"\n"
        "captionPosition = 1030\ncaptionColor = #000000\ncaptionFont = 0 0 0 0 0 0 0 0 0 0 0 0 0 \"\"\n"
        "timeStampOn = 0\ntimeStampFormat = 0\ntimeStampPosition = 1030\ntimeStampColor = #000000\n"
        "timeStampFont = 0 0 0 0 0 0 0 0 0 0 0 0 0 \"\"\nscaleMoved = 0\nautoRecord = 0\nreserved6 = 0\n";
    // Thirty-seven fields, one per line, in record order; the output folder comes from the
    // isolated data home.
    EXPECT_EQ(shown, expected);
    EXPECT_NE(LumoraErrors({"settings", "show"}, &exitCode).find("engine's defaults"), std::string::npos);
    EXPECT_FALSE(fs::exists(StoredFile()));
    // Showing writes nothing: neither the store nor the output folder is created.
    EXPECT_FALSE(fs::exists(m_home.DataHome() + "/Lumora"));
}

TEST_F(SettingsCommand, DefaultsTakeTheScreenSizeFromTheDisplay)
{
    testenv::CPrivateXServer display(1024, 600);
    ASSERT_TRUE(display.Ready());
    int exitCode = -1;
    const std::string shown = Lumora({"settings", "show"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // With a display running, the default scaled size takes its 1024 x 600.
    EXPECT_NE(shown.find("\nscaledWidth = 1024\nscaledHeight = 600\n"), std::string::npos) << shown;
    // reset prints nothing on standard output; afterwards the custom rectangle's right and bottom
    // also take the display size.
    ASSERT_EQ(Lumora({"settings", "reset", "options"}, &exitCode), "");
    SettingRecord record{};
    ASSERT_TRUE(ReadStoredSettings(record));
    EXPECT_EQ(record.customRect.right, 1024);
    EXPECT_EQ(record.customRect.bottom, 600);
}

// Every byte of a record, even one no program would write, survives show and set.
TEST_F(SettingsCommand, SetOfEveryShownLineChangesNothing)
{
    // The fixed seed makes the random record the same on every run, and every byte, padding
    // included, is filled.
    std::mt19937 random(3);
    SettingRecord record;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        bytes[i] = static_cast<unsigned char>(random());
    // The texts include backslashes, quotes, control characters, bytes above 0x7F and an empty
    // string, each of which the shown notation must escape and restore.
    const char* texts[] = {"C:\\Quistar\\ \"quoted\" \\\\", "tab\there\nnew line\r\x01\x1f\x7f end",
                           "caf\xc3\xa9 \xe9\xff high bytes", ""};
    std::strcpy(record.outputFolder, texts[0]);
    std::strcpy(record.cursorFile, texts[1]);
    std::strcpy(record.watermarkImage, texts[2]);
    std::strcpy(record.captionText, texts[3]);
    std::strcpy(record.captionFont.lfFaceName, "Face \"Name\"");
    // The random face name is cut at its last slot so that it stays a terminated string.
    record.timeStampFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    record.watermarkTransparency = 0.1f;
    record.captionColor = 0x12345678;  // the top byte a COLORREF does not use
    record.timeStampColor = RGB(0xAB, 0xCD, 0xEF);
    Store(record);
    const std::string stored = StoredBytes();

    int exitCode = -1;
    const std::string shown = Lumora({"settings", "show"}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    std::vector<std::string> setArgs = {"settings", "set"};
    for (const std::string& line : Lines(shown))
        setArgs.push_back(line);
    // Two command words plus one assignment for each of the 37 shown fields.
    ASSERT_EQ(setArgs.size(), 2 + 37u) << shown;
    Lumora(setArgs, &exitCode);
    ASSERT_EQ(exitCode, 0);
    // Because padding bytes are random too, equality requires set to start from the stored record
    // and to rewrite every field exactly.
    EXPECT_TRUE(StoredBytes() == stored);
    EXPECT_EQ(Lumora({"settings", "show"}, &exitCode), shown);

    // With nothing stored, setting the shown defaults stores exactly those defaults.
    fs::remove(StoredFile());
    setArgs = {"settings", "set"};
    for (const std::string& line : Lines(Lumora({"settings", "show"}, &exitCode)))
        setArgs.push_back(line);
    Lumora(setArgs, &exitCode);
    ASSERT_EQ(exitCode, 0);
    SettingRecord defaults;
    // A screen size of 0 x 0 matches show, since DISPLAY is unset.
    ApplyDefaults(defaults, SettingsProgram::Engine, 0, 0);
    EXPECT_TRUE(StoredBytes() == Bytes(defaults));
}

TEST_F(SettingsCommand, SetWritesTheNamedFieldsOnceInTheShownNotation)
{
    // 259 characters is the longest text accepted; 260 is refused in the next test.
    const std::string longest(259, 'x');
    int exitCode = -1;
    Lumora({"settings", "set", "frameRate=10", "customRect = -1 2  3 4", "captionText=\"a \\\"b\\\" \\\\c\\x7F\"",
            "captionColor=#112233", "watermarkTransparency=0.3", "watermarkImage=\"" + longest + "\"",
            "captionFont=-13 0 0 0 700 1 0 1 0 3 2 1 34 \"DejaVu Sans\"", "frameRate=-2147483648"},
           &exitCode);
    ASSERT_EQ(exitCode, 0);
    // The store always holds exactly one record's bytes.
    EXPECT_EQ(fs::file_size(StoredFile()), sizeof(SettingRecord));
    SettingRecord record{};
    ASSERT_TRUE(ReadStoredSettings(record));
    EXPECT_EQ(record.frameRate, INT32_MIN);
    EXPECT_EQ(record.customRect.left, -1);
    EXPECT_EQ(record.customRect.bottom, 4);
    EXPECT_STREQ(record.captionText, "a \"b\" \\c\x7f");
    EXPECT_EQ(record.captionColor, RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(record.watermarkTransparency, 0.3f);
    EXPECT_EQ(record.watermarkImage, longest);
    EXPECT_EQ(record.captionFont.lfHeight, -13);
    EXPECT_EQ(record.captionFont.lfWeight, 700);
    EXPECT_EQ(record.captionFont.lfItalic, 1);
    EXPECT_EQ(record.captionFont.lfStrikeOut, 1);
    EXPECT_EQ(record.captionFont.lfPitchAndFamily, 34);
    EXPECT_STREQ(record.captionFont.lfFaceName, "DejaVu Sans");
    // Fields not named keep the engine's defaults.
    EXPECT_EQ(record.bitRate, 800);
    // No store existed before, so unnamed fields come from the engine defaults.
    EXPECT_EQ(record.timeStampPosition, POSITION_TOP_LEFT);
}

TEST_F(SettingsCommand, SetRefusesBadInputNamingItAndWritesNothing)
{
    SettingRecord record;
    ApplyDefaults(record, SettingsProgram::Panel, 640, 480);
    // Panel defaults at 640 x 480 are stored first, so a refused command can be checked to leave
    // those bytes untouched.
    Store(record);
    const std::string stored = StoredBytes();
    const struct {
        std::string assignment;
        const char* named;
    } cases[] = {
        {"frameRte=3", "frameRte"},
        {"captionfont=0 0 0 0 0 0 0 0 0 0 0 0 0 \"\"", "captionfont"},
        {"noEquals", "noEquals"},
        {"frameRate=", "frameRate"},
        {"frameRate=abc", "frameRate"},
        {"frameRate=1.5", "frameRate"},
        {"frameRate=2147483648", "frameRate"},
        {"frameRate=+3", "frameRate"},
        {"customRect=1 2 3", "customRect"},
        {"customRect=1 2 3 4 5", "customRect"},
        {"captionColor=#12345", "captionColor"},
        {"captionColor=red", "captionColor"},
        {"captionColor=#GG0000", "captionColor"},
        {"watermarkTransparency=half", "watermarkTransparency"},
        {"watermarkTransparency=0.5x", "watermarkTransparency"},
        {"captionText=unquoted", "captionText"},
        {"captionText=\"unterminated", "captionText"},
        {"captionText=\"stray \" quote\"", "captionText"},
        {"captionText=\"bad \\q escape\"", "captionText"},
        {"captionText=\"nul \\x00 inside\"", "captionText"},
        {"captionText=\"" + std::string(260, 'x') + "\"", "longer than 259"},
        {"captionFont=0 0 0 0 0 0 0 0 0 0 0 0 \"Arial\"", "captionFont"},
        {"captionFont=0 0 0 0 0 256 0 0 0 0 0 0 0 \"Arial\"", "captionFont"},
        {"captionFont=0 0 0 0 0 0 0 0 0 0 0 0 0 \"" + std::string(32, 'f') + "\"", "longer than 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        int exitCode = -1;
        // The valid bitRate=1 comes before the bad assignment; since nothing may change, set
        // writes only when every assignment parses.
        const std::string errors = LumoraErrors({"settings", "set", "bitRate=1", c.assignment}, &exitCode);
        EXPECT_EQ(exitCode, 2);
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_TRUE(StoredBytes() == stored);
    }
    int exitCode = -1;
    // With no assignments, usage text starts standard error, and the exit code is 2, as for bad
    // input.
    EXPECT_EQ(LumoraErrors({"settings", "set"}, &exitCode).find("usage"), 0u);
    EXPECT_EQ(exitCode, 2);
}

TEST_F(SettingsCommand, ResetStoresThatProgramsDefaults)
{
    // Each program name selects its own defaults profile, and reset stores exactly those bytes, at
    // a 0 x 0 screen size since no display is set.
    for (const auto& [name, program] : {std::pair{"panel", SettingsProgram::Panel},
                                        std::pair{"options", SettingsProgram::Options},
                                        std::pair{"engine", SettingsProgram::Engine}}) {
        SCOPED_TRACE(name);
        int exitCode = -1;
        Lumora({"settings", "reset", name}, &exitCode);
        EXPECT_EQ(exitCode, 0);
        SettingRecord expected;
        ApplyDefaults(expected, program, 0, 0);
        EXPECT_TRUE(StoredBytes() == Bytes(expected));
    }
    // Unlike show, reset creates the output folder.
    EXPECT_TRUE(fs::is_directory(m_home.DataHome() + "/Lumora"));
    int exitCode = -1;
    Lumora({"settings", "reset", "tamblin"}, &exitCode);
    EXPECT_EQ(exitCode, 2);
}

TEST_F(SettingsCommand, AStoreThatCannotBeWrittenFailsTheCommand)
{
    SettingRecord record;
    ApplyDefaults(record, SettingsProgram::Engine, 0, 0);
    Store(record);
    // Removing write permission from the folder that holds the store makes replacing the file
    // fail.
    const std::string key = fs::path(StoredFile()).parent_path();
    ASSERT_EQ(::chmod(key.c_str(), 0555), 0);
    const std::string outcome = testenv::RunWithFilePermissions([] {
        int exitCode = -1;
        const std::string errors = LumoraErrors({"settings", "set", "frameRate=9"}, &exitCode);
        // The exit code and the error text are joined into one string so one comparison checks
        // both.
        return "exit " + std::to_string(exitCode) + ": " + errors;
    });
    ::chmod(key.c_str(), 0700);
    // A write failure exits with 1, unlike bad input, which exits with 2, and the stored record
    // stays as it was.
    EXPECT_EQ(outcome, "exit 1: lumora settings: cannot write the settings store\n");
    EXPECT_TRUE(StoredBytes() == Bytes(record));
}

}  // namespace
