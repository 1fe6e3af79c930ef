// The protocol's windows, locks and program starts between real processes.

#include "common/CIpcWindow.h"
#include "common/Protocol.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/single_instance.h"

#include "TestEnvironment.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes. A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks every 10 ms. Returns false only once the deadline has passed with the condition still
// false.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A raw client of the wire format, as an outside tool would be.
class CRawClient {
public:
    explicit CRawClient(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zero-filled address keeps a NUL after the path, which is cut one byte short of the
        // field.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // Stays false when nothing listens at the path, as with a stale socket file.
        m_connected = ::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool Connected() const { return m_connected; }
    void Close() { m_fd.Reset(); }
    // MSG_NOSIGNAL turns a send to a closed connection into an error instead of SIGPIPE. True only
    // when every byte went out in one send.
    bool Write(const std::string& bytes) { return ::send(m_fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

    // What the peer sent until it closed ("" = closed unanswered), or "<open>" when it
    // kept the connection open past timeoutMs.
    std::string ReadToEnd(int timeoutMs)
    {
        std::string data;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{m_fd.Get(), POLLIN, 0};
            // A timeout, even after some bytes came, gives "<open>" and drops what was read.
            if (leftMs <= 0 || ::poll(&entry, 1, static_cast<int>(leftMs)) <= 0)
                return "<open>";
            char buffer[64];
            const ssize_t n = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
            // recv gives 0 once the peer has closed, and the bytes read so far are the result.
            if (n <= 0)
                return data;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    platform::CFileDescriptor m_fd;
    bool m_connected = false;
};

std::string Frame(uint32_t message, int64_t wParam, int64_t lParam)
{
    std::string frame(24, '\0');
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>(message >> (8 * i));
    for (int i = 0; i < 8; ++i) {
        // Cast to unsigned before shifting, so a negative value gives its two's-complement bytes:
        // -1 gives eight 0xFF bytes.
        frame[static_cast<std::size_t>(8 + i)] = static_cast<char>(static_cast<uint64_t>(wParam) >> (8 * i));
        frame[static_cast<std::size_t>(16 + i)] = static_cast<char>(static_cast<uint64_t>(lParam) >> (8 * i));
    }
    return frame;
}

// The first eight bytes read as a little-endian int64. Fewer bytes give a partial value, and none
// gives 0.
int64_t Answer(const std::string& bytes)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<int64_t>(value);
}

// A socket file bound and left behind, as by a process that crashed.
void LeaveStaleSocket(const std::string& path)
{
    // Bound but never listened on, then closed without unlink. The file stays, and every connect
    // to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class IpcTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_home.RuntimeDir() + "/lumora"; }
    std::string SocketOf(const std::string& title) const { return Folder() + "/" + title; }
    // Only the owner may enter; a folder others can enter is refused, as
    // ARuntimeFolderOthersCanEnterIsRefused shows.
    void MakeFolder() const { ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0); }

    static testenv::CChildProcess StartPeer(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {testenv::BuiltProgram("lumora_ipc_peer")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testenv::CChildProcess(argv);
    }

    static testenv::CChildProcess StartWindow(const std::string& title)
    {
        testenv::CChildProcess peer = StartPeer({"window", title});
        // Waits until the peer's window can be found, so the test's first send does not race the
        // peer's start.
        EXPECT_TRUE(WaitFor([&] { return platform::FindIpcWindow(title); })) << title;
        return peer;
    }

    // How many messages the peer program has handled so far.
    static int64_t HandledBy(const std::string& title)
    {
        // The peer answers this message with its count of handled messages. The result is -1 when
        // no answer comes.
        return platform::SendIpcMessage(title, {WM_REC_SETTINGS_CHANGED, 0, 0}).value_or(-1);
    }

    testenv::CIsolatedHome m_home;
};

TEST_F(IpcTest, AMessageAndItsAnswerMakeTheRoundTrip)
{
    // Before any peer runs, the title is unknown and a send gets no answer.
    EXPECT_FALSE(platform::FindIpcWindow(ENGINE_WINDOW_TITLE));
    EXPECT_FALSE(SendToWindow(ENGINE_WINDOW_TITLE, WM_REC_START).has_value());

    testenv::CChildProcess peer = StartWindow(ENGINE_WINDOW_TITLE);
    const struct {
        uint32_t message;
        int64_t wParam;
        int64_t lParam;
    } cases[] = {
        {WM_REC_START, 0, 0},
        {WM_REC_STOP, int64_t{1} << 40, -5},
        {WM_REC_TOGGLE_PAUSE, INT64_MIN, -1},
        {WM_REC_STATE, REC_STATE_PAUSED, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The peer answers message + wParam + lParam. The sum is taken in uint64 so the extreme
        // cases wrap instead of overflowing: INT64_MIN plus -1 wraps round to INT64_MAX.
        const int64_t expected =
            static_cast<int64_t>(c.message + static_cast<uint64_t>(c.wParam) + static_cast<uint64_t>(c.lParam));
        EXPECT_EQ(platform::SendIpcMessage(ENGINE_WINDOW_TITLE, {c.message, c.wParam, c.lParam}), expected);
    }
    // The bytes on the wire, as an outside tool writes and reads them.
    CRawClient raw(SocketOf(ENGINE_WINDOW_TITLE));
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.Write(std::string("\xc8\x04\0\0\0\0\0\0\x10\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 24)));
    EXPECT_EQ(raw.ReadToEnd(5000), std::string("\xd9\x04\0\0\0\0\0\0", 8));  // 1224 + 16 + 1

    // WM_CLOSE is answered with 0 and ends the peer, which takes its window and socket file away
    // with it.
    EXPECT_EQ(SendToWindow(ENGINE_WINDOW_TITLE, WM_CLOSE), 0);
    EXPECT_EQ(peer.Wait(10000), 0);
    EXPECT_FALSE(platform::FindIpcWindow(ENGINE_WINDOW_TITLE));
    EXPECT_FALSE(fs::exists(SocketOf(ENGINE_WINDOW_TITLE)));
}

TEST_F(IpcTest, TheReportToTheSendersWindowArrivesBeforeTheSendReturns)
{
    testenv::CChildProcess engine = StartWindow(ENGINE_WINDOW_TITLE);
    int64_t reportedState = -1;
    int reports = 0;
    platform::CIpcEndpoint panel;
    // The panel endpoint handles only WM_REC_STATE, counting reports and keeping their wParam.
    ASSERT_TRUE(panel.Listen(PANEL_WINDOW_TITLE, {WM_REC_STATE}, [&](const platform::IpcMessage& message) {
        reportedState = message.wParam;
        ++reports;
        return int64_t{0};
    }));
    // The engine reports to the panel while answering. reports is already 1 when the send returns,
    // so a sender serves its own window while it waits.
    EXPECT_EQ(SendToWindow(ENGINE_WINDOW_TITLE, WM_REC_QUERY_STATE), 42);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reportedState, REC_STATE_RECORDING);
}

// One case only: it takes the full five seconds.
TEST_F(IpcTest, ASendToAPeerThatNeverAnswersGivesUpAfterFiveSecondsAndServesOwnWindowsMeanwhile)
{
    // Listens, but nobody ever accepts: connecting and writing succeed, no answer comes.
    MakeFolder();
    // A listening socket queues connections without accept, so the sender's connect and write
    // succeed but no answer ever comes.
    const platform::CFileDescriptor hung(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    SocketOf(ENGINE_WINDOW_TITLE).copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(hung.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hung.Get(), 4), 0);

    int64_t reported = -1;
    platform::CIpcEndpoint panel;
    ASSERT_TRUE(panel.Listen(PANEL_WINDOW_TITLE, {WM_REC_STATE}, [&](const platform::IpcMessage& message) {
        reported = message.wParam;
        return int64_t{77};
    }));
    // This peer sends WM_REC_STATE with wParam 3 to the panel while the test's own send is stuck.
    testenv::CChildProcess other = StartPeer({"send", PANEL_WINDOW_TITLE, std::to_string(WM_REC_STATE), "3"});

    const auto start = Clock::now();
    EXPECT_FALSE(SendToWindow(ENGINE_WINDOW_TITLE, WM_REC_STOP).has_value());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The send gives up after about five seconds. The upper bound leaves room for a slow machine.
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 7.0);
    // The other peer's message was handled during the wait, and that peer got its answer and
    // exited 0.
    EXPECT_EQ(reported, REC_STATE_STOPPED);
    EXPECT_EQ(other.Wait(5000), 0);
}

TEST_F(IpcTest, GarbageOnTheSocketChangesNothingAndBlocksNothing)
{
    testenv::CChildProcess peer = StartWindow(ENGINE_WINDOW_TITLE);
    const std::string path = SocketOf(ENGINE_WINDOW_TITLE);
    std::vector<std::unique_ptr<CRawClient>> silent;
    for (int i = 0; i < 40; ++i)  // more than the receiver keeps waiting
        silent.push_back(std::make_unique<CRawClient>(path));
    CRawClient shortOpen(path);
    // Ten bytes of a frame on a connection left open.
    ASSERT_TRUE(shortOpen.Write(Frame(WM_REC_START, 0, 0).substr(0, 10)));
    CRawClient shortClosed(path);
    // 23 bytes, one short of a frame; this connection is closed below.
    ASSERT_TRUE(shortClosed.Write(Frame(WM_REC_START, 0, 0).substr(0, 23)));
    CRawClient tooLong(path);
    // A whole frame followed by extra bytes.
    ASSERT_TRUE(tooLong.Write(Frame(WM_REC_START, 0, 0) + "extra"));
    CRawClient unknown(path);
    // A message number the receiver does not know.
    ASSERT_TRUE(unknown.Write(Frame(4242, 0, 0)));
    CRawClient binary(path);
    ASSERT_TRUE(binary.Write(std::string(24, '\xff')));
    // A whole frame that arrives in two parts is no garbage.
    CRawClient split(path);
    ASSERT_TRUE(split.Write(Frame(WM_REC_START, 1, 0).substr(0, 7)));

    // The too-long, unknown and all-0xFF frames are each closed with no answer.
    EXPECT_EQ(tooLong.ReadToEnd(5000), "");
    EXPECT_EQ(unknown.ReadToEnd(5000), "");
    EXPECT_EQ(binary.ReadToEnd(5000), "");
    // The receiver is given 50 ms to see the short frame's close before the split frame is
    // finished.
    shortClosed.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(split.Write(Frame(WM_REC_START, 1, 0).substr(7)));
    // The two parts join into one frame, answered WM_REC_START + wParam 1.
    EXPECT_EQ(Answer(split.ReadToEnd(5000)), WM_REC_START + 1);

    // Answered at once while the silent connections are still open.
    const auto start = Clock::now();
    EXPECT_EQ(HandledBy(ENGINE_WINDOW_TITLE), 1);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    // A connection that never completes its frame is dropped in the end.
    EXPECT_EQ(shortOpen.ReadToEnd(8000), "");
    EXPECT_EQ(silent.back()->ReadToEnd(8000), "");
    // The count now includes the earlier query and nothing from the dropped connections.
    EXPECT_EQ(HandledBy(ENGINE_WINDOW_TITLE), 2);
    EXPECT_TRUE(peer.Running());
}

TEST_F(IpcTest, AStaleSocketIsReplacedButALiveOwnersNeverIs)
{
    MakeFolder();
    LeaveStaleSocket(SocketOf(ENGINE_WINDOW_TITLE));
    // A stale socket file is no window: nothing is found and no send is answered.
    EXPECT_FALSE(platform::FindIpcWindow(ENGINE_WINDOW_TITLE));
    EXPECT_FALSE(SendToWindow(ENGINE_WINDOW_TITLE, WM_REC_START).has_value());

    // The peer starts even though the stale file holds its path.
    testenv::CChildProcess peer = StartWindow(ENGINE_WINDOW_TITLE);
    platform::CIpcEndpoint second;
    // A second listener for a title with a live owner is refused.
    EXPECT_FALSE(second.Listen(ENGINE_WINDOW_TITLE, {WM_REC_START}, [](const platform::IpcMessage&) { return int64_t{-1}; }));
    // The live owner still answers: WM_REC_START plus two zero parameters.
    EXPECT_EQ(platform::SendIpcMessage(ENGINE_WINDOW_TITLE, {WM_REC_START, 0, 0}), WM_REC_START);

    // The owner dies without cleaning up: the next owner takes the title over.
    peer.Signal(SIGKILL);
    peer.Wait(5000);
    // SIGKILL leaves the socket file behind, yet the title is no longer found.
    EXPECT_TRUE(fs::exists(SocketOf(ENGINE_WINDOW_TITLE)));
    EXPECT_FALSE(platform::FindIpcWindow(ENGINE_WINDOW_TITLE));
    // The file left by a dead owner is taken over.
    ASSERT_TRUE(second.Listen(ENGINE_WINDOW_TITLE, {WM_REC_START}, [](const platform::IpcMessage&) { return int64_t{-1}; }));

    // A listener outside our programs holds no owner lock; it is not stolen either.
    const platform::CFileDescriptor outside(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    SocketOf("Outside").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(outside.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(outside.Get(), 4), 0);
    platform::CIpcEndpoint thief;
    EXPECT_FALSE(thief.Listen("Outside", {WM_REC_START}, [](const platform::IpcMessage&) { return int64_t{0}; }));
    // The outside socket still accepts connections, so the refused Listen did not remove it.
    EXPECT_TRUE(CRawClient(SocketOf("Outside")).Connected());
}

TEST_F(IpcTest, ARuntimeFolderOthersCanEnterIsRefused)
{
    MakeFolder();
    ::chmod(Folder().c_str(), 0755);
    int exitCode = -1;
    const std::string errors = testenv::RunCommand(
        {"sh", "-c", "\"$0\" window LumoraBackground 2>&1", testenv::BuiltProgram("lumora_ipc_peer")}, &exitCode);
    EXPECT_EQ(exitCode, 3);
    // The message names the folder and its mode.
    EXPECT_NE(errors.find("refusing the runtime folder " + Folder()), std::string::npos) << errors;
    EXPECT_NE(errors.find("0755"), std::string::npos) << errors;
    platform::CSingleInstanceLock lock;
    // The single-instance lock is refused too while the folder is refused.
    EXPECT_FALSE(lock.Claim(ENGINE_MUTEX_NAME));

    // Only root can hand the folder to another user. The mode goes back to 0700, so ownership is
    // the one thing left wrong.
    if (::geteuid() == 0) {
        ::chmod(Folder().c_str(), 0700);
        ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
        const std::string owned = testenv::RunCommand(
            {"sh", "-c", "\"$0\" window LumoraBackground 2>&1", testenv::BuiltProgram("lumora_ipc_peer")}, &exitCode);
        EXPECT_EQ(exitCode, 3);
        EXPECT_NE(owned.find("owned by user 65534"), std::string::npos) << owned;
    }
}

TEST_F(IpcTest, AnotherUsersConnectionIsClosedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    testenv::CChildProcess peer = StartWindow(ENGINE_WINDOW_TITLE);
    // Let the other user reach the socket, as a careless setup would.
    for (const std::string& folder : {m_home.Root(), m_home.RuntimeDir(), Folder()})
        ::chmod(folder.c_str(), 0711);
    ::chmod(SocketOf(ENGINE_WINDOW_TITLE).c_str(), 0777);
    // The child drops to group and user 65534. setgid comes first because after setuid the process
    // may no longer change its group.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit 10 means the drop failed, 11 that connect failed, 12 that an answer came. Exit 0
        // means the connection was closed with nothing sent back.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        CRawClient client(SocketOf(ENGINE_WINDOW_TITLE));
        if (!client.Connected())
            ::_exit(11);
        client.Write(Frame(WM_REC_START, 0, 0));  // may fail: the receiver can close first
        ::_exit(client.ReadToEnd(5000).empty() ? 0 : 12);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Modes go back to 0700 once the child is done.
    for (const std::string& folder : {m_home.Root(), m_home.RuntimeDir(), Folder()})
        ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The peer handled nothing, so the other user's frame was never taken as a message.
    EXPECT_EQ(HandledBy(ENGINE_WINDOW_TITLE), 0);
}

TEST_F(IpcTest, ASecondInstanceIsRefusedAndTheLockDiesWithItsHolder)
{
    const std::string ready = m_home.Root() + "/ready";
    const std::string started = m_home.Root() + "/started";
    // A program the holder starts must not inherit the lock.
    const std::string child = m_home.Root() + "/child";
    // The script writes its pid to a temporary file and renames it, so the test never reads a
    // half-written pid. exec keeps that pid for the sleep.
    std::ofstream(child) << "#!/bin/sh\necho $$ > '" << started << ".tmp' && mv '" << started << ".tmp' '" << started
                         << "'\nexec sleep 30\n";
    fs::permissions(child, fs::perms::owner_all);

    // The peer is given the lock name, a ready file and the program to start. The test waits for
    // both files.
    testenv::CChildProcess holder = StartPeer({"lock", ENGINE_MUTEX_NAME, ready, child});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ready) && fs::exists(started); }));
    platform::CSingleInstanceLock lock;
    EXPECT_FALSE(lock.Claim(ENGINE_MUTEX_NAME));
    EXPECT_TRUE(lock.Claim(PANEL_MUTEX_NAME));  // every program has a lock of its own
    int exitCode = -1;
    // A second process claiming the same lock exits 3.
    testenv::RunCommand({testenv::BuiltProgram("lumora_ipc_peer"), "lock", ENGINE_MUTEX_NAME, ready + "2"}, &exitCode);
    EXPECT_EQ(exitCode, 3);

    holder.Signal(SIGKILL);
    holder.Wait(5000);
    // Once the holder is killed the lock is free, even though the program it started still runs.
    EXPECT_TRUE(lock.Claim(ENGINE_MUTEX_NAME));
    const pid_t sleeper = std::stoi(ReadFile(started));
    EXPECT_EQ(::kill(sleeper, 0), 0);  // still running: it was the holder's death that freed the lock
    ::kill(sleeper, SIGKILL);
}

TEST_F(IpcTest, AProgramStartsFromAFolderWithBlanksAndQuotesInItsName)
{
    const std::string folder = m_home.Root() + "/Program Files/a \"quoted\" 'name' $HOME;*";
    const std::string output = m_home.Root() + "/arguments";
    ASSERT_TRUE(fs::create_directories(folder));
    const std::string program = folder + "/CORVANE";
    std::ofstream(program) << "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\" > '" << output << ".tmp' && mv '" << output
                           << ".tmp' '" << output << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    // Each argument, the empty one included, must arrive as given, with no shell expanding the
    // path's $HOME, ; or *, or the * argument.
    ASSERT_TRUE(platform::StartProgram(program, {"/hide", "two words", "*", ""}));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(output); }));
    // The script prints $0 and each argument in brackets, so the file shows the path and all four
    // arguments, [] being the empty one.
    EXPECT_EQ(ReadFile(output), "[" + program + "]\n[/hide]\n[two words]\n[*]\n[]\n");

    // A missing file and a bare name with no folder both fail to start.
    EXPECT_FALSE(platform::StartProgram(folder + "/option", {}));
    EXPECT_FALSE(platform::StartProgram("CORVANE", {}));
}

}  // namespace
