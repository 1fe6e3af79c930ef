// The encoder against the ffmpeg command-line tool on the same 1920x1080 32-bit pictures:
// frames per second and CPU time per frame, MPEG-4 Part 2 (Xvid) at 800 kbit/s. Then the peak
// memory of a real-time recording and the CPU its workers use while paused.
//
// Usage: encoder_bench [--frames N] [--record-seconds S]

#include "CFFmpegEncoder.h"
#include "CodecIds.h"
#include "TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each picture is 1920 × 1080 × 4 = 8,294,400 bytes, so the 30 pictures of the speed runs hold
// about 237 MiB and the 3 pictures of the recording about 24 MiB.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// One frame per 200 ms, the same spacing the recording loop sleeps to; EncodeFfmpeg passes the
// same rate to ffmpeg as the literal -r 5.
constexpr float kFramesPerSecond = 5.0f;
// ffmpeg gets the same rate as the literal 800k.
constexpr float kBitsPerSecond = 800000.0f;
// Frames cycle through this many pictures, so frame 45 of a speed run encodes picture 15.
constexpr int kDistinctPictures = 30;

// Picture `index`: a diagonal gradient and bars that move a little from one picture to the next,
// like a screen with a scrolling window.
std::vector<uint8_t> MakePicture(int index)
{
    // Four bytes per pixel in the order blue, green, red and an unused zero byte, row after row.
    // Each step of index shifts the bar pattern by 12 columns and 6 rows, so neighbouring pictures
    // differ only a little.
    std::vector<uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            const int shifted = x + index * 12;
            // Bars fill one 40-row band in three and one 200-column band in two. In picture 0, for
            // example, x 0..199 and y 0..39 is a bar, drawn as 240 in all three colours.
            const bool bar = ((y + index * 6) / 40) % 3 == 0 && (shifted / 200) % 2 == 0;
            pixel[0] = static_cast<uint8_t>(bar ? 240 : (shifted + y) & 0xff);
            pixel[1] = static_cast<uint8_t>(bar ? 240 : (shifted * 3) & 0xff);
            pixel[2] = static_cast<uint8_t>(bar ? 240 : (y * 2 + index) & 0xff);
            pixel[3] = 0;
        }
    }
    return bgra;
}

