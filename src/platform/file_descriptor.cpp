/*
 * Closes any descriptor held, then takes fd; a negative fd means none.
 */
#include "file_descriptor.h"

#include <unistd.h>

namespace platform {

void CFileDescriptor::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

}  // namespace platform
