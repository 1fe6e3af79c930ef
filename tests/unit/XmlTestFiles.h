#pragma once
// Files for the XML reader's tests: the committed fixtures and documents written on the fly.

#include "TestEnvironment.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace xmltest {

// A committed document under tests/data/xml.
inline std::string Fixture(const std::string& name) { return std::string(LUMORA_TEST_DATA_DIR) + "/xml/" + name; }

// The Strings.xml that the build puts beside the programs (and these tests).
inline std::string ShippedStrings() { return testenv::BuiltProgram("Strings.xml"); }

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder holding one document at a time. Each write makes a new file: rewriting
// a truncated file makes some file systems flush it at once, which thousands of cases feel.
class CDocumentFile {
public:
    const std::string& Write(std::string_view bytes)
    {
        std::remove(m_path.c_str());
        m_path = m_dir / ("Strings" + std::to_string(++m_writes) + ".xml");
        WriteFile(m_path, bytes);
        return m_path;
    }
    const std::string& Path() const { return m_path; }

private:
    testenv::CTempDir m_dir;
    std::string m_path;
    unsigned m_writes = 0;
};

}  // namespace xmltest
