// A whole recording against the ffmpeg tool: an animated 1920x1080 Xvfb screen with the sine
// tone of a private PulseAudio, 20 s at 5 fps (automatic) and at 30 fps (manual, 800 kbit/s),
// MPEG-4 Part 2 and MP3 in AVI for both. Reports CPU seconds, peak memory, frames in the file,
// distinct frames and the difference of the video and sound durations; then the time of one
// full-screen grab with all overlays.
//
// Usage: recording_bench [--seconds S]
// (internal: recording_bench --animate S | --record S FPS FOLDER)

#include "CFrameGrabber.h"
#include "CTrayIcon.h"
#include "RecordingThreadProc.h"
#include "TestEnvironment.h"
#include "XDrawing.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Handed to posix_spawnp, so every measured child inherits this process's environment, including
// the QT_QPA_PLATFORM set in main.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

// status stays -1 when the spawn or the wait fails. Otherwise it holds the exit code, or 128 plus
// the signal number for a killed child.
struct ChildCost {
    double cpuSeconds = 0;
    double peakMiB = 0;
    int status = -1;
};

// Runs a program to its end; its CPU time and peak memory from wait4.
ChildCost RunMeasured(const std::vector<std::string>& argv)
{
    // posix_spawnp needs a null-terminated char* array. The pointers point into argv's strings,
    // which outlive the call.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    ChildCost cost;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return cost;
    int status = 0;
    rusage usage{};
    // wait4 reaps exactly this child and returns its own rusage, so each run's CPU and peak memory
    // are kept apart from every other child.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // On Linux, ru_maxrss is in kilobytes.
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

struct FileFacts {
    int frames = 0;
    int distinctFrames = 0;
    double videoSeconds = 0;
    double soundSeconds = 0;
};

// framemd5 prints one line per decoded video frame, with the hash after the last comma; lines
// starting with '#' are header. A still screen of 100 frames, for example, gives frames 100 and
// distinctFrames 1. The video length is frames / fps, not the file's stated duration.
FileFacts Inspect(const std::string& path, int framesPerSecond)
{
    FileFacts facts;
    const std::string md5 = testenv::RunCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"}, nullptr, 300000);
    std::istringstream lines(md5);
    std::set<std::string> hashes;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        ++facts.frames;
        hashes.insert(line.substr(line.rfind(',') + 1));
    }
    facts.distinctFrames = static_cast<int>(hashes.size());
    facts.videoSeconds = static_cast<double>(facts.frames) / framesPerSecond;
    const std::string sound = testenv::RunCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"}, nullptr,
        300000);
    // Decoded to mono 16-bit samples at 44.1 kHz, 2 bytes each, so 1,764,000 bytes make 20 s.
    facts.soundSeconds = static_cast<double>(sound.size()) / 2.0 / 44100.0;
    return facts;
}

// Child: moving bars and a counter-like block, redrawn 30 times a second.
int Animate(int seconds)
{
    // Returns 1 when drawing is not ready. Each step redraws the whole screen, then sleeps 33 ms,
    // so the screen changes at most about 30 times a second.
    testenv::CXDrawing drawing;
    if (!drawing.Ready())
        return 1;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int step = 0; Clock::now() < end; ++step) {
        drawing.FillRect(0, 0, WIDTH, HEIGHT, 0x203040);
        for (int bar = 0; bar < 6; ++bar)
            drawing.FillRect((step * 8 + bar * 320) % WIDTH, 100 + bar * 150, 240, 90,
                             static_cast<uint32_t>(0x40 + bar * 30) << 16 | static_cast<uint32_t>(step * 5 & 0xFF) << 8 | 0x80);
        drawing.FillRect(50 + (step % 100) * 4, 950, 120, 80, 0xFFFFFF);
        drawing.Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return 0;
}

// Child: one recording of the engine with the settings of automatic or manual 30 fps video.
int RecordOurs(int argc, char** argv, int seconds, int framesPerSecond, const std::string& folder)
{
    // Runs as its own child, so wait4 reports the engine's CPU and peak memory alone. A rate of 5
    // selects automatic video; any other rate is manual, at that frame rate and 800 kbit/s.
    QApplication app(argc, argv);
    CTrayIcon tray;
    SettingRecord& s = tray.m_settings;
    s.recordVideo = 1;
    s.recordAudio = 1;
    s.fileFormat = 1;
    std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", folder.c_str());
    s.screenArea = 1;
    s.videoAuto = framesPerSecond == 5 ? 1 : 0;
    s.frameRate = framesPerSecond;
    s.bitRate = 800;
    s.videoSizeCurrent = 1;
    s.scaleTenths = 10;
    s.cursorMode = 1;
    // The recording thread runs until m_stopRequested is set after the given seconds, and join
    // waits until it has returned.
    std::thread recorder(RecordingThreadProc, &tray);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    tray.m_stopRequested.Set();
    recorder.join();
    return 0;
}

// Drops every frame and returns 0, so TimeGrabs times the grab and the overlays without any
// encoding.
class CNullSink : public CVideoSink {
public:
    int WriteVideoFrame(int, int, const uint8_t*) override { return 0; }
};