// User plus system CPU time, with microseconds folded into seconds. RUSAGE_SELF covers all threads
// of this process; RUSAGE_CHILDREN covers children that have ended and been waited for.
double CpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Peak resident memory of this process so far, in MiB.
double PeakResidentMiB()
{
    // VmHWM is given in kB, and strtod skips the blanks after the 6-character tag. Without the
    // file or the line, the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// All settings go in before OpenOutput. A failed open ends the whole bench with exit code 1.
void OpenEncoder(CFFmpegEncoder& encoder, const std::string& path)
{
    encoder.SetFrameSize(kWidth, kHeight);
    encoder.SetFrameRate(kFramesPerSecond);
    encoder.SetVideoBitRate(kBitsPerSecond);
    if (!encoder.OpenOutput(CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
}

struct Run {
    double wallSeconds;
    double cpuSeconds;
};

// The clock starts after the open and runs through StartWorkers, the writes and StopAndClose, so
// draining the queued packets is counted. CPU is the whole process's, so every thread of it
// counts.
Run EncodeOurs(const std::vector<std::vector<uint8_t>>& pictures, int frames, const std::string& path)
{
    CFFmpegEncoder encoder;
    OpenEncoder(encoder, path);
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    encoder.StartWorkers();
    for (int i = 0; i < frames; ++i)
        encoder.WriteVideoFrame(kWidth, kHeight, pictures[static_cast<std::size_t>(i) % pictures.size()].data());
    encoder.StopAndClose();
    return {Seconds(Clock::now() - start), CpuSeconds(RUSAGE_SELF) - cpuStart};
}

// -stream_loop -1 repeats the 30-picture raw file endlessly and -frames:v cuts it at the requested
// count. ffmpeg's CPU is taken as the change in RUSAGE_CHILDREN across the run.
Run EncodeFfmpeg(const std::string& rawPath, int frames, const std::string& path)
{
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    int code = -1;
    testenv::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size,
                         "-r", "5", "-stream_loop", "-1", "-i", rawPath, "-frames:v", std::to_string(frames), "-c:v",
                         "libxvid", "-b:v", "800k", "-g", "12", "-threads", "1", "-an", path},
                        &code, 600000);
    const Run run{Seconds(Clock::now() - start), CpuSeconds(RUSAGE_CHILDREN) - cpuStart};
    if (code != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d)\n", code);
        std::exit(1);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    // The defaults are 150 frames (30 s of video at 5 fps) and a 60 s recording. Options are read
    // in pairs, so a last option without a value is ignored, and atoi turns a non-number into 0.
    int frames = 150;
    int recordSeconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--record-seconds") == 0)
            recordSeconds = std::atoi(argv[i + 1]);
    }
    // These objects live until main returns. Without a ready sound server the bench stops with
    // exit code 1.
    testenv::CIsolatedHome home;
    testenv::CTempDir dir;
    testenv::CPrivateSoundServer sound;
    if (!sound.Ready()) {
        std::fprintf(stderr, "no sound server\n");
        return 1;
    }

    // A real-time recording first, before the pictures of the speed runs fill the memory.
    {
        std::vector<std::vector<uint8_t>> pictures;
        for (int i = 0; i < 3; ++i)
            pictures.push_back(MakePicture(i));
        // The baseline already includes the three pictures.
        const double baseMiB = PeakResidentMiB();
        CFFmpegEncoder encoder;
        OpenEncoder(encoder, dir / "memory.avi");
        encoder.StartWorkers();
        const Clock::time_point start = Clock::now();
        int maxQueued = 0;
        // Frame i is due at start + 200 ms × (i + 1), an absolute deadline, so a slow write does
        // not push the later frames back; 60 s gives about 300 frames.
        for (int i = 0; Clock::now() - start < std::chrono::seconds(recordSeconds); ++i) {
            encoder.WriteVideoFrame(kWidth, kHeight, pictures[static_cast<std::size_t>(i) % pictures.size()].data());
            // Read after every write; the deepest value shows how far the workers fell behind the
            // 5 fps input.
            maxQueued = std::max(maxQueued, encoder.VideoPacketCount());
            std::this_thread::sleep_until(start + std::chrono::milliseconds(200 * (i + 1)));
        }
        // One second lets the pause take hold, then five seconds of CPU measure the idle cost;
        // m_paused is cleared again before StopAndClose.
        encoder.m_paused = 1;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double pausedCpuStart = CpuSeconds(RUSAGE_SELF);
        const Clock::time_point pausedStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // For example, 0.05 CPU seconds over 5 s prints 1.00 %.
        const double pausedCpu = CpuSeconds(RUSAGE_SELF) - pausedCpuStart;
        const double pausedWall = Seconds(Clock::now() - pausedStart);
        encoder.m_paused = 0;
        encoder.StopAndClose();
        std::printf("recording %d s at %dx%d, %.0f fps: peak resident %.1f MiB (%.1f MiB before it, 3 pictures "
                    "held by the bench); deepest video queue %d packets\n",
                    recordSeconds, kWidth, kHeight, static_cast<double>(kFramesPerSecond), PeakResidentMiB(), baseMiB,
                    maxQueued);
        std::printf("paused: %.2f %% of one core over %.1f s (both workers and the sound client thread)\n",
                    100.0 * pausedCpu / pausedWall, pausedWall);
    }

    // The same 30 pictures are kept in memory for our run and written one after another to a raw
    // BGRA file for ffmpeg. The stream closes at the brace, before ffmpeg reads the file.
    std::vector<std::vector<uint8_t>> pictures;
    const std::string rawPath = dir / "pictures.bgra";
    {
        std::ofstream raw(rawPath, std::ios::binary);
        for (int i = 0; i < kDistinctPictures; ++i) {
            pictures.push_back(MakePicture(i));
            raw.write(reinterpret_cast<const char*>(pictures.back().data()),
                      static_cast<std::streamsize>(pictures.back().size()));
        }
    }
    const Run ours = EncodeOurs(pictures, frames, dir / "ours.avi");
    const Run theirs = EncodeFfmpeg(rawPath, frames, dir / "ffmpeg.avi");
    // For example, 3 CPU seconds over 150 frames gives 20 ms per frame.
    const double oursCpuMs = 1000.0 * ours.cpuSeconds / frames;
    const double theirsCpuMs = 1000.0 * theirs.cpuSeconds / frames;
    std::printf("%d frames %dx%d BGRA -> MPEG-4 (libxvid) 800 kbit/s:\n", frames, kWidth, kHeight);
    std::printf("  ours   %6.1f fps  %6.2f ms CPU/frame  (with its sound: the device and MP3)\n",
                frames / ours.wallSeconds, oursCpuMs);
    std::printf("  ffmpeg %6.1f fps  %6.2f ms CPU/frame  (-threads 1, rawvideo from a file, no sound)\n",
                frames / theirs.wallSeconds, theirsCpuMs);
    std::printf("  CPU per frame, ours / ffmpeg: %.2fx\n", oursCpuMs / theirsCpuMs);
    return 0;
}
