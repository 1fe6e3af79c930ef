// The real `Tamblin` program under a private X server and sound server with isolated
// folders, driven through the wire format, by XTEST key presses and by signals.

#include "common/SettingsStore.h"
#include "platform/hotkeys.h"

#include "TestEnvironment.h"
#include "WirePeer.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::CListeningWindow;
using testenv::SendFrame;

// The protocol's numbers as outside tools see them.
constexpr uint32_t MSG_CLOSE = 16;
// Message numbers sent to the engine; MSG_REC_STATE is the report the engine sends to the panel
// window.
constexpr uint32_t MSG_REC_START = 1224;
constexpr uint32_t MSG_REC_STOP = 1225;
constexpr uint32_t MSG_REC_TOGGLE_PAUSE = 1226;
constexpr uint32_t MSG_REC_SETTINGS_CHANGED = 1227;
constexpr uint32_t MSG_REC_QUERY_STATE = 1228;
constexpr uint32_t MSG_REC_STATE = 1229;
// Answer values of a state query, and the wParam of the engine's reports.
constexpr int64_t STATE_IDLE = 0;
constexpr int64_t STATE_RECORDING = 1;
constexpr int64_t STATE_PAUSED = 2;
constexpr int64_t STATE_STOPPED = 3;
const std::string ENGINE = "LumoraBackground";
const std::string PANEL = "LumoraUI";

