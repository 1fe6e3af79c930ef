// The engine's notification-area icon in a real tray on the private X server: its menu
// chosen with XTEST clicks and keys, double clicks, and the exit from the menu.

#include "common/SettingsStore.h"
#include "platform/hotkeys.h"

#include "TestEnvironment.h"
#include "TrayHost.h"
#include "WirePeer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::CListeningWindow;
using testenv::SendFrame;

// Message numbers as the test sends and expects them; ENGINE is the title SendFrame addresses, and
// PANEL is the title the test's listening windows take, so the engine's reports to the panel reach
// the test.
constexpr uint32_t MSG_CLOSE = 16;
constexpr uint32_t MSG_REC_QUERY_STATE = 1228;
constexpr uint32_t MSG_REC_STATE = 1229;
const std::string ENGINE = "LumoraBackground";
const std::string PANEL = "LumoraUI";

// Keys that choose an item of the engine's menu: open, stop, record/pause/resume, exit.
const std::vector<std::string> ITEM_SHOW_HIDE = {"Down", "Return"};
// Each sequence counts on the menu's item order listed above. RECORD keeps the same keys while its
// item turns into pause and then resume, so reordering the menu means changing these.
const std::vector<std::string> ITEM_STOP = {"Down", "Down", "Return"};
const std::vector<std::string> ITEM_RECORD = {"Down", "Down", "Down", "Return"};
const std::vector<std::string> ITEM_EXIT = {"Up", "Return"};

