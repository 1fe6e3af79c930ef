/*
 * Picks a timestamped output file name that does not exist yet in a folder, creating the folder
 * first. The clock is read once, so every candidate carries the same minute and only the numeric
 * suffix differs between tries.
 */
#include "BuildOutputFileName.h"

#include "platform/paths.h"

#include <cstdio>
#include <filesystem>

namespace {

constexpr int MAX_SUFFIX = 10;

bool Exists(const std::string& path)
{
    std::error_code ignored;
    // Any directory entry counts as taken, a dangling symbolic link too. When the status cannot be
    // read, the type is none rather than not_found, so that name is skipped instead of reused.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string BuildOutputFileName(const std::string& outputFolder, const std::string& extension,
                                const platform::LocalClock& clock)
{
    std::string folder = outputFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    if (!platform::CreateFolderTree(folder))
        return {};

    const platform::LocalTime t = clock();
    const auto format = [&](int suffix) {
        char name[64];
        if (suffix == 0)
            std::snprintf(name, sizeof name, "%4d%02d%02d_%02d%02d.%s", t.year, t.month, t.day, t.hour, t.minute,
                          extension.c_str());
        else
            std::snprintf(name, sizeof name, "%4d%02d%02d_%02d%02d_%d.%s", t.year, t.month, t.day, t.hour,
                          t.minute, suffix, extension.c_str());
        return folder + name;
    };
    // Tries the plain name first, then "_1" to "_10", e.g. "YYYYMMDD_hhmm.avi", then
    // "YYYYMMDD_hhmm_1.avi"; the first free one wins.
    for (int suffix = 0; suffix <= MAX_SUFFIX; ++suffix) {
        std::string path = format(suffix);
        if (!Exists(path))
            return path;
    }
    return {};
}
