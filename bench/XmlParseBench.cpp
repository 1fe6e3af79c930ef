// Parse speed of CXmlReader (MB/s on a generated 10 MB document) and the time of one
// LoadUiString on the shipped Strings.xml, each side by side with pugixml in one run.
// Medians of several runs; ratios are pugixml's time over ours (above 1: we are faster).

#include "common/CXmlReader.h"
#include "common/LoadUiString.h"
#include "common/UiStringKeys.h"
#include "platform/paths.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// An odd count makes the median one real run: index 7 of 15 after sorting.
constexpr int kRuns = 15;

// Runs the work the given number of times, sorts the durations and returns the middle one, so a
// few slow runs do not move the result.
double MedianSeconds(int runs, const std::function<void()>& work)
{
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// Sections of keys with texts like a real strings file, with some attributes, references,
// comments and CDATA, repeated to the size.
void WriteDocument(const std::string& path, std::size_t bytes)
{
    // The document is written in whole section blocks and stops only after the block that reaches
    // bytes, so the file ends slightly larger. The section tags carry their number, so each
    // section's name is different.
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lumora>\n";
    std::size_t written = 0;
    for (int section = 0; written < bytes; ++section) {
        std::string block = "  <SECTION" + std::to_string(section) + " id=\"" + std::to_string(section) + "\">\n";
        block += "    <!-- texts of one window -->\n";
        for (int key = 0; key < 20; ++key) {
            const std::string name = "KEY" + std::to_string(key);
            block += "    <" + name + ">Record the screen &amp; the sound, caf\xC3\xA9 " + std::to_string(key) + "</" + name + ">\n";
        }
        block += "    <FORMAT><![CDATA[X = %d, Y = %d <raw>]]></FORMAT>\n";
        block += "  </SECTION" + std::to_string(section) + ">\n";
        out << block;
        written += block.size();
    }
    out << "</Lumora>\n";
}

}  // namespace

int main()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumora-xml-bench";
    std::filesystem::create_directories(folder);
    const std::string document = (folder / "document.xml").string();
    // 10u << 20 is 10 MiB; the megabytes printed below are MiB too, taken from the real file size.
    WriteDocument(document, 10u << 20);
    const double megabytes = static_cast<double>(std::filesystem::file_size(document)) / (1 << 20);

    // Warm the page cache and both code paths once.
    CXmlReader warm;
    pugi::xml_document warmPeer;
    // A failed load of either parser ends the bench; the message shows only our reader's result
    // text.
    if (!warm.LoadFile(document) || !warmPeer.load_file(document.c_str())) {
        std::fprintf(stderr, "the generated document did not load: %s\n", warm.GetResultText().c_str());
        return 1;
    }

    // A fresh reader in every run, so construction, the file read, the parse and destruction are
    // all timed.
    const double ours = MedianSeconds(kRuns, [&] {
        CXmlReader reader;
        reader.LoadFile(document);
    });
    const double peer = MedianSeconds(kRuns, [&] {
        pugi::xml_document peerDocument;
        peerDocument.load_file(document.c_str());
    });
    std::printf("parse %.1f MB (file read included), median of %d runs\n", megabytes, kRuns);
    std::printf("  CXmlReader::LoadFile   %8.2f ms  %8.1f MB/s\n", ours * 1e3, megabytes / ours);
    std::printf("  pugixml load_file      %8.2f ms  %8.1f MB/s\n", peer * 1e3, megabytes / peer);
    std::printf("  ratio pugixml/ours     %8.2f  (goal: at least 0.33)\n", peer / ours);

    const std::string strings = platform::ModuleFolder() + "Strings.xml";
    const auto keyCount = static_cast<double>(std::size(ALL_UI_STRING_KEYS));
    std::size_t checksum = 0;
    // LoadUiString is given the file path on every call, so each call includes reading the file;
    // the pugixml side reloads the file per key too, which keeps the two per-call costs
    // comparable. checksum is printed, so every result is used.
    const double oursLookup = MedianSeconds(kRuns, [&] {
        for (const UiStringKey& id : ALL_UI_STRING_KEYS)
            checksum += LoadUiString(strings, id).size();
    }) / keyCount;
    const double peerLookup = MedianSeconds(kRuns, [&] {
        for (const UiStringKey& id : ALL_UI_STRING_KEYS) {
            pugi::xml_document peerDocument;
            if (!peerDocument.load_file(strings.c_str()))
                continue;
            const std::string section(id.section);
            const std::string key(id.key);
            checksum += std::string(peerDocument.document_element().child(section.c_str()).child(key.c_str()).text().get()).size();
        }
    }) / keyCount;
    std::printf("lookup in %s (%zu bytes), per call, median of %d rounds of %zu keys\n", strings.c_str(),
        static_cast<std::size_t>(std::filesystem::file_size(strings)), kRuns, std::size(ALL_UI_STRING_KEYS));
    std::printf("  LoadUiString           %8.2f us\n", oursLookup * 1e6);
    std::printf("  pugixml load + child   %8.2f us\n", peerLookup * 1e6);
    std::printf("  ratio pugixml/ours     %8.2f  (checksum %zu)\n", peerLookup / oursLookup, checksum);

    // Removes the generated document and its folder.
    std::filesystem::remove_all(folder);
    return 0;
}
