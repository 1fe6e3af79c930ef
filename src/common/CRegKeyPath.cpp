/*
 * Turns one backslash-separated path into a registry root and sub-key, then opens or creates that
 * key through platform::CRegistryKey and reads or writes whole values on it. Open runs Close and
 * then Parse, so each Open starts from a closed key with a fresh sub-key.
 */
#include "CRegKeyPath.h"

#include <algorithm>
#include <vector>

namespace {

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    // Only ASCII letters are folded; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Repeated or trailing separators name no key of their own.
std::vector<std::string> SplitKeyPath(const std::string& subKey)
{
    // For "a\\\\b\\" this yields "a" and "b": start runs up to size() inclusive so the last piece
    // is reached, and empty pieces are skipped.
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= subKey.size()) {
        std::size_t end = subKey.find('\\', start);
        if (end == std::string::npos)
            end = subKey.size();
        if (end > start)
            components.push_back(subKey.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

}  // namespace

bool CRegKeyPath::Parse(const std::string& path)
{
    const std::size_t separator = path.find('\\');
    if (separator == std::string::npos)
        return false;
    // Holds just the first component while it is compared with the root names.
    m_subKey = path.substr(0, separator);
    static const platform::RegistryRoot kRoots[] = {
        platform::RegistryRoot::LocalMachine,
        platform::RegistryRoot::CurrentUser,
        platform::RegistryRoot::CurrentConfig,
        platform::RegistryRoot::ClassesRoot,
    };
    for (const platform::RegistryRoot root : kRoots) {
        // Any ASCII casing of a root name matches.
        if (EqualsIgnoringAsciiCase(m_subKey, platform::RegistryRootName(root))) {
            m_root = root;
            m_subKey = path.substr(separator + 1);
            return true;
        }
    }
    // No known root: a path such as "Software\\Quistar" stays whole under LocalMachine.
    m_root = platform::RegistryRoot::LocalMachine;
    m_subKey = path;
    return true;
}

bool CRegKeyPath::Open(const std::string& path)
{
    Close();
    if (!Parse(path))
        return false;
    const std::vector<std::string> components = SplitKeyPath(m_subKey);
    // An Open that fails falls back to Create with the same components.
    return m_key.Open(m_root, components) || m_key.Create(m_root, components);
}

void CRegKeyPath::Close()
{
    m_key.Close();
    m_subKey.clear();
}

bool CRegKeyPath::ValueExists(const std::string& name) const { return m_key.ValueSize(name).has_value(); }

std::size_t CRegKeyPath::ValueSize(const std::string& name) const { return m_key.ValueSize(name).value_or(0); }

std::size_t CRegKeyPath::ReadValue(const std::string& name, void* buffer, std::size_t& size) const
{
    // Any read failure sets size to 0, so the returned count always equals size.
    size = m_key.ReadValue(name, buffer, size).value_or(0);
    return size;
}

bool CRegKeyPath::WriteBinary(const std::string& name, const void* data, std::size_t size)
{
    return m_key.WriteValue(name, platform::RegistryValueType::Binary, data, size);
}

bool CRegKeyPath::WriteString(const std::string& name, const std::string& text)
{
    // The + 1 takes in the NUL that c_str() provides.
    return m_key.WriteValue(name, platform::RegistryValueType::String, text.c_str(), text.size() + 1);
}