// Members are built in declaration order before SetUp runs and destroyed in reverse. The engine
// process is declared last, so it goes before the tray, sound and X servers it runs against.
class TamblinTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp skips the test body, so no test runs without all three
        // private servers ready.
        ASSERT_TRUE(m_x.Ready());
        ASSERT_TRUE(m_sound.Ready());
        ASSERT_TRUE(m_tray.Ready());
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // For the sanitizer build: what the engine's libraries keep to the end is not ours.
        ::setenv("LSAN_OPTIONS", "suppressions=" LUMORA_ENGINE_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
        // Settings are saved before the engine starts, so it reads them on launch. The saved
        // output folder is kept for the first test's file count.
        SettingRecord record{};
        ApplyDefaults(record, SettingsProgram::Engine, 320, 240);
        record.videoAuto = 1;
        ASSERT_TRUE(SaveSettings(record));
        m_outputFolder = record.outputFolder;

        // The engine runs from a folder of its own, beside a stand-in control panel.
        m_folder = fs::path(m_temp.Path()) / "install dir";
        // The folder name holds a space, so every path the engine builds to the programs beside it
        // has to survive one.
        fs::create_directories(m_folder);
        fs::copy_file(testenv::BuiltProgram("Tamblin"), m_folder / "Tamblin");
        fs::copy_file(testenv::BuiltProgram("Strings.xml"), m_folder / "Strings.xml");
        // The CORVANE script only creates a "panel started" file beside itself. owner_all makes it
        // executable, and the tests watch for that file to know the engine launched it.
        std::ofstream panel(m_folder / "CORVANE");
        panel << "#!/bin/sh\ntouch \"$(dirname \"$0\")/panel started\"\n";
        panel.close();
        fs::permissions(m_folder / "CORVANE", fs::perms::owner_all);

        // The engine starts only after the settings and the install folder are ready. m_icon is
        // the tray window that later clicks aim at, at offset (8, 8) inside it.
        m_engine = testenv::CChildProcess({(m_folder / "Tamblin").string(), "/hide"});
        m_icon = testenv::WaitForTrayIcon("Tamblin");
        ASSERT_NE(m_icon, 0u) << "no icon in the tray";
    }

    // Takes args by value so it can prepend the program name. ASSERT_EQ here ends only this
    // helper, not the calling test, so a failed xdotool run is recorded but the caller carries on.
    void Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        int code = -1;
        testenv::RunCommand(args, &code);
        ASSERT_EQ(code, 0);
    }

    void ChooseFromMenu(const std::vector<std::string>& keys)
    {
        // Button 3 opens the icon's menu. The pause gives the menu time to open and grab the
        // keyboard before the keys arrive, 50 ms apart.
        Xdotool({"mousemove", "--window", std::to_string(m_icon), "8", "8", "click", "3"});
        std::this_thread::sleep_for(500ms);  // the menu opens and takes the keyboard
        std::vector<std::string> args = {"key", "--delay", "50"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdotool(args);
    }

    void DoubleClick()
    {
        // Two button-1 clicks 80 ms apart, meant to land within the double-click interval.
        Xdotool({"mousemove", "--window", std::to_string(m_icon), "8", "8", "click", "--repeat", "2", "--delay", "80",
                 "1"});
    }

    // The last state the engine reported, after a query made it report.
    static int64_t WaitForReport(CListeningWindow& panel, int64_t wanted, int timeoutMs = 20000)
    {
        // Polls every 50 ms until the deadline, and only the newest received message counts. With
        // reports [1, 2] and wanted 2 it returns 2 at once; with nothing received it returns -1
        // after the timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int64_t last = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto received = panel.Received();
            if (!received.empty())
                last = received.back().wParam;
            if (last == wanted)
                return last;
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    testenv::CIsolatedHome m_home;
    // The private X server's screen is 640 by 480.
    testenv::CPrivateXServer m_x{640, 480};
    testenv::CPrivateSoundServer m_sound;
    testenv::CPrivateTrayHost m_tray;
    testenv::CTempDir m_temp;
    fs::path m_folder;
    fs::path m_outputFolder;
    testenv::CChildProcess m_engine;
    // Stays 0 until SetUp finds the icon, and SetUp fails the test if it is still 0.
    unsigned long m_icon = 0;
};

TEST_F(TamblinTray, MenuRecordsPausesResumesAndExitFinishesEverything)
{
    CListeningWindow panel(PANEL);

    // Stop while idle must bring exactly one state report with wParam 3, and a query must then
    // answer 0.
    ChooseFromMenu(ITEM_STOP);
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    EXPECT_EQ(panel.Received().back().wParam, 3) << "stop while idle only reports";
    EXPECT_EQ(SendFrame(ENGINE, MSG_REC_QUERY_STATE), 0);

    panel.Clear();
    // The first report after choosing record must carry 1.
    ChooseFromMenu(ITEM_RECORD);
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    EXPECT_EQ(panel.Received().front().wParam, 1);
    // Until the encoder runs the item still reads RECORD; wait for the running report.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // This loop never fails on timeout; if the running report never comes, the pause step below
    // fails instead. Clearing before each query leaves only what arrived for that query.
    while (std::chrono::steady_clock::now() < deadline) {
        panel.Clear();
        SendFrame(ENGINE, MSG_REC_QUERY_STATE);
        if (!panel.Received().empty() && panel.Received().back().wParam == 1)
            break;
        std::this_thread::sleep_for(50ms);
    }

    panel.Clear();
    // The same keys now choose pause, which must report 2 and make queries answer 2. Pressed
    // again, they choose resume, which must report 1.
    ChooseFromMenu(ITEM_RECORD);  // now PAUSE
    EXPECT_EQ(WaitForReport(panel, 2), 2);
    EXPECT_EQ(SendFrame(ENGINE, MSG_REC_QUERY_STATE), 2);
    panel.Clear();
    ChooseFromMenu(ITEM_RECORD);  // now RESUME
    EXPECT_EQ(WaitForReport(panel, 1), 1);
    // Recording goes on for a second after resume, before exit is chosen.
    std::this_thread::sleep_for(1s);

    panel.Clear();
    // Exit must end the engine with code 0 within 30 s. It must send exactly two messages to the
    // panel title: a state report of 3, then MSG_CLOSE, in that order.
    ChooseFromMenu(ITEM_EXIT);
    EXPECT_EQ(m_engine.Wait(30000), 0);
    const auto received = panel.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, MSG_REC_STATE);
    EXPECT_EQ(received[0].wParam, 3);
    EXPECT_EQ(received[1].message, MSG_CLOSE);

    // Exactly one recording must be left in the output folder, and ffmpeg must decode all of it
    // with nothing printed at error level.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_outputFolder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    int code = -1;
    // The path goes in as $0 of sh -c, so its spaces need no escaping inside the command string.
    const std::string errors =
        testenv::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", files[0].string()}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors, "");

    // Both registrations succeed only if the exited engine has released these global hot keys.
    platform::CGlobalHotKeys keys;
    EXPECT_TRUE(keys.Register(platform::VK_F9)) << "the engine let go of F9";
    EXPECT_TRUE(keys.Register(platform::VK_F10)) << "the engine let go of F10";
    // xdotool prints nothing when no visible window is titled exactly Tamblin.
    EXPECT_EQ(testenv::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tamblin$"}), "");
}

// Top-level X windows of the test's own, to see which one the engine raises.
class CTestWindows {
public:
    // Opens a connection of its own to the display named by the DISPLAY environment variable.
    CTestWindows() : m_connection(xcb_connect(nullptr, nullptr))
    {
        // Uses the first screen.
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~CTestWindows() { xcb_disconnect(m_connection); }

    xcb_window_t Map(const std::string& title)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 100, 100, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.c_str());
        xcb_map_window(m_connection, window);
        // Fetching a reply is a round trip, so the server has handled the create, name and map
        // requests before Map returns.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return window;
    }

    // True when `upper` lies above `lower` among the root's children.
    bool Above(xcb_window_t upper, xcb_window_t lower)
    {
        // Query-tree children come bottom to top in stacking order.
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr);
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        int upperAt = -1;
        int lowerAt = -1;
        for (int i = 0; i < count; ++i) {
            // The loop keeps the last index at which each window appears.
            upperAt = children[i] == upper ? i : upperAt;
            lowerAt = children[i] == lower ? i : lowerAt;
        }
        std::free(tree);
        // False when lower is missing, and a missing upper stays at -1, which also gives false.
        // With children [panel, other], Above(other, panel) is 1 > 0, so true.
        return upperAt > lowerAt && lowerAt >= 0;
    }

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
};

