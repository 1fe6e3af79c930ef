#pragma once
// Free room on the volume that holds a file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Bytes that an ordinary user may still write on the volume of filePath's folder; nothing
// when the query fails (the caller then skips its check).
std::optional<uint64_t> QueryFreeSpace(const std::string& filePath);

// The query as a replaceable function, so tests can stand in a nearly full disk.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& filePath)>;

}  // namespace platform
