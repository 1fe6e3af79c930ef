/*
 * Maps the start, stop, pause and state subcommands to protocol messages sent to the engine's IPC
 * window. Each command refuses any argument with EXIT_USAGE. SendToEngine then looks for the
 * window, printing "no engine" to stdout with EXIT_NO_ENGINE when it is absent, and sends the
 * message with two zero parameters. Only state reads the engine's answer and turns it into a word;
 * the other commands succeed whenever any answer arrives.
 */
#include "EngineCommand.h"

#include "common/Protocol.h"
#include "platform/ipc.h"

#include <cstdio>
#include <optional>

namespace {

// Sends to the engine; prints what went wrong and returns the exit code when it failed.
std::optional<int64_t> SendToEngine(uint32_t message, int& exitCode)
{
    if (!platform::FindIpcWindow(ENGINE_WINDOW_TITLE)) {
        std::puts("no engine");
        exitCode = EXIT_NO_ENGINE;
        return std::nullopt;
    }
    const std::optional<int64_t> answer = platform::SendIpcMessage(ENGINE_WINDOW_TITLE, {message, 0, 0});
    if (!answer) {
        std::fputs("lumora: the engine did not answer\n", stderr);
        exitCode = EXIT_FAILED;
    }
    return answer;
}

int RunSimpleCommand(const CommandArgs& args, const char* name, uint32_t message)
{
    if (!args.empty()) {
        std::fprintf(stderr, "usage: lumora %s\n", name);
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    SendToEngine(message, exitCode);
    return exitCode;
}

}  // namespace

int RunStartCommand(const CommandArgs& args) { return RunSimpleCommand(args, "start", WM_REC_START); }

int RunStopCommand(const CommandArgs& args) { return RunSimpleCommand(args, "stop", WM_REC_STOP); }

int RunPauseCommand(const CommandArgs& args) { return RunSimpleCommand(args, "pause", WM_REC_TOGGLE_PAUSE); }

int RunStateCommand(const CommandArgs& args)
{
    if (!args.empty()) {
        std::fputs("usage: lumora state\n", stderr);
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    const std::optional<int64_t> state = SendToEngine(WM_REC_QUERY_STATE, exitCode);
    if (!state)
        return exitCode;
    // REC_STATE_STOPPED prints as "stopping". Any value not listed goes to stderr and gives
    // EXIT_FAILED.
    switch (*state) {
    case REC_STATE_IDLE:
        std::puts("idle");
        return EXIT_OK;
    case REC_STATE_RECORDING:
        std::puts("recording");
        return EXIT_OK;
    case REC_STATE_PAUSED:
        std::puts("paused");
        return EXIT_OK;
    case REC_STATE_STOPPED:
        std::puts("stopping");
        return EXIT_OK;
    default:
        std::fprintf(stderr, "lumora: the engine answered an unknown state %lld\n", static_cast<long long>(*state));
        return EXIT_FAILED;
    }
}
