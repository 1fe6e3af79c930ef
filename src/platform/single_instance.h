#pragma once
// Keeps a program to one instance: an exclusive flock on <runtime folder>/<name>.lock,
// released by the kernel when the holder dies, so no stale lock survives a crash.

#include "file_descriptor.h"

#include <string>

namespace platform {

class CSingleInstanceLock {
public:
    // True when this process now holds the named lock; false when another process holds
    // it, the name is invalid or the runtime folder is refused.
    bool Claim(const std::string& name);
    void Release() { m_fd.Reset(); }
    bool Held() const { return m_fd.Valid(); }

private:
    CFileDescriptor m_fd;  // close-on-exec: programs we start never inherit the lock
};

}  // namespace platform
