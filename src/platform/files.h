#pragma once
// Reading whole data files named by the user (cursor, watermark image).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of a regular file of at most maxBytes. Nothing for a missing file, a folder, a
// device or pipe (which could block forever), a larger file or a read error.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform
