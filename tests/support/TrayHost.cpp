/*
 * Runs a small trayer panel on the current display and finds windows by polling xdotool. Search
 * splits xdotool's output into one window id per line. Both the constructor and WaitForTrayIcon
 * poll every 50 ms until a deadline.
 */
#include "TrayHost.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace testenv {
namespace {

using Clock = std::chrono::steady_clock;

// Window ids that xdotool finds for a search, one per line.
std::vector<std::string> Search(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"xdotool", "search"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::istringstream lines(RunCommand(argv));
    std::vector<std::string> windows;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            windows.push_back(line);
    }
    return windows;
}

}  // namespace

CPrivateTrayHost::CPrivateTrayHost()
    : m_process({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                 "--height", "24", "--SetDockType", "false"})
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The loop stops early if trayer exits, leaving Ready false. Ready means a window named
    // exactly "panel" exists.
    while (Clock::now() < deadline && m_process.Running()) {
        if (!Search({"--name", "^panel$"}).empty()) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

unsigned long WaitForTrayIcon(const std::string& windowClass, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // windowClass goes into an anchored regex, so it must match the whole class name, and any
        // regex characters in it keep their meaning.
        for (const std::string& window : Search({"--onlyvisible", "--class", "^" + windowClass + "$"})) {
            // The embedded icon is small; other windows of the program (message boxes) are not.
            const std::string shape = RunCommand({"xdotool", "getwindowgeometry", "--shell", window});
            const auto width = shape.find("WIDTH=");
            // For output such as WIDTH=22 on its own line, stoi starts reading after the six
            // characters of "WIDTH=", stops at the newline and gets 22. That is at most 32, so the
            // decimal id is returned.
            if (width != std::string::npos && std::stoi(shape.substr(width + 6)) <= 32)
                return std::stoul(window);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace testenv
