// Whole recordings on a private Xvfb and PulseAudio: the recording thread, the grabber and the
// encoder write a file that is then decoded and compared with what the screen showed.

#include "CTrayIcon.h"
#include "RecordingThreadProc.h"
#include "TestEnvironment.h"
#include "XDrawing.h"
#include "common/LoadUiString.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <thread>

using namespace testenv;

namespace {

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr uint32_t RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF, BLACK = 0;

struct Rgb {
    int r, g, b;
};

// The frame of a file at frameIndex, as rgb24, through the ffmpeg tool.
std::string DecodeFrame(const std::string& path, int frameIndex, int& width, int& height)
{
    // DecodeFrame first asks ffprobe for the first video stream's size, printed as "width,height",
    // and returns an empty string when both numbers do not parse, so the callers' size assertions
    // fail before any pixel is read.
    const std::string probe = RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height", "-of", "csv=p=0", path});
    if (std::sscanf(probe.c_str(), "%d,%d", &width, &height) != 2)
        return {};
    // The comma inside eq(n,...) is escaped because the filter graph uses commas as separators;
    // the chosen frame goes to standard output as raw rgb24, 3 bytes per pixel, row after row.
    return RunCommand({"ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(frameIndex) + ")",
                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// The offset is (y * width + x) * 3, so pixel (160, 120) of a 640-wide frame starts at (120 * 640
// + 160) * 3 = 230880; nothing is bounds-checked, which is why callers assert the frame size
// first.
Rgb PixelAt(const std::string& rgb, int width, int x, int y)
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    // Each byte goes through uint8_t because std::string's char may be signed, and 0xFF would
    // otherwise read as -1.
    return {static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]), static_cast<uint8_t>(rgb[at + 2])};
}

void ExpectColour(const Rgb& seen, uint32_t expected, const char* where)
{
    // The tolerance applies to each channel separately, so a red seen as (230, 20, 30) still
    // passes for 0xFF0000.
    constexpr int TOLERANCE = 40;  // MPEG-4 at 800 kbit/s and 4:2:0 chroma
    EXPECT_NEAR(seen.r, static_cast<int>(expected >> 16), TOLERANCE) << where;
    EXPECT_NEAR(seen.g, static_cast<int>((expected >> 8) & 0xFF), TOLERANCE) << where;
    EXPECT_NEAR(seen.b, static_cast<int>(expected & 0xFF), TOLERANCE) << where;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code overload makes a missing folder yield an empty list instead of throwing, so
    // "no file written" checks also hold when the folder was never created.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().string());
    return names;
}

class RecordingThread : public ::testing::Test {
protected:
    // One QApplication serves the whole suite because Qt allows only one per process; the
    // offscreen platform lets message boxes exist without Qt needing a display.
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // argc and argv are static because QApplication keeps referring to them for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "Tamblin";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }

    // The servers and the drawing connection are members built before SetUp runs, so a failed
    // start shows up here; the settings below describe a full-screen recording with both video and
    // audio.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Ready());
        ASSERT_TRUE(m_sound.Ready());
        ASSERT_TRUE(m_drawing.Ready());
        // The output folder lies under the isolated data home and keeps its trailing slash;
        // FilesIn lists whatever the recording wrote there.
        m_folder = m_home.DataHome() + "/Lumora/";
        SettingRecord& s = m_tray.m_settings;
        s.recordVideo = 1;
        s.recordAudio = 1;
        s.fileFormat = 1;
        // snprintf truncates to the fixed-size array and always terminates it.
        std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", m_folder.c_str());
        s.screenArea = 1;
        s.videoAuto = 1;
        s.frameRate = 3;
        s.bitRate = 800;
        s.videoSizeCurrent = 1;
        s.scaleTenths = 10;
        s.cursorMode = 0;
    }

    // Records until stopAfterMs have passed (or the thread ends by itself), running the UI
    // thread's loop meanwhile and closing every message box it shows. Returns the thread's
    // CPU time in ms.
    double Record(int stopAfterMs)
    {
        // The stop flag and the paused state are reset on every call, so repeated recordings in
        // one test, as in the loop over failure cases, each start fresh.
        m_tray.m_stopRequested.Clear();
        m_tray.m_encoder.m_paused = 0;
        // Both are atomic because the recorder thread writes them while the UI loop below reads
        // them.
        std::atomic<bool> ended{false};
        std::atomic<double> cpuMs{0};
        std::thread recorder([&] {
            RecordingThreadProc(&m_tray);
            // RUSAGE_THREAD is queried from inside the recorder thread after RecordingThreadProc
            // returns, so only that thread's user and system time is counted; 0 s plus 250000 µs
            // converts to 0 * 1000 + 250000 / 1000 = 250 ms.
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
            ended = true;
        });
        // Every 20 ms on the UI thread, each visible message box has its text recorded and is
        // closed with OK, so no box waits for a user and stalls the run.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    m_boxes.push_back(box->text().toStdString());
                    // Capturing the encoder state while the box is open lets tests tell a box
                    // shown before encoding began (0) from one shown during it (1).
                    m_runningWhileBoxOpen = m_tray.m_encoder.m_running.load();
                    box->button(QMessageBox::Ok)->click();
                }
        });
        closer.start(20);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(60);
        // Once stopAfterMs has passed, the stop request is set again on each pass; the 60 s
        // deadline bounds the runs that are expected to end by themselves.
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(stopAfterMs))
                m_tray.m_stopRequested.Set();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(ended) << "the recording thread did not end";
        if (!ended)
            std::abort();  // a hung thread cannot be joined; end the test program
        // ended was seen true, so the thread body has finished and join returns promptly.
        recorder.join();
        EXPECT_EQ(m_tray.m_encoder.m_running.load(), 0);
        return cpuMs;
    }

    // Expected box texts are loaded from the same Strings.xml section the program itself uses, so
    // the tests do not hard-code UI wording.
    std::string Text(const char* key) { return LoadUiString(std::string(m_tray.m_moduleFolder) + "Strings.xml", "TAMBLIN", key); }

    static QApplication* s_app;
    CIsolatedHome m_home;
    CPrivateXServer m_server{SCREEN_WIDTH, SCREEN_HEIGHT};
    CPrivateSoundServer m_sound;
    CXDrawing m_drawing;
    CTrayIcon m_tray;
    std::string m_folder;
    std::vector<std::string> m_boxes;
    int m_runningWhileBoxOpen = -1;
};
QApplication* RecordingThread::s_app = nullptr;

}  // namespace

