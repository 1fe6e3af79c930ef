#pragma once
// Real services for tests, each private to the test process: a temporary folder tree,
// isolated XDG folders, an Xvfb display and a PulseAudio daemon. Each owner stops what it
// started when destroyed. Environment variables are process-wide, so one of each per
// process at a time.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

// A fresh folder under $TMPDIR, removed with everything in it at destruction.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (mode 0700) at folders
// of its own; restores the old values at destruction.
class CIsolatedHome {
public:
    CIsolatedHome();
    ~CIsolatedHome();
    CIsolatedHome(const CIsolatedHome&) = delete;
    CIsolatedHome& operator=(const CIsolatedHome&) = delete;

    const std::string& Root() const { return m_dir.Path(); }
    std::string ConfigHome() const { return m_dir / "config"; }
    std::string DataHome() const { return m_dir / "data"; }
    std::string RuntimeDir() const { return m_dir / "runtime"; }

private:
    CTempDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;  // name, old value ("\1" = unset)
};

// A child process, killed (SIGTERM, then SIGKILL) and reaped at destruction.
class CChildProcess {
public:
    CChildProcess() = default;
    explicit CChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~CChildProcess();
    CChildProcess(CChildProcess&& other) noexcept;
    CChildProcess& operator=(CChildProcess&& other) noexcept;

    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits up to timeoutMs for the exit; returns the exit status, or -1 on timeout.
    int Wait(int timeoutMs);
    void Signal(int signalNumber);

private:
    void Stop();
    pid_t m_pid = -1;
    int m_status = -1;
};

// Runs a command to its end and returns its standard output; exitCode gets the status.
std::string RunCommand(const std::vector<std::string>& argv, int* exitCode = nullptr, int timeoutMs = 60000);

// An Xvfb server on a free display; sets DISPLAY while alive.
class CPrivateXServer {
public:
    explicit CPrivateXServer(int width = 1280, int height = 720);
    ~CPrivateXServer();
    CPrivateXServer(const CPrivateXServer&) = delete;
    CPrivateXServer& operator=(const CPrivateXServer&) = delete;

    bool Ready() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; }

private:
    CChildProcess m_process;
    std::string m_display;
    std::string m_savedDisplay;
};

// A PulseAudio daemon with a null sink playing a sine tone, whose monitor is the default
// source. Needs CIsolatedHome alive (it lives in that XDG_RUNTIME_DIR); sets PULSE_SERVER.
class CPrivateSoundServer {
public:
    explicit CPrivateSoundServer(int frequencyHz = 440);
    ~CPrivateSoundServer();
    CPrivateSoundServer(const CPrivateSoundServer&) = delete;
    CPrivateSoundServer& operator=(const CPrivateSoundServer&) = delete;

    bool Ready() const { return m_ready; }
    // Stops the daemon while a client may still use it (a device lost mid-recording).
    void Kill();
    // Halts (SIGSTOP) or continues the daemon: a server that hangs without closing anything.
    void Freeze(bool frozen);

private:
    CTempDir m_dir;
    CChildProcess m_process;
    // A low-latency listener on the monitor: without one the null sink renders in blocks of
    // about two seconds, and a new stream's first sound comes that late.
    CChildProcess m_listener;
    bool m_ready = false;
};

// Path of a program built beside the tests (the build's bin folder).
std::string BuiltProgram(const std::string& name);

// Runs body in a forked child bound by file permissions even when the tests run as root
// (the capabilities that bypass them are dropped, also for programs it starts). Returns
// what body returned, or a note that the child died.
std::string RunWithFilePermissions(const std::function<std::string()>& body);

}  // namespace testenv
