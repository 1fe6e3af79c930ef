// `lumora`: the recorder's command-line tool for scripts, translators and tests.

#include "Command.h"
#include "SettingsCommand.h"
#include "StringsCommand.h"

#include <cstdio>
#include <cstring>

namespace {

int RunVersion(const CommandArgs&)
{
    std::puts(LUMORA_VERSION);
    return EXIT_OK;
}

// main matches a command name exactly and case-sensitively against these entries, and PrintUsage
// prints their usage lines in this order.
const CommandGroup kGroups[] = {
    {"version", "  lumora version\n", RunVersion},
    {"settings", SETTINGS_COMMAND_USAGE, RunSettingsCommand},
    {"strings", g_stringsUsage, RunStringsCommand},
};

int PrintUsage(FILE* out)
{
    std::fputs("usage: lumora COMMAND ...\n", out);
    for (const CommandGroup& group : kGroups)
        std::fputs(group.usage, out);
    // Help that was asked for goes to stdout and succeeds; usage shown for a missing or unknown
    // command goes to stderr with EXIT_USAGE.
    return out == stdout ? EXIT_OK : EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return PrintUsage(stderr);
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0)
        return PrintUsage(stdout);
    for (const CommandGroup& group : kGroups) {
        if (std::strcmp(argv[1], group.name) == 0)
            return group.run(CommandArgs(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "lumora: unknown command '%s'\n", argv[1]);
    return PrintUsage(stderr);
}
