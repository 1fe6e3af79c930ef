#pragma once
// A registry key given as one path string whose first component names the root key
// ("HKEY_CURRENT_USER\Software\Quistar"); reads and writes whole values. Every failure is
// silent: the result says it, nothing else does.

#include "platform/registry.h"

#include <cstddef>
#include <string>

class CRegKeyPath {
public:
    CRegKeyPath() = default;
    CRegKeyPath(const CRegKeyPath&) = delete;
    CRegKeyPath& operator=(const CRegKeyPath&) = delete;

    // Splits the path at its first backslash into the root and the sub-key. A root name
    // other than the four known ones puts the whole path under HKEY_LOCAL_MACHINE.
    // Fails when the path holds no backslash.
    bool Parse(const std::string& path);
    // Opens the key with full access; creates it when it cannot be opened.
    bool Open(const std::string& path);
    void Close();

    bool ValueExists(const std::string& name) const;
    // Size in bytes of the value, whatever its type; 0 when there is none.
    std::size_t ValueSize(const std::string& name) const;
    // Reads at most `size` bytes of the value into the buffer; `size` returns the count
    // read, which is also the result (0 when the value cannot be read).
    std::size_t ReadValue(const std::string& name, void* buffer, std::size_t& size) const;
    bool WriteBinary(const std::string& name, const void* data, std::size_t size);
    // A string value holding the text and its terminating NUL.
    bool WriteString(const std::string& name, const std::string& text);

    bool IsOpen() const { return m_key.IsOpen(); }
    platform::RegistryRoot Root() const { return m_root; }
    // Key path below the root, components separated by backslashes.
    const std::string& SubKey() const { return m_subKey; }

private:
    platform::CRegistryKey m_key;  // closed when null
    platform::RegistryRoot m_root = platform::RegistryRoot::LocalMachine;
    std::string m_subKey;
};
