/*
 * Resolves the folders the programs use. The executable's folder is read once from /proc/self/exe
 * and cached; the XDG config and data homes fall back to folders under a home taken from HOME or
 * the password database. CreateFolderTree makes each missing level of a path with mode 0700.
 */
#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::string XdgFolder(const char* variable, const char* fallbackUnderHome)
{
    // Only an absolute value counts; otherwise the result is home plus the fallback, or empty when
    // there is no home.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallbackUnderHome;
}

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const std::string& ModuleFolder()
{
    static const std::string folder = [] {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0)
            return std::string("./");
        std::string path(buffer, static_cast<std::size_t>(length));
        // readlink does not terminate the buffer, so length bounds the copy. The trailing slash is
        // kept: /opt/x/app gives /opt/x/.
        return path.substr(0, path.rfind('/') + 1);
    }();
    return folder;
}

std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

bool CreateFolderTree(const std::string& path)
{
    if (path.empty())
        return false;
    // Starting at 1 skips a leading root slash. For /a/b/c this makes /a and /a/b here, then
    // /a/b/c below, accepting EEXIST at each level.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST is also reported for an existing file, so this checks that a folder is really there.
    return IsDirectory(path);
}

}  // namespace platform
