/*
 * Holds one descriptor, or -1 for none. A move hands it over and leaves the source at -1, so only
 * one owner ever closes it.
 */
#pragma once
// Owner of a POSIX file descriptor: closes it when replaced or destroyed.

#include <utility>

namespace platform {

class CFileDescriptor {
public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor() { Reset(); }
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept
    {
        // The self-move guard stops Reset from closing the descriptor it is about to keep.
        if (this != &other)
            Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Gives up ownership without closing; the caller must then close the descriptor.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

}  // namespace platform
