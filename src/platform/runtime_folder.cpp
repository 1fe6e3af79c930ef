/*
 * Chooses the per-user runtime folder, creates it if it is missing, and accepts it only when lstat
 * shows a real directory owned by the effective user with no group or other permission bits.
 */
#include "runtime_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string RuntimeFolder()
{
    std::string folder;
    // A relative XDG_RUNTIME_DIR is ignored and the /tmp fallback is used instead.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folder = std::string(runtime) + "/lumora";
    else
        folder = "/tmp/lumora-" + std::to_string(::geteuid());
    // mkdir creates no parents, so $XDG_RUNTIME_DIR must already exist. EEXIST lets an existing
    // folder go on to the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "lumora: cannot create the runtime folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return {};
    }
    // Anyone who can write here could pose as one of our windows.
    struct stat info {};
    // lstat is used rather than stat, so a symbolic link planted under the name is refused instead
    // of followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "lumora: refusing the runtime folder %s: not a folder\n", folder.c_str());
        return {};
    }
    if (info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "lumora: refusing the runtime folder %s: owned by user %u, not by user %u\n",
                      folder.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(::geteuid()));
        return {};
    }
    if ((info.st_mode & 077) != 0) {
        std::fprintf(stderr, "lumora: refusing the runtime folder %s: mode %04o lets others in (0700 needed)\n",
                      folder.c_str(), static_cast<unsigned>(info.st_mode & 0777));
        return {};
    }
    return folder + "/";
}

}  // namespace platform
