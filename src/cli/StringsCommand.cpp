/*
 * Carries out the strings subcommands. `get` writes one looked-up text to standard output. `check`
 * loads the file with CXmlReader and prints the reader's result on one line; with --keys it also
 * lists each section/key of ALL_UI_STRING_KEYS that FindUiString cannot find. RunStringsCommand
 * picks the subcommand by argument count and first word, and any other shape prints the usage.
 */
#include "StringsCommand.h"

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"

#include <cstdio>
#include <string>

const char g_stringsUsage[] =
    "  lumora strings get FILE SECTION KEY   the text, exactly as the programs get it\n"
    "  lumora strings check [--keys] FILE    how the file reads; --keys: also the missing keys\n";

namespace {

int Usage()
{
    std::fputs("usage:\n", stderr);
    std::fputs(g_stringsUsage, stderr);
    return EXIT_USAGE;
}

int Get(const std::string& path, const std::string& section, const std::string& key)
{
    const std::string text = LoadUiString(path, section, key);
    // Written with fwrite and no trailing newline, so the output is exactly the returned bytes,
    // embedded NULs included.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return EXIT_OK;
}

// The result text on one line: line breaks (an encoding name may hold some) become blanks.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    // Blanks left by a final line break are dropped too, e.g. "abc\r\n" becomes "abc".
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int Check(const std::string& path, bool keys)
{
    CXmlReader reader;
    const bool wellFormed = reader.LoadFile(path);
    // Printed whether or not the load succeeded, so a malformed file still shows its result text.
    std::printf("%s\n", OneLine(reader.GetResultText()).c_str());
    bool complete = true;
    if (keys) {
        std::string text;
        for (const UiStringKey& id : ALL_UI_STRING_KEYS) {
            // Found keys are skipped; a missing one prints as section/key, through %.*s with the
            // view's size because a string_view need not end in a NUL.
            if (FindUiString(reader, id.section, id.key, text))
                continue;
            complete = false;
            std::printf("%.*s/%.*s\n", static_cast<int>(id.section.size()), id.section.data(),
                static_cast<int>(id.key.size()), id.key.data());
        }
    }
    // Without --keys, complete stays true and only well-formedness decides the exit code.
    return wellFormed && complete ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int RunStringsCommand(const CommandArgs& args)
{
    // Argument counts must match exactly, and --keys is recognised only right after `check`:
    // `check FILE --keys` has three arguments with args[1] not --keys, so it falls to the usage.
    if (args.size() == 4 && args[0] == "get")
        return Get(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "check")
        return Check(args[1], false);
    if (args.size() == 3 && args[0] == "check" && args[1] == "--keys")
        return Check(args[2], true);
    return Usage();
}