// Median and 90th percentile of full-screen grabs with the cursor and all three overlays.
void TimeGrabs(const std::string& folder)
{
    // A 200x100 opaque red PNG in the temporary folder, used as the watermark image.
    QImage mark(200, 100, QImage::Format_ARGB32);
    mark.fill(qRgba(200, 40, 40, 255));
    const std::string markPath = folder + "/mark.png";
    mark.save(QString::fromStdString(markPath), "PNG");
    SettingRecord s{};
    s.screenArea = 1;
    s.cursorMode = 1;
    s.timeStampOn = 1;
    s.timeStampFormat = 2;
    s.timeStampPosition = 1038;
    s.timeStampColor = 0xFFFFFF;
    s.captionOn = 1;
    std::snprintf(s.captionText, sizeof s.captionText, "Lumora benchmark caption");
    s.captionPosition = 1030;
    s.watermarkOn = 1;
    std::snprintf(s.watermarkImage, sizeof s.watermarkImage, "%s", markPath.c_str());
    s.watermarkPosition = 1034;
    s.watermarkTransparency = 0.5f;
    CFrameGrabber grabber;
    CNullSink sink;
    std::vector<double> ms;
    // Of the 110 grabs, the 100 kept are sorted, so index 50 is the median and index 90 the 90th
    // percentile.
    for (int i = 0; i < 110; ++i) {
        const auto start = Clock::now();
        grabber.GrabFrame(s, sink);
        if (i >= 10)  // the first frames load fonts and the watermark
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("\nfull-screen SHM grab + cursor + time stamp + caption + watermark (1920x1080, %zu frames): "
                "median %.2f ms, p90 %.2f ms (goal < 10 ms)\n",
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    // The program is also its own child: --animate and --record run the child parts and return
    // before any server is created.
    if (argc >= 3 && std::strcmp(argv[1], "--animate") == 0)
        return Animate(std::atoi(argv[2]));
    if (argc >= 5 && std::strcmp(argv[1], "--record") == 0)
        return RecordOurs(argc, argv, std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "--seconds") == 0)
        seconds = std::max(1, std::atoi(argv[2]));

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testenv::CIsolatedHome home;
    testenv::CPrivateXServer server(WIDTH, HEIGHT);
    testenv::CPrivateSoundServer sound;
    if (!server.Ready() || !sound.Ready()) {
        std::fprintf(stderr, "no Xvfb or PulseAudio\n");
        return 1;
    }
    testenv::CTempDir dir;
    const std::string self = testenv::BuiltProgram("recording_bench");
    // Animation for every run, plus slack for start-up and stopping.
    testenv::CChildProcess animator({self, "--animate", std::to_string(4 * seconds + 30)});
    // Gives the animator half a second to start drawing before the first recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("%d s of an animated %dx%d screen with a 440 Hz tone; MPEG-4 Part 2 (libxvid) 800 kbit/s + MP3 64 kbit/s in AVI\n\n",
                seconds, WIDTH, HEIGHT);
    std::printf("%-26s %8s %9s %7s %9s %13s\n", "run", "CPU s", "peak MiB", "frames", "distinct", "|V-A| s");
    for (int fps : {5, 30}) {
        const std::string ours = dir / ("ours" + std::to_string(fps));
        const ChildCost ourCost = RunMeasured({self, "--record", std::to_string(seconds), std::to_string(fps), ours});
        std::string ourFile;
        // The engine chooses the file name in its folder; the loop keeps the last entry it finds,
        // which is that file when the folder holds one.
        for (const auto& entry : std::filesystem::directory_iterator(ours))
            ourFile = entry.path().string();
        const std::string peerFile = dir / ("ffmpeg" + std::to_string(fps) + ".avi");
        // The same display and the default PulseAudio source, with the same video codec, bit rate
        // and a GOP of 12, plus MP3 at 64 kbit/s, stereo, 44.1 kHz. -t limits the run to the same
        // seconds.
        const ChildCost peerCost = RunMeasured(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size",
             std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-i", server.Display(), "-f", "pulse", "-i", "default",
             "-t", std::to_string(seconds), "-c:v", "libxvid", "-b:v", "800k", "-g", "12", "-c:a", "libmp3lame", "-b:a",
             "64k", "-ar", "44100", "-ac", "2", peerFile});
        // Both files are measured at the nominal rate, so each video length is its frame count
        // divided by fps.
        const FileFacts ourFacts = Inspect(ourFile, fps);
        const FileFacts peerFacts = Inspect(peerFile, fps);
        const auto row = [](const std::string& name, const ChildCost& cost, const FileFacts& facts) {
            std::printf("%-26s %8.2f %9.1f %7d %9d %13.3f\n", name.c_str(), cost.cpuSeconds, cost.peakMiB, facts.frames,
                        facts.distinctFrames, std::abs(facts.videoSeconds - facts.soundSeconds));
        };
        row("lumora " + std::to_string(fps) + " fps", ourCost, ourFacts);
        row("ffmpeg " + std::to_string(fps) + " fps", peerCost, peerFacts);
        // A ratio above 1 means the engine used more CPU. One frame's length gives a scale for the
        // |V-A| column, for example 0.200 s at 5 fps.
        std::printf("%-26s %8.2f  (CPU ratio lumora/ffmpeg; one frame = %.3f s)\n", "", ourCost.cpuSeconds / peerCost.cpuSeconds,
                    1.0 / fps);
        if (ourCost.status != 0 || peerCost.status != 0)
            std::printf("  exit status: lumora %d, ffmpeg %d\n", ourCost.status, peerCost.status);
    }
    {
        // QApplication keeps a reference to its argc, so the count is a variable that lives as
        // long as app; only the program name is passed to Qt.
        int argcApp = 1;
        QApplication app(argcApp, argv);
        TimeGrabs(dir.Path());
    }
    return 0;
}