// The panel is mapped first and the other window second, so the other must start above. A single
// left click on the icon must raise the panel window and launch nothing.
TEST_F(TamblinTray, ClickBringsThePanelToTheFront)
{
    CTestWindows windows;
    const xcb_window_t panel = windows.Map(PANEL);
    const xcb_window_t other = windows.Map("other");
    ASSERT_TRUE(windows.Above(other, panel));
    Xdotool({"mousemove", "--window", std::to_string(m_icon), "8", "8", "click", "1"});
    // Stacking changes asynchronously, so it is polled every 20 ms for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!windows.Above(panel, other) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(windows.Above(panel, other));
    EXPECT_FALSE(fs::exists(m_folder / "panel started")) << "a single click starts nothing";
}

TEST_F(TamblinTray, DoubleClickClosesAnOpenPanelAndStartsAClosedOne)
{
    {
        // While a window titled as the panel exists, a double click must send it MSG_CLOSE.
        // Leaving the block removes that window, so the next double click finds none and starts
        // CORVANE instead.
        CListeningWindow panel(PANEL);
        DoubleClick();
        ASSERT_TRUE(panel.WaitFor(MSG_CLOSE, 1));
    }
    const fs::path marker = m_folder / "panel started";
    EXPECT_FALSE(fs::exists(marker));
    DoubleClick();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(marker));

    // The marker is removed so the next wait sees a new launch.
    fs::remove(marker);
    ChooseFromMenu(ITEM_SHOW_HIDE);  // OPEN: no panel window exists
    // The deadline is still the one set before the first wait, so this wait ends at most 10 s
    // after that one would have.
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline + 10s)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(marker));
    {
        // With a panel window present, the same menu item must send it MSG_CLOSE.
        CListeningWindow panel(PANEL);
        ChooseFromMenu(ITEM_SHOW_HIDE);  // HIDE
        EXPECT_TRUE(panel.WaitFor(MSG_CLOSE, 1));
    }
}

}  // namespace
