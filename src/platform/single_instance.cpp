/*
 * Drops any lock already held, then opens <folder><name>.lock and keeps its descriptor only when a
 * non-blocking exclusive flock on it succeeds.
 */
#include "single_instance.h"

#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/file.h>

namespace platform {

bool CSingleInstanceLock::Claim(const std::string& name)
{
    Release();
    // A slash or NUL in the name would reach outside the folder or cut the path short.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return false;
    CFileDescriptor fd(::open((folder + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

}  // namespace platform
