/*
 * Starts the private services the tests need and undoes their changes to the process. Folders,
 * environment variables and child processes are each tied to an object's lifetime. Constructors
 * start programs through Spawn, poll for a sign that they are up, and export the variables that
 * clients need. Destructors restore those variables, and CChildProcess members stop and reap the
 * programs. RunCommand and RunWithFilePermissions run short jobs and collect their output through
 * a pipe.
 */
#include "TestEnvironment.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testenv {
namespace {

using Clock = std::chrono::steady_clock;

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::string GetEnv(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as "\1" so it can be told apart from one set to the empty string.
    // RestoreEnv then unsets it again instead of setting it.
    return value ? value : "\1";
}

void RestoreEnv(const std::string& name, const std::string& value)
{
    if (value == "\1")
        ::unsetenv(name.c_str());
    else
        SetEnv(name, value);
}

// Spawns argv with the current environment plus extraEnv; stdout to outFd when >= 0.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd)
{
    // envp points into these strings, and env is not resized after that, so the pointers stay
    // valid through posix_spawnp.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy on descriptor 1 loses close-on-exec, so a pipe made with O_CLOEXEC still
    // reaches the child as its stdout. Without outFd the output goes to /dev/null.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // Any spawn failure gives -1, which CChildProcess treats as having no process.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool WaitForPath(const std::string& path, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Drops the capabilities that let root ignore file modes, here and across exec.
bool DropFileOverrideCapabilities()
{
    const int dropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // Version 3 uses two data words: capabilities 0-31 are in data[0] and 32-63 in data[1]. capget
    // fills both, so writing them back with capset changes only the bits cleared below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : dropped) {
        // The bounding set keeps exec'd programs from getting these capabilities back. EINVAL and
        // EPERM are tolerated, so the process still clears its own sets even when it may not
        // change the bounding set.
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
            return false;
        // For example, CAP_FOWNER (3) maps to data[0] and bit 1u << 3.
        const unsigned bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

CTempDir::CTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700. An empty TMPDIR
    // counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumora-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

CTempDir::~CTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

CIsolatedHome::CIsolatedHome()
{
    // m_dir is built before this body runs, so every path here lies inside it.
    const std::pair<const char*, std::string> folders[] = {
        {"HOME", m_dir / "home"},
        {"XDG_CONFIG_HOME", ConfigHome()},
        {"XDG_DATA_HOME", DataHome()},
        {"XDG_RUNTIME_DIR", RuntimeDir()},
    };
    // Each old value is saved before it is overwritten, so the destructor can put it back. A mkdir
    // failure is ignored.
    for (const auto& [name, path] : folders) {
        ::mkdir(path.c_str(), 0700);
        m_saved.emplace_back(name, GetEnv(name));
        SetEnv(name, path);
    }
}

CIsolatedHome::~CIsolatedHome()
{
    for (const auto& [name, value] : m_saved)
        RestoreEnv(name, value);
}

CChildProcess::CChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
    : m_pid(Spawn(argv, extraEnv, -1))
{
}

CChildProcess::~CChildProcess() { Stop(); }

// The source gives up its pid, so its destructor leaves alone the process now owned here.
CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status)
{
}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept
{
    if (this != &other) {
        // A process already owned here is stopped and reaped before another one is taken over.
        Stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

bool CChildProcess::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG reaps the child only if it has ended. m_pid is then cleared, so the child is never
    // signalled or waited on again. A death by signal gives 128 plus the signal number, for
    // example 137 for SIGKILL.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return false;
    }
    return true;
}

int CChildProcess::Wait(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A handle that never had a process returns at once with m_status still at -1.
    while (Running()) {
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void CChildProcess::Signal(int signalNumber)
{
    if (m_pid > 0)
        ::kill(m_pid, signalNumber);
}

void CChildProcess::Stop()
{
    if (!Running())
        return;
    Signal(SIGTERM);
    // SIGTERM gets 5 seconds to end the process, then SIGKILL gets 5 more.
    if (Wait(5000) < 0) {
        Signal(SIGKILL);
        Wait(5000);
    }
}

std::string RunCommand(const std::vector<std::string>& argv, int* exitCode, int timeoutMs)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    CChildProcess child;
    // The parent's copy of the write end is closed next, so read sees end of file once the child's
    // stdout is closed.
    const pid_t pid = Spawn(argv, {}, fds[1]);
    ::close(fds[1]);
    std::string output;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        pollfd entry{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Each poll waits only for the time left, so output can't stretch the run past timeoutMs.
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = -1;
    if (pid > 0) {
        // A child still running at the deadline is killed so that the blocking waitpid returns.
        // exitCode stays -1 when the spawn or the reap failed.
        if (Clock::now() >= deadline)
            ::kill(pid, SIGKILL);
        int raw = 0;
        if (::waitpid(pid, &raw, 0) == pid)
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (exitCode)
        *exitCode = status;
    return output;
}

CPrivateXServer::CPrivateXServer(int width, int height) : m_savedDisplay(GetEnv("DISPLAY"))
{
    // Xvfb picks a free display itself and writes its number to the pipe once it listens.
    int fds[2];
    // This pipe has no close-on-exec because Xvfb must inherit the write end named in -displayfd.
    if (::pipe(fds) != 0)
        return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    // The pid moves into m_process, so destroying the temporary stops nothing.
    m_process = CChildProcess(argv);
    ::close(fds[1]);
    std::string number;
    pollfd entry{fds[0], POLLIN, 0};
    char c = 0;
    // If Xvfb dies, only it held the write end, so the read ends with no number and Ready stays
    // false.
    while (::poll(&entry, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty()) {
        m_display = ":" + number;
        SetEnv("DISPLAY", m_display);
    }
}

// m_process is destroyed after this body runs, so DISPLAY is restored before Xvfb stops.
CPrivateXServer::~CPrivateXServer() { RestoreEnv("DISPLAY", m_savedDisplay); }

CPrivateSoundServer::CPrivateSoundServer(int frequencyHz)
{
    const std::string socket = m_dir / "native";
    const std::string home = m_dir.Path();
    m_process = CChildProcess(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--disable-shm", "--log-level=error", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
         "module-null-sink sink_name=null", "-L",
         "module-sine sink=null frequency=" + std::to_string(frequencyHz)},
        {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home});
    // If the socket doesn't appear within 10 s, Ready stays false and PULSE_SERVER is left unset.
    if (!WaitForPath(socket, 10000))
        return;
    // This is set before pactl and parec run, because Spawn passes the current environment on to
    // them.
    SetEnv("PULSE_SERVER", "unix:" + socket);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int code = -1;
        // pactl is retried every 50 ms until it exits with 0. One 10 s deadline covers this loop
        // and the listener wait.
        RunCommand({"pactl", "set-default-source", "null.monitor"}, &code, 5000);
        if (code == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ready once the listener's sound flows, i.e. the sink renders in small blocks.
    const std::string heard = m_dir / "listener.wav";
    m_listener = CChildProcess({"parec", "--latency-msec=20", "--file-format=wav", "-d", "null.monitor", heard});
    while (Clock::now() < deadline) {
        struct stat info {};
        // More than 4096 bytes means samples have been written past the WAV header.
        if (::stat(heard.c_str(), &info) == 0 && info.st_size > 4096) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Members are destroyed in reverse order: the listener stops before the daemon, and the folder is
// removed last.
CPrivateSoundServer::~CPrivateSoundServer() { ::unsetenv("PULSE_SERVER"); }

void CPrivateSoundServer::Kill()
{
    m_process.Signal(SIGKILL);
    m_process.Wait(5000);
}

void CPrivateSoundServer::Freeze(bool frozen) { m_process.Signal(frozen ? SIGSTOP : SIGCONT); }

std::string BuiltProgram(const std::string& name)
{
    char buffer[PATH_MAX];
    // readlink doesn't add a terminator, so only length bytes are used. If it fails, rfind gives
    // npos, npos + 1 wraps to 0, and the bare name is returned for a PATH search.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

std::string RunWithFilePermissions(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = DropFileOverrideCapabilities() ? body() : "cannot drop capabilities";
        // _exit skips the atexit handlers and static destructors copied from the parent. A short
        // write exits with 1, so the parent reports the child as dead.
        const ssize_t written = ::write(fds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    // O_CLOEXEC keeps programs started by body from holding the write end, so end of file arrives
    // when the child exits. If fork failed, the read ends at once and the check below reports the
    // child dead.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child died: " + result;
    return result;
}

}  // namespace testenv
