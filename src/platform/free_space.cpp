#include "free_space.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<uint64_t> QueryFreeSpace(const std::string& filePath)
{
    const std::size_t slash = filePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : filePath.substr(0, slash);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail, not f_bfree: the blocks kept for root are no room for the user's recording.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace platform
