#pragma once
// The per-user folder that holds the programs' sockets and single-instance locks.

#include <string>

namespace platform {

// $XDG_RUNTIME_DIR/lumora/ (else /tmp/lumora-<uid>/), with a trailing '/', created mode
// 0700. Refused when it is no directory of this user or is open to group or others: then
// a message says why on standard error and the result is empty.
std::string RuntimeFolder();

}  // namespace platform