// Recordings of the tests are small: 320 x 240 at the automatic 5 frames per second.
class TamblinProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before any engine starts when either private server
        // failed.
        ASSERT_TRUE(m_x.Ready());
        ASSERT_TRUE(m_sound.Ready());
        // A desktop's session bus would carry the icon to the developer's own tray.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // For the sanitizer build: what the engine's libraries keep to the end is not ours.
        ::setenv("LSAN_OPTIONS", "suppressions=" LUMORA_ENGINE_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
        SettingRecord record{};
        // 320 x 240 matches the private X server's screen; videoAuto is set afterwards, so it is
        // not part of the defaults.
        ApplyDefaults(record, SettingsProgram::Engine, 320, 240);
        record.videoAuto = 1;
        m_settings = record;
        // Recordings() lists this folder, so every test looks for its files where the settings
        // send them.
        m_outputFolder = record.outputFolder;
    }

    // Stores the test's record, as another program would.
    void StoreSettings() { ASSERT_TRUE(SaveSettings(m_settings)); }

    // By default starts the built engine with /hide; tests pass other arguments or the path of a
    // copy.
    testenv::CChildProcess StartEngine(const std::vector<std::string>& args = {"/hide"},
                                       const std::string& program = testenv::BuiltProgram("Tamblin"))
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return testenv::CChildProcess(argv);
    }

    // True once the engine has started up: its window exists during start-up already, but
    // it answers only from its event loop, after the hot keys and the automatic start.
    static bool WaitForEngine(int timeoutMs = 15000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // A connection alone does not prove the event loop runs, so the socket is closed and a
            // real query follows.
            const int fd = testenv::ConnectSilently(ENGINE);
            if (fd >= 0) {
                ::close(fd);
                // State() answers -1 when no answer came, so any value of 0 or more means the
                // engine handled a message.
                return State() >= 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    static int64_t State()
    {
        // value_or(-1) turns a missing answer into -1, which no state uses.
        return SendFrame(ENGINE, MSG_REC_QUERY_STATE).value_or(-1);
    }

    static bool WaitForState(int64_t wanted, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (State() == wanted)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Waits until the encoder runs: the engine's own report to a query says 1 only then.
    static bool WaitUntilEncoding(CListeningWindow& panel, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            panel.Clear();
            // The answer is ignored: the query is sent only so the engine sends its report to the
            // panel.
            State();
            const auto received = panel.Received();
            // Only the newest frame counts, since a report from before the encoder ran may still
            // be in the list.
            if (!received.empty() && received.back().message == MSG_REC_STATE && received.back().wParam == 1)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::vector<fs::path> Recordings() const
    {
        std::vector<fs::path> files;
        std::error_code error;
        // The error_code overload yields no entries instead of throwing when the folder does not
        // exist yet.
        for (const auto& entry : fs::directory_iterator(m_outputFolder, error))
            files.push_back(entry.path());
        // Sorted by path, so the order does not depend on the directory's own order.
        std::sort(files.begin(), files.end());
        return files;
    }

    // ffprobe's view of the file's streams; empty when it cannot read the file.
    static std::string Streams(const fs::path& file)
    {
        int code = -1;
        const std::string json = testenv::RunCommand(
            {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()}, &code);
        // A failing ffprobe run gives an empty string, which ExpectCompleteFile treats as an
        // unreadable file.
        return code == 0 ? json : std::string();
    }

    // A file that every decoder reads to its end without a complaint, with its streams.
    static void ExpectCompleteFile(const fs::path& file, bool withVideo = true)
    {
        const std::string json = Streams(file);
        ASSERT_FALSE(json.empty()) << file;
        EXPECT_NE(json.find("\"codec_type\": \"audio\""), std::string::npos) << file;
        if (withVideo) {
            EXPECT_NE(json.find("\"codec_type\": \"video\""), std::string::npos) << file;
        }
        int code = -1;
        const std::string errors =
            testenv::RunCommand({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", file.string()}, &code);
        EXPECT_EQ(code, 0) << file;
        EXPECT_EQ(errors, "") << file;
    }

    // Expects the send to return 0 after the panel got exactly this report.
    static void ExpectReportBeforeReturn(CListeningWindow& panel, uint32_t message, int64_t report)
    {
        panel.Clear();
        const std::optional<int64_t> answer = SendFrame(ENGINE, message);
        // Taken as soon as the send returns; a report with a lower sequence number arrived before
        // the return.
        const uint64_t returned = testenv::NextSequence();
        ASSERT_TRUE(answer.has_value()) << message;
        const auto received = panel.Received();
        // Exactly one frame: a second report, or none at all, fails here.
        ASSERT_EQ(received.size(), 1u) << message;
        EXPECT_EQ(received[0].message, MSG_REC_STATE);
        EXPECT_EQ(received[0].wParam, report) << message;
        EXPECT_LT(received[0].sequence, returned);
    }

    testenv::CIsolatedHome m_home;
    testenv::CPrivateXServer m_x{320, 240};
    testenv::CPrivateSoundServer m_sound;
    SettingRecord m_settings{};
    fs::path m_outputFolder;
};

TEST_F(TamblinProcess, SecondEngineExitsAtOnceAndTheFirstGoesOn)
{
    SettingRecord stored{};
    ASSERT_FALSE(ReadStoredSettings(stored));
    testenv::CChildProcess first = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    // Nothing was stored: the first engine stored its defaults and made their folder.
    ASSERT_TRUE(ReadStoredSettings(stored));
    // Compares only the bytes before videoAuto, since the test record set videoAuto to 1 after the
    // defaults.
    EXPECT_EQ(std::memcmp(&stored, &m_settings, offsetof(SettingRecord, videoAuto)), 0);
    EXPECT_TRUE(fs::is_directory(m_outputFolder));
    testenv::CChildProcess second = StartEngine({});
    // A second engine, even without /hide, exits with 0 within 5 seconds.
    EXPECT_EQ(second.Wait(5000), 0);
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(State(), STATE_IDLE);
}

TEST_F(TamblinProcess, HideAnywhereStartsNoPanelAndHideInCapitalsDoes)
{
    // A copy of the engine in a folder whose name has blanks and a quote, with a stand-in
    // control panel that leaves its arguments in a file.
    testenv::CTempDir temp;
    const fs::path folder = fs::path(temp.Path()) / "Program Files 'x'";
    fs::create_directories(folder);
    fs::copy_file(testenv::BuiltProgram("Tamblin"), folder / "Tamblin");
    fs::copy_file(testenv::BuiltProgram("Strings.xml"), folder / "Strings.xml");
    const fs::path marker = folder / "panel started";
    {
        std::ofstream panel(folder / "CORVANE");
        // The script writes its argument count into a file next to itself; dirname of $0 finds the
        // folder despite the blanks and the quote.
        panel << "#!/bin/sh\necho \"started $#\" > \"$(dirname \"$0\")/panel started\"\n";
    }
    // Makes the script executable for the owner so the engine can run it.
    fs::permissions(folder / "CORVANE", fs::perms::owner_all);

    {
        // Only an argument that is exactly /hide counts; the other arguments are left aside, and
        // the panel must still not start.
        testenv::CChildProcess engine = StartEngine({"--x", "a/hide", "/hide", "y"}, (folder / "Tamblin").string());
        ASSERT_TRUE(WaitForEngine());
        EXPECT_EQ(State(), STATE_IDLE);  // start-up has finished once a message is handled
        // Gives a panel that was started by mistake time to write its marker before the check.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(fs::exists(marker));
        engine.Signal(SIGTERM);
        EXPECT_EQ(engine.Wait(10000), 0);
    }
    {
        testenv::CChildProcess engine = StartEngine({"/HIDE"}, (folder / "Tamblin").string());
        ASSERT_TRUE(WaitForEngine());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls for up to 10 seconds, since the panel runs as its own process.
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(marker));
        std::ifstream text(marker);
        std::string line;
        std::getline(text, line);
        EXPECT_EQ(line, "started 0") << "the panel gets no arguments";
    }
}

TEST_F(TamblinProcess, EveryChangeIsReportedBeforeTheSendReturns)
{
    StoreSettings();
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    CListeningWindow panel(PANEL);
    ASSERT_TRUE(panel.Listening());

    // A toggle while idle flips the flag and reports it; the next start clears it.
    ExpectReportBeforeReturn(panel, MSG_REC_TOGGLE_PAUSE, STATE_PAUSED);
    // The query still answers idle: the toggle changed only the flag that was reported.
    EXPECT_EQ(State(), STATE_IDLE);
    ExpectReportBeforeReturn(panel, MSG_REC_START, STATE_RECORDING);
    ASSERT_TRUE(WaitUntilEncoding(panel));
    EXPECT_EQ(State(), STATE_RECORDING);

    ExpectReportBeforeReturn(panel, MSG_REC_TOGGLE_PAUSE, STATE_PAUSED);
    // The report to a query during a pause says 1; the answer value tells the pause apart.
    ExpectReportBeforeReturn(panel, MSG_REC_QUERY_STATE, STATE_RECORDING);
    // The query's answer tells a pause apart, even though the report just before it said 1.
    EXPECT_EQ(State(), STATE_PAUSED);
    ExpectReportBeforeReturn(panel, MSG_REC_TOGGLE_PAUSE, STATE_RECORDING);
    EXPECT_EQ(State(), STATE_RECORDING);
    std::this_thread::sleep_for(1s);

    // Stopped while paused, then started again: the new recording is not paused.
    ExpectReportBeforeReturn(panel, MSG_REC_TOGGLE_PAUSE, STATE_PAUSED);
    ExpectReportBeforeReturn(panel, MSG_REC_STOP, STATE_STOPPED);
    // STOPPED is reported while the file is being finished; the next start needs IDLE.
    ASSERT_TRUE(WaitForState(STATE_IDLE));
    ExpectReportBeforeReturn(panel, MSG_REC_START, STATE_RECORDING);
    ASSERT_TRUE(WaitUntilEncoding(panel));
    EXPECT_EQ(State(), STATE_RECORDING);
    std::this_thread::sleep_for(2s);
    ExpectReportBeforeReturn(panel, MSG_REC_STOP, STATE_STOPPED);
    ASSERT_TRUE(WaitForState(STATE_IDLE));

    const std::vector<fs::path> files = Recordings();
    // One file per recording: the paused and the resumed parts of the first recording share a
    // file.
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& file : files)
        ExpectCompleteFile(file);
    // The second recording ran for about two seconds: 5 frames per second, none held back.
    const std::string json = Streams(files[1]);
    const auto at = json.find("\"nb_frames\": \"");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of the searched prefix, so stoi starts at the first digit; two seconds at 5
    // frames per second is about 10 frames, and 7 leaves room for start and stop.
    EXPECT_GE(std::stoi(json.substr(at + 14)), 7) << json;
}

TEST_F(TamblinProcess, HotKeysStartOnceAndF10WhileIdleOnlyReports)
{
    StoreSettings();
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    CListeningWindow panel(PANEL);

    int code = -1;
    testenv::RunCommand({"xdotool", "key", "F10"}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    // Waits for any late second report before requiring exactly one.
    std::this_thread::sleep_for(300ms);
    auto received = panel.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, STATE_STOPPED);
    EXPECT_EQ(State(), STATE_IDLE);
    // F10 while idle only reports STOPPED; no recording is made.
    EXPECT_TRUE(Recordings().empty());

    panel.Clear();
    // Two F9 presses in a row must start a single recording, as the one file below shows.
    testenv::RunCommand({"xdotool", "key", "F9", "F9"}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    EXPECT_EQ(panel.Received().front().wParam, STATE_RECORDING);
    std::this_thread::sleep_for(2s);
    panel.Clear();
    testenv::RunCommand({"xdotool", "key", "F10"}, &code);
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    EXPECT_EQ(panel.Received().front().wParam, STATE_STOPPED);
    ASSERT_TRUE(WaitForState(STATE_IDLE));
    const std::vector<fs::path> files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    ExpectCompleteFile(files[0]);
}

TEST_F(TamblinProcess, HotKeyHeldElsewhereWarnsAndTheEngineRunsOn)
{
    StoreSettings();
    // The F9 key is taken by another client first, so the engine cannot register it and shows its
    // warning.
    platform::CGlobalHotKeys other;
    ASSERT_TRUE(other.Register(platform::VK_F9));
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    // The warning box, titled with the program's name.
    std::string boxes;
    // Polls for the box for up to 5 seconds, 100 times 50 ms.
    for (int i = 0; i < 100 && boxes.empty(); ++i) {
        boxes = testenv::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tamblin$"});
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(boxes.empty()) << "no warning box";

    CListeningWindow panel(PANEL);
    testenv::RunCommand({"xdotool", "key", "F9"});
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(panel.Received().empty()) << "F9 belongs to the other client";
    // The press went to the other client, which proves the key really belongs to it.
    EXPECT_EQ(other.TakePresses(), std::vector<int>{platform::VK_F9});
    // F10 is still the engine's own and works as usual while idle.
    testenv::RunCommand({"xdotool", "key", "F10"});
    ASSERT_TRUE(panel.WaitFor(MSG_REC_STATE, 1));
    EXPECT_EQ(panel.Received()[0].wParam, STATE_STOPPED);
}

TEST_F(TamblinProcess, SigtermWhileTheRecordingWaitsForABoxEndsAtOnce)
{
    // No folder can be made there: the recording thread shows its message and waits for it.
    std::snprintf(m_settings.outputFolder, sizeof m_settings.outputFolder, "%s", "/proc/lumora-test/out/");
    StoreSettings();
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    EXPECT_EQ(SendFrame(ENGINE, MSG_REC_START), 0);
    std::string boxes;
    // Up to 10 seconds, 200 times 50 ms, for the error box to appear.
    for (int i = 0; i < 200 && boxes.empty(); ++i) {
        boxes = testenv::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tamblin$"});
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(boxes.empty()) << "no error box";
    EXPECT_EQ(State(), STATE_RECORDING) << "the thread still waits for its box";

    const auto started = std::chrono::steady_clock::now();
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.Wait(10000), 0);
    // The signal must end the engine even though a thread still waits for the box.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(TamblinProcess, SettingsChangedDuringARecordingApplyFromTheNextOn)
{
    StoreSettings();
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());

    // Records for about one second and waits until the file is finished, so each call adds one
    // file.
    const auto recordOnce = [&] {
        SendFrame(ENGINE, MSG_REC_START);
        ASSERT_TRUE(WaitForState(STATE_RECORDING));
        std::this_thread::sleep_for(1s);
        SendFrame(ENGINE, MSG_REC_STOP);
        ASSERT_TRUE(WaitForState(STATE_IDLE));
    };

    SendFrame(ENGINE, MSG_REC_START);
    CListeningWindow panel(PANEL);
    ASSERT_TRUE(WaitUntilEncoding(panel));
    // Written and announced while a recording runs; the running recording must not pick it up.
    m_settings.fileFormat = 2;  // FLV
    StoreSettings();
    EXPECT_EQ(SendFrame(ENGINE, MSG_REC_SETTINGS_CHANGED), 0);
    std::this_thread::sleep_for(1s);
    SendFrame(ENGINE, MSG_REC_STOP);
    ASSERT_TRUE(WaitForState(STATE_IDLE));
    ASSERT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(Recordings()[0].extension(), ".avi") << "the running recording kept its settings";

    // The announced change applies here, so this recording uses format 2.
    recordOnce();
    // Rewritten without an announcement: the mark stays set, so this start re-reads too.
    m_settings.fileFormat = 3;  // WMV
    StoreSettings();
    recordOnce();

    std::vector<std::string> extensions;
    for (const fs::path& file : Recordings()) {
        extensions.push_back(file.extension().string());
        ExpectCompleteFile(file);
    }
    std::sort(extensions.begin(), extensions.end());
    // Sorted, because the file names' order is not the order of the recordings.
    EXPECT_EQ(extensions, (std::vector<std::string>{".avi", ".flv", ".wmv"}));
}

TEST_F(TamblinProcess, AutoRecordWithHideRecordsAtOnceAndTheSessionsEndFinishesTheFile)
{
    m_settings.autoRecord = 1;
    StoreSettings();
    // Both signals must finish the file and end the engine in the same way.
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        // Counted first, because the SIGHUP run finds the file of the SIGTERM run.
        const std::size_t filesBefore = Recordings().size();
        testenv::CChildProcess engine = StartEngine();
        ASSERT_TRUE(WaitForEngine());
        CListeningWindow panel(PANEL);
        // With autoRecord and /hide, recording has begun by the time the engine answers its first
        // query.
        EXPECT_EQ(State(), STATE_RECORDING);
        ASSERT_TRUE(WaitUntilEncoding(panel));
        std::this_thread::sleep_for(2s);

        panel.Clear();
        engine.Signal(signalNumber);
        EXPECT_EQ(engine.Wait(30000), 0);
        const auto received = panel.Received();
        // Exactly two frames, in order: the final STOPPED report, then the close message.
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].message, MSG_REC_STATE);
        EXPECT_EQ(received[0].wParam, STATE_STOPPED);
        EXPECT_EQ(received[1].message, MSG_CLOSE);

        const std::vector<fs::path> files = Recordings();
        ASSERT_EQ(files.size(), filesBefore + 1);
        ExpectCompleteFile(files.back());
        // The engine removes its socket file when it exits.
        EXPECT_FALSE(fs::exists(testenv::WindowSocketPath(ENGINE))) << "the window is gone";
    }
}

TEST_F(TamblinProcess, GarbageOnTheSocketChangesNothingAndBlocksNothing)
{
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    CListeningWindow panel(PANEL);

    const int silent = testenv::ConnectSilently(ENGINE);
    ASSERT_GE(silent, 0);
    // A frame of 32 zero bytes with MSG_REC_START in its first two bytes, low byte first: a valid
    // number followed by extra bytes.
    std::string tooLong(32, '\0');
    tooLong[0] = static_cast<char>(MSG_REC_START & 0xff);
    tooLong[1] = static_cast<char>(MSG_REC_START >> 8);
    const std::string cases[] = {
        std::string("\xc8\x04\0\0", 4),  // the start message cut short
        tooLong,  // the start message with bytes after it
        std::string(24, '\xff'),
        std::string(1000, 'x'),
    };
    for (const std::string& bytes : cases) {
        const auto started = std::chrono::steady_clock::now();
        // An answer that is present but empty means the engine gave no reply to a bad frame.
        const std::optional<std::string> answer = testenv::SendRawBytes(ENGINE, bytes, 6000);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "") << "a bad frame gets no answer";
        // Well under the 6000 ms limit, so the exchange ended without the read running out its
        // time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // Messages that are not the engine's, among them the menu's exit command: dropped.
    for (const uint32_t message : {uint32_t{0}, uint32_t{9999}, MSG_REC_STATE, MSG_CLOSE, uint32_t{273}}) {
        const auto started = std::chrono::steady_clock::now();
        // No answer at all for a message the engine does not handle, and the wait ends well before
        // the limit.
        EXPECT_FALSE(SendFrame(ENGINE, message, 6000, 1).has_value()) << message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // The silent connection is still open, and the engine answers others meanwhile.
    const auto started = std::chrono::steady_clock::now();
    // A quick answer while the silent connection is still open shows that one idle client does not
    // hold up the others.
    EXPECT_EQ(State(), STATE_IDLE);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ::close(silent);

    EXPECT_TRUE(engine.Running());
    EXPECT_TRUE(Recordings().empty());
    for (const auto& frame : panel.Received())
        EXPECT_EQ(frame.wParam, STATE_IDLE) << "only the queries were reported";
}

TEST_F(TamblinProcess, StaleSocketOfACrashedEngineDoesNotStopANewOne)
{
    const fs::path socketPath = testenv::WindowSocketPath(ENGINE);
    fs::create_directories(socketPath.parent_path());
    // The folder must be private to its owner, or the engine refuses it, as the next test shows.
    fs::permissions(socketPath.parent_path(), fs::perms::owner_all);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // bind creates the socket file, and closing without removing it leaves the file behind as a
    // crashed engine would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socketPath));

    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    EXPECT_EQ(State(), STATE_IDLE);
}

TEST_F(TamblinProcess, RuntimeFolderOpenToOthersIsRefused)
{
    const fs::path folder = fs::path(testenv::WindowSocketPath(ENGINE)).parent_path();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    int code = -1;
    const std::string output = testenv::RunCommand(
        {"sh", "-c", "\"$0\" /hide 2>&1", testenv::BuiltProgram("Tamblin")}, &code, 20000);
    EXPECT_NE(code, 0);
    EXPECT_NE(output.find(folder.string()), std::string::npos) << output;
    // No socket may be created in the refused folder.
    EXPECT_FALSE(fs::exists(folder / ENGINE));
}

TEST_F(TamblinProcess, LumoraCommandsDriveTheEngine)
{
    const std::string lumora = testenv::BuiltProgram("lumora");
    int code = -1;
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}, &code), "no engine\n");
    // Exit code 3 means no engine was reached, both for a query and for a command.
    EXPECT_EQ(code, 3);
    testenv::RunCommand({lumora, "start"}, &code);
    EXPECT_EQ(code, 3);

    StoreSettings();
    testenv::CChildProcess engine = StartEngine();
    ASSERT_TRUE(WaitForEngine());
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}, &code), "idle\n");
    EXPECT_EQ(code, 0);
    testenv::RunCommand({lumora, "start"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}), "recording\n");
    CListeningWindow panel(PANEL);
    ASSERT_TRUE(WaitUntilEncoding(panel));
    testenv::RunCommand({lumora, "pause"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}), "paused\n");
    testenv::RunCommand({lumora, "pause"});
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}), "recording\n");
    testenv::RunCommand({lumora, "stop"}, &code);
    EXPECT_EQ(code, 0);
    const std::string afterStop = testenv::RunCommand({lumora, "state"});
    // Either answer is accepted, since the file may already be finished by the time of the query.
    EXPECT_TRUE(afterStop == "stopping\n" || afterStop == "idle\n") << afterStop;
    ASSERT_TRUE(WaitForState(STATE_IDLE));
    EXPECT_EQ(testenv::RunCommand({lumora, "state"}), "idle\n");
}

}  // namespace
