// libFuzzer target: any bytes as a strings file, read in UTF-8, Windows-1252 and Shift_JIS
// and searched for every key. Seed corpus: tests/data/xml and resources/Strings.xml.

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The reader takes a path: one file per fuzzing process, rewritten for each input.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("lumora-xml-fuzz-" + std::to_string(::getpid()) + ".xml")).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    for (unsigned codePage : {65001u, 1252u, 932u}) {
        CXmlReader reader(codePage);
        reader.LoadFile(path);
        std::string text;
        for (const UiStringKey& id : ALL_UI_STRING_KEYS)
            FindUiString(reader, id.section, id.key, text);
    }
    return 0;
}