TEST_F(RecordingThread, FullScreenFilePicturesMatchTheScreen)
{
    // Four quadrants of known colours and a white bar.
    m_drawing.FillRect(0, 0, 320, 240, RED);
    // The four quadrants each measure 320 x 240; the white bar covers x 400..559 and y 300..379
    // inside the black quadrant.
    m_drawing.FillRect(320, 0, 320, 240, GREEN);
    m_drawing.FillRect(0, 240, 320, 240, BLUE);
    m_drawing.FillRect(320, 240, 320, 240, BLACK);
    m_drawing.FillRect(400, 300, 160, 80, WHITE);
    m_drawing.Sync();
    Record(2500);
    EXPECT_TRUE(m_boxes.empty());

    const std::vector<std::string> files = FilesIn(m_folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".avi");
    const std::string streams = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,r_frame_rate",
                                            "-of", "csv=p=0", files[0]});
    // Each stream prints as codec_name,codec_type,r_frame_rate, so the video stream must be MPEG-4
    // at 5 frames per second and the audio must be MP3.
    EXPECT_NE(streams.find("mpeg4,video,5/1"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp3,audio"), std::string::npos) << streams;
    int errors = -1;
    // Decoding into the null muxer at error level prints nothing and reports no error when the
    // whole file decodes cleanly; errors starts at -1 so an unset code fails.
    EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"}, &errors), "");
    EXPECT_EQ(errors, 0);

    int width = 0, height = 0;
    // At 5 frames per second, frame 6 lies about 1.2 s into the file, well after the start.
    const std::string frame = DecodeFrame(files[0], 6, width, height);
    ASSERT_EQ(width, SCREEN_WIDTH);
    ASSERT_EQ(height, SCREEN_HEIGHT);
    // 640 * 480 * 3 = 921600 bytes must arrive before PixelAt reads from the frame.
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(width * height * 3));
    ExpectColour(PixelAt(frame, width, 160, 120), RED, "top left");
    ExpectColour(PixelAt(frame, width, 480, 120), GREEN, "top right");
    ExpectColour(PixelAt(frame, width, 160, 360), BLUE, "bottom left");
    // (360, 420) lies in the black quadrant but below the bar, and (480, 340) lies inside the bar.
    ExpectColour(PixelAt(frame, width, 360, 420), BLACK, "bottom right");
    ExpectColour(PixelAt(frame, width, 480, 340), WHITE, "bar");
}

TEST_F(RecordingThread, CustomRectangleScaledByTenths)
{
    // A rectangle at 100,60 of 420 x 330: its left half red, its right half blue, green around.
    m_drawing.FillRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, GREEN);
    m_drawing.FillRect(100, 60, 210, 330, RED);
    m_drawing.FillRect(310, 60, 210, 330, BLUE);
    m_drawing.Sync();
    SettingRecord& s = m_tray.m_settings;
    s.screenArea = 0;
    // customRect holds left, top, right and bottom, so 520 - 100 = 420 wide and 390 - 60 = 330
    // high.
    s.customRect = {100, 60, 520, 390};
    s.videoSizeCurrent = 0;
    // 288 = 18 * 16 and 224 = 14 * 16 are the largest multiples of 16 not above 294 and 231.
    s.scaleTenths = 7;  // 294 x 231 -> 288 x 224
    Record(2000);
    const std::vector<std::string> files = FilesIn(m_folder);
    ASSERT_EQ(files.size(), 1u);
    int width = 0, height = 0;
    const std::string frame = DecodeFrame(files[0], 4, width, height);
    ASSERT_EQ(width, 288);
    ASSERT_EQ(height, 224);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(width * height * 3));
    // The corner samples sit 6 pixels inside each edge of the 288 x 224 frame.
    ExpectColour(PixelAt(frame, width, 6, 6), RED, "top-left corner");
    ExpectColour(PixelAt(frame, width, 6, 217), RED, "bottom-left corner");
    ExpectColour(PixelAt(frame, width, 281, 6), BLUE, "top-right corner");
    ExpectColour(PixelAt(frame, width, 281, 217), BLUE, "bottom-right corner");
    // The red-blue boundary falls at column 144 of 288, and the two middle samples lie 14 pixels
    // on either side of it.
    ExpectColour(PixelAt(frame, width, 130, 112), RED, "left of the middle");
    ExpectColour(PixelAt(frame, width, 158, 112), BLUE, "right of the middle");
}

