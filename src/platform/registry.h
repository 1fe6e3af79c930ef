#pragma once
// The key store that stands in for the registry. Under $XDG_CONFIG_HOME/lumora/registry a
// key is one folder per path component and a value is a file `<name>.REG_BINARY` or
// `<name>.REG_SZ` holding exactly its bytes; outside tools read these files. Key and value
// names match without regard to ASCII case. Failures are reported by the result only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class RegistryRoot { LocalMachine, CurrentUser, CurrentConfig, ClassesRoot };

enum class RegistryValueType { Binary, String };

// Folder name of a root key ("HKEY_CURRENT_USER" ...).
const char* RegistryRootName(RegistryRoot root);

// Folder that holds the root keys; empty when no configuration folder is known.
std::string RegistryFolder();

// Folder of the autostart entries that mirror the values of the log-on Run key.
std::string AutostartFolder();

// An open key: owns a descriptor of the key's folder, so it keeps working on that folder
// whatever happens to the path. Not shared between threads.
class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey();
    CRegistryKey(CRegistryKey&& other) noexcept;
    CRegistryKey& operator=(CRegistryKey&& other) noexcept;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens an existing key. Components are folder names: not empty, no '/', not "." or "..".
    bool Open(RegistryRoot root, const std::vector<std::string>& components);
    // Opens the key, creating the folders that are missing.
    bool Create(RegistryRoot root, const std::vector<std::string>& components);
    void Close();
    bool IsOpen() const { return m_folderFd >= 0; }

    // Size of a readable value of either type; nullopt when there is none.
    std::optional<std::size_t> ValueSize(const std::string& name) const;
    // Reads the first `capacity` bytes (at most) of the value; the count read, or nullopt.
    std::optional<std::size_t> ReadValue(const std::string& name, void* buffer, std::size_t capacity) const;
    // Replaces the value atomically (temp file, fsync, rename), whatever its old type and
    // letter case. A string value under the Run key is also written as an autostart entry.
    bool WriteValue(const std::string& name, RegistryValueType type, const void* data, std::size_t size);

private:
    bool Walk(RegistryRoot root, const std::vector<std::string>& components, bool create);

    int m_folderFd = -1;
    bool m_isRunKey = false;
};

}  // namespace platform