TEST_F(RecordingThread, NoFileAndAMessageWhenNothingCanBeRecorded)
{
    struct Case {
        const char* what;
        std::function<void(SettingRecord&)> change;
    };
    // Each case makes recording impossible: a 15-pixel-wide area, a scale of 0 tenths, an output
    // folder that is a regular file, and a directory where no file can be created.
    const Case cases[] = {
        {"area narrower than 16", [](SettingRecord& s) { s.screenArea = 0; s.customRect = {0, 0, 15, 300}; }},
        {"scaled below 16", [](SettingRecord& s) { s.videoSizeCurrent = 0; s.scaleTenths = 0; }},
        {"folder is a file", [this](SettingRecord& s) {
             std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", (m_home.Root() + "/plain").c_str());
         }},
        {"folder takes no file", [](SettingRecord& s) { std::snprintf(s.outputFolder, sizeof s.outputFolder, "/proc/self"); }},
    };
    { std::FILE* plain = std::fopen((m_home.Root() + "/plain").c_str(), "w"); ASSERT_NE(plain, nullptr); std::fclose(plain); }
    // Settings are restored before every case so that one case's change never carries into the
    // next.
    const SettingRecord original = m_tray.m_settings;
    for (const Case& c : cases) {
        m_tray.m_settings = original;
        c.change(m_tray.m_settings);
        m_boxes.clear();
        Record(20000);  // ends by itself
        // Exactly one box must appear, carrying the error text, and it must appear while the
        // encoder is not running.
        EXPECT_EQ(m_boxes, std::vector<std::string>{Text("ERRORMSG")}) << c.what;
        EXPECT_EQ(m_runningWhileBoxOpen, 0) << c.what;
        EXPECT_TRUE(FilesIn(m_folder).empty()) << c.what;
    }
    // Guards against both sides of the earlier comparisons being empty, which would make them pass
    // without any real text.
    EXPECT_FALSE(Text("ERRORMSG").empty());
}

TEST_F(RecordingThread, LowDiskSpaceStopsWithACompleteFile)
{
    std::atomic<int> queries{0};
    // The hook counts its calls; the first three report 100000000 bytes free and every later call
    // reports 99999999.
    m_tray.m_freeSpace = [&queries](const std::string&) -> std::optional<uint64_t> {
        // Exactly the limit is enough room; one byte less is not.
        return ++queries <= 3 ? 100000000ULL : 99999999ULL;
    };
    Record(30000);  // ends by itself
    // Exactly four queries: recording stops at the first answer below the limit and asks no more.
    EXPECT_EQ(queries.load(), 4);
    EXPECT_EQ(m_boxes, std::vector<std::string>{Text("DISKUSAGE")});
    EXPECT_EQ(m_runningWhileBoxOpen, 1);
    // The stop flag must have been set by the low-space path, because Record only sets it after 30
    // s.
    EXPECT_TRUE(m_tray.m_stopRequested.IsSet());
    const std::vector<std::string> files = FilesIn(m_folder);
    ASSERT_EQ(files.size(), 1u);
    int errors = -1;
    EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"}, &errors), "");
    EXPECT_EQ(errors, 0);
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames that really
    // decode.
    const std::string frames = RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", files[0]});
    EXPECT_GE(std::atoi(frames.c_str()), 1) << frames;
}

TEST_F(RecordingThread, SoundOnlySleepsUntilTheStop)
{
    m_tray.m_settings.recordVideo = 0;
    m_tray.m_settings.screenArea = 0;  // no area is needed without video
    std::atomic<int> queries{0};
    // Returning 0 would trigger the low-space stop if it were ever asked, so zero queries shows
    // that sound-only recording checks no disk space.
    m_tray.m_freeSpace = [&queries](const std::string&) -> std::optional<uint64_t> {
        ++queries;
        return 0;
    };
    const double cpuMs = Record(1500);
    EXPECT_LT(cpuMs, 300.0);  // a polling loop would burn the whole 1.5 s
    EXPECT_EQ(queries.load(), 0);
    EXPECT_TRUE(m_boxes.empty());
    const std::vector<std::string> files = FilesIn(m_folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".mp3");
    const std::string streams = RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                                            "csv=p=0", files[0]});
    // The file must contain exactly one stream, MP3 audio, with no video stream.
    EXPECT_EQ(streams, "mp3,audio\n");
}
