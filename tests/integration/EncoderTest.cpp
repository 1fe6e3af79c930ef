// The encoder end to end: pictures and the sound of a private PulseAudio server in, a file
// out, read back by decoding it.

#include "CFFmpegEncoder.h"
#include "CodecIds.h"
#include "MediaProbe.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The output frame size set on the encoder; every decoded video stream must come back at this
// size.
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;
// The grabbed size differs from the frame size, so every picture goes through the scaler.
constexpr int kGrabWidth = 336;
constexpr int kGrabHeight = 252;
// The picture index is drawn as 8 columns, so indices 0 to 255 can be read back; every test here
// stays below 256.
constexpr int kIndexBits = 8;

// Picture `index`: the top half shows the index as 8 black or white columns, the bottom half
// a pattern that moves from picture to picture (noisy: random pixels, which compress badly).
std::vector<uint8_t> MakePicture(int index, bool noisy = false)
{
    // BGRA at 4 bytes per pixel: 336 x 252 x 4 = 338,688 bytes.
    std::vector<uint8_t> bgra(static_cast<std::size_t>(kGrabWidth) * kGrabHeight * 4);
    // The seed is derived from the index, so a noisy picture comes out the same each time it is
    // made for that index.
    uint32_t seed = static_cast<uint32_t>(index) * 2654435761u + 1;
    for (int y = 0; y < kGrabHeight; ++y) {
        for (int x = 0; x < kGrabWidth; ++x) {
            uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * kGrabWidth + x) * 4];
            uint8_t value;
            if (y < kGrabHeight / 2) {
                // The column for bit x*8/336 is x/42: x 0 to 41 carries bit 0 and x 294 to 335
                // carries bit 7.
                const int bit = x * kIndexBits / kGrabWidth;
                value = (index >> bit) & 1 ? 255 : 0;
            } else if (noisy) {
                // One linear congruential step per pixel; the top byte of the seed becomes the
                // value.
                seed = seed * 1664525u + 1013904223u;
                value = static_cast<uint8_t>(seed >> 24);
            } else {
                // A diagonal gray ramp shifted 8 levels per picture, so successive pictures differ
                // in the bottom half.
                value = static_cast<uint8_t>((x + y + index * 8) & 0xff);
            }
            // Equal B, G and R give gray, so the decoded luma follows the value; alpha stays 0.
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 0;
        }
    }
    return bgra;
}

// The index a decoded frame shows (0 for the black picture before the first one).
int ReadPictureIndex(const std::vector<uint8_t>& luma, int width, int height)
{
    int index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
        // Samples the middle of each of the 8 stripes, a quarter of the way down and so inside the
        // top half. At width 320, bit 0 is read at x 20 and bit 7 at x 300.
        const int x = (2 * bit + 1) * width / (2 * kIndexBits);
        // The 128 threshold separates black from white even after scaling and lossy coding soften
        // the edges.
        if (luma[static_cast<std::size_t>(height / 4) * width + x] > 128)
            index |= 1 << bit;
    }
    return index;
}

// Gives one index per decoded video frame, in the order the probe stores the frames.
std::vector<int> PictureIndices(const testenv::ProbedFile& file)
{
    std::vector<int> indices;
    for (const auto& luma : file.lumaFrames)
        indices.push_back(ReadPictureIndex(luma, file.width, file.height));
    return indices;
}

// Returns the length of the longest stretch of equal neighbours, for example 3 for {1,1,2,2,2,3};
// the tests use it to spot frozen video.
int LongestRun(const std::vector<int>& indices)
{
    int longest = 0;
    int run = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        run = i > 0 && indices[i] == indices[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Repeated frames pass; any step backwards fails.
bool NonDecreasing(const std::vector<int>& indices) { return std::is_sorted(indices.begin(), indices.end()); }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class EncoderTest : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE returns from this helper only, though it still marks the test failed.
    void StartSoundServer()
    {
        m_sound = std::make_unique<testenv::CPrivateSoundServer>();
        ASSERT_TRUE(m_sound->Ready());
    }

    // No server answers where the client looks for one.
    void NoSoundServer() { ::setenv("PULSE_SERVER", ("unix:" + m_dir / "no-server").c_str(), 1); }

    // Unsets PULSE_SERVER only when no private server was started, which is the only case where
    // NoSoundServer may have set it.
    void TearDown() override
    {
        if (!m_sound)
            ::unsetenv("PULSE_SERVER");
    }

    // Sets the size, rate and bit rate, then opens the output and returns whether that worked;
    // callers start the workers only after a successful open.
    bool Open(const std::string& fileName, int audioCodecId, int videoCodecId, float framesPerSecond = 5.0f)
    {
        m_encoder.SetFrameSize(kFrameWidth, kFrameHeight);
        m_encoder.SetFrameRate(framesPerSecond);
        m_encoder.SetVideoBitRate(800000.0f);
        return m_encoder.OpenOutput(audioCodecId, videoCodecId, fileName);
    }

    // Acts as the recording thread: picture after picture for `seconds`, waiting
    // intervalMs(k) after picture k. Returns the next index.
    int Feed(double seconds, int firstIndex, const std::function<int(int)>& intervalMs, bool noisy = false)
    {
        // The end time is fixed once, so the feed lasts `seconds` of wall time however long each
        // WriteVideoFrame takes.
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        int index = firstIndex;
        // Deadlines are absolute: next advances by each interval, so the time spent writing does
        // not accumulate as drift.
        Clock::time_point next = Clock::now();
        while (next < end) {
            const std::vector<uint8_t> picture = MakePicture(index, noisy);
            EXPECT_EQ(0, m_encoder.WriteVideoFrame(kGrabWidth, kGrabHeight, picture.data()));
            next += std::chrono::milliseconds(intervalMs(index));
            ++index;
            // When next passes end, the wait is cut at end and the loop exits.
            std::this_thread::sleep_until(std::min(next, end));
        }
        // For example, firstIndex 1 with 10 pictures fed returns 11; callers subtract 1 to get the
        // last index fed.
        return index;
    }

    // One recording of `seconds` at 5 pictures per second.
    void Record(const std::string& fileName, int audioCodecId, int videoCodecId, double seconds,
                float framesPerSecond = 5.0f)
    {
        ASSERT_TRUE(Open(fileName, audioCodecId, videoCodecId, framesPerSecond));
        m_encoder.StartWorkers();
        // m_running is read directly: it must be 1 after StartWorkers and 0 after StopAndClose.
        EXPECT_EQ(1, m_encoder.m_running);
        // A fixed interval of 1000/fps ms: 200 ms at 5 fps and 40 ms at 25 fps.
        Feed(seconds, 1, [&](int) { return static_cast<int>(1000 / framesPerSecond); });
        m_encoder.StopAndClose();
        EXPECT_EQ(0, m_encoder.m_running);
    }

    testenv::CIsolatedHome m_home;
    testenv::CTempDir m_dir;
    std::unique_ptr<testenv::CPrivateSoundServer> m_sound;
    // Declared last, so it is destroyed first, before the sound server and the temporary folder go
    // away.
    CFFmpegEncoder m_encoder;
};

void ExpectToneThroughout(const testenv::ProbedFile& file, double fromSeconds, double toSeconds)
{
    // 882 samples at 44100 Hz. Each window needs an RMS above 0.1, so any silence that covers a
    // whole window fails.
    const std::size_t window = static_cast<std::size_t>(file.sampleRateHz) / 50;  // 20 ms
    const std::size_t first = static_cast<std::size_t>(fromSeconds * file.sampleRateHz);
    // Clamped to the decoded samples, so a short file is never read past its end; a trailing
    // partial window is skipped.
    const std::size_t last = std::min(file.samples.size(), static_cast<std::size_t>(toSeconds * file.sampleRateHz));
    for (std::size_t start = first; start + window <= last; start += window)
        ASSERT_GT(testenv::Rms(&file.samples[start], window), 0.1) << "silent at " << static_cast<double>(start) / file.sampleRateHz << " s";
}

// One recording per row: the codec ids to ask the encoder for, and the names the reader must
// report back.
struct ContainerCase {
    const char* fileName;
    int audioCodecId;
    int videoCodecId;
    float framesPerSecond;
    const char* container;   // as the reader names it
    const char* videoCodec;  // nullptr: no video stream
    const char* audioCodec;
};

TEST_F(EncoderTest, EveryContainerHoldsItsCodecs)
{
    StartSoundServer();
    const ContainerCase cases[] = {
        {"a.avi", CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, 5, "avi", "mpeg4", "mp3"},
        {"b.flv", 0, 0, 5, "flv", "flv1", "mp3"},
        {"c.wmv", 0, 0, 5, "asf", "msmpeg4v3", "wmav2"},
        {"d.asf", 0, 0, 5, "asf", "msmpeg4v3", "wmav2"},
        {"e.mp3", CODEC_ID_MP3, 0, 5, "mp3", nullptr, "mp3"},
        // An extension no container claims: MPEG program stream, whose video needs a standard rate.
        {"f.recording", 0, 0, 25, "mpeg", "mpeg1video", "mp2"},
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string path = m_dir / c.fileName;
        Record(path, c.audioCodecId, c.videoCodecId, 1.5, c.framesPerSecond);
        const testenv::ProbedFile file = testenv::ProbeFile(path);
        ASSERT_TRUE(file.opened);
        // The reader's container name may list several names separated by commas; only the part
        // before the first comma is compared.
        EXPECT_EQ(c.container, file.containerName.substr(0, file.containerName.find(',')));
        EXPECT_EQ(0, file.decodeErrors);
        const testenv::ProbedStream* video = file.Stream("video");
        if (c.videoCodec) {
            ASSERT_NE(nullptr, video);
            EXPECT_EQ(c.videoCodec, video->codecName);
            EXPECT_EQ(kFrameWidth, video->width);
            EXPECT_EQ(kFrameHeight, video->height);
            // The stream rate must equal the requested one exactly, for example 25 for the program
            // stream.
            EXPECT_DOUBLE_EQ(c.framesPerSecond, video->framesPerSecond);
            EXPECT_GT(file.lumaFrames.size(), 0u);
        } else {
            EXPECT_EQ(nullptr, video);
        }
        const testenv::ProbedStream* audio = file.Stream("audio");
        ASSERT_NE(nullptr, audio);
        EXPECT_EQ(c.audioCodec, audio->codecName);
        EXPECT_EQ(44100, audio->sampleRateHz);
        EXPECT_EQ(2, audio->channels);
        // 1.5 s of feeding, with 0.4 s of slack either way.
        EXPECT_NEAR(1.5, file.SoundSeconds(), 0.4);
    }
}

TEST_F(EncoderTest, TenSecondsAtFiveFramesPerSecondWhateverThePictureRate)
{
    StartSoundServer();
    const std::string path = m_dir / "ten.avi";
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    m_encoder.StartWorkers();
    // Pictures arrive irregularly and slower than the frame rate (150 to 450 ms apart).
    const int next = Feed(10.0, 1, [](int index) { return 150 + (index * 37) % 300; });
    m_encoder.StopAndClose();
    // The last index fed; Feed returned the index after it.
    const int fed = next - 1;

    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(0, file.decodeErrors);
    // 10 s at 5 fps is 50 frames, whatever the number of pictures fed.
    EXPECT_NEAR(50.0, static_cast<double>(file.lumaFrames.size()), 3.0);
    EXPECT_NEAR(10.0, file.SoundSeconds(), 0.4);
    // The two streams may differ by at most one frame, 0.2 s at 5 fps; 1e-9 absorbs floating-point
    // rounding.
    EXPECT_LE(std::abs(file.VideoSeconds() - file.SoundSeconds()), 0.2 + 1e-9);

    // Every picture is there once, in order; the frames in between repeat the one before.
    const std::vector<int> indices = PictureIndices(file);
    EXPECT_TRUE(NonDecreasing(indices));
    for (int index = 1; index <= fed; ++index)
        EXPECT_NE(indices.end(), std::find(indices.begin(), indices.end(), index)) << "picture " << index << " missing";
    // More frames than pictures shows that repeats filled the gaps, for example about 50 frames
    // for about 33 pictures.
    EXPECT_GT(static_cast<int>(indices.size()), fed);

    const std::size_t middle = file.samples.size() / 2;
    // There must be at least one second of sound after the middle, so the analysis window stays
    // inside the samples.
    ASSERT_GT(middle, static_cast<std::size_t>(file.sampleRateHz));
    // Analyses sampleRateHz samples, one second, starting at the middle; the dominant frequency
    // must be 440 Hz within 5 Hz.
    EXPECT_NEAR(440.0, testenv::DominantFrequency(&file.samples[middle], file.sampleRateHz, file.sampleRateHz, 100, 4000, 5),
                5.0);
    // Skips 0.2 s at each end; everything between must carry sound.
    ExpectToneThroughout(file, 0.2, file.SoundSeconds() - 0.2);
}

TEST_F(EncoderTest, PauseLeavesNoGapAndNoFrozenSpan)
{
    StartSoundServer();
    const std::string path = m_dir / "pause.flv";
    ASSERT_TRUE(Open(path, 0, 0));
    m_encoder.StartWorkers();
    // 200 ms apart, exactly one frame time at 5 fps.
    const auto everyFrame = [](int) { return 200; };
    int next = Feed(3.0, 1, everyFrame);
    // The pause flag is written straight into the encoder, while Feed sends nothing for 3 s.
    m_encoder.m_paused = 1;
    std::this_thread::sleep_for(3s);  // the recording thread grabs nothing while paused
    m_encoder.m_paused = 0;
    next = Feed(3.0, next, everyFrame);
    m_encoder.StopAndClose();

    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    // Six seconds, not nine: the 3 s pause adds to neither stream.
    EXPECT_NEAR(6.0, file.SoundSeconds(), 0.4);
    EXPECT_NEAR(6.0, file.VideoSeconds(), 0.4);
    const std::vector<int> indices = PictureIndices(file);
    EXPECT_TRUE(NonDecreasing(indices));
    // Each picture should fill about one frame. A run of 3 allows for timing jitter, but a span
    // frozen over the pause would be about 15 frames long (3 s at 5 fps).
    EXPECT_LE(LongestRun(indices), 3);
    // The sound goes on through the seam: no silent stretch anywhere.
    ExpectToneThroughout(file, 0.2, file.SoundSeconds() - 0.2);
}

TEST_F(EncoderTest, PacketsQueuedAtStopAreWritten)
{
    StartSoundServer();
    const std::string path = m_dir / "queued.avi";
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    m_encoder.StartWorkers();
    // Far faster than the file takes them: they pile up in the queue.
    constexpr int kPictures = 20;
    for (int index = 1; index <= kPictures; ++index) {
        const std::vector<uint8_t> picture = MakePicture(index);
        ASSERT_EQ(0, m_encoder.WriteVideoFrame(kGrabWidth, kGrabHeight, picture.data()));
    }
    // Checked before the stop, so StopAndClose starts with video packets still to handle.
    EXPECT_GT(m_encoder.VideoPacketCount(), 0);
    m_encoder.StopAndClose();

    // Each of the 20 pictures must appear in the file, though none of them was given time to be
    // written before the stop.
    const std::vector<int> indices = PictureIndices(testenv::ProbeFile(path));
    EXPECT_TRUE(NonDecreasing(indices));
    for (int index = 1; index <= kPictures; ++index)
        EXPECT_NE(indices.end(), std::find(indices.begin(), indices.end(), index)) << "picture " << index << " lost";
}

// At 30 frames per second a frame is shorter than the sound still inside the sound encoder at
// the stop, and pictures faster than the frame rate leave a backlog of video: either way the
// streams end within one frame of each other, and nothing recorded is dropped to get there.
TEST_F(EncoderTest, StreamsEndWithinOneFrameAtThirtyFramesPerSecond)
{
    StartSoundServer();
    constexpr float kRate = 30.0f;
    constexpr double kSeconds = 3.0;
    struct Case {
        const char* fileName;
        int intervalMs;
    };
    // 50 ms apart is 20 pictures per second, slower than 30 fps; 20 ms apart is 50 per second,
    // faster, which builds a backlog.
    for (const Case& c : {Case{"slower.avi", 50}, Case{"faster.avi", 20}}) {
        SCOPED_TRACE(c.fileName);
        const std::string path = m_dir / c.fileName;
        ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, kRate));
        m_encoder.StartWorkers();
        // About 60 pictures at 50 ms, or 150 at 20 ms, in 3 s; both stay below 256, so the indices
        // read back unambiguously.
        const int fed = Feed(kSeconds, 1, [&](int) { return c.intervalMs; }) - 1;
        m_encoder.StopAndClose();

        const testenv::ProbedFile file = testenv::ProbeFile(path);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(0, file.decodeErrors);
        // One frame at 30 fps is 33.3 ms.
        EXPECT_LE(std::abs(file.VideoSeconds() - file.SoundSeconds()), 1.0 / kRate + 1e-9)
            << "video " << file.VideoSeconds() << " s, sound " << file.SoundSeconds() << " s";
        const std::vector<int> indices = PictureIndices(file);
        EXPECT_TRUE(NonDecreasing(indices));
        ASSERT_FALSE(indices.empty());
        // The final frame must show the last picture fed, so the backlog was written out rather
        // than dropped.
        EXPECT_EQ(fed, indices.back());
        // The tone lasts as long as the recording; a longer video is matched with silence.
        ExpectToneThroughout(file, 0.2, kSeconds - 0.2);
        // Runs only when the sound lasts over 3.5 s, meaning it was padded to a longer video; its
        // last quarter second (rate/4 samples) must then be near silent.
        if (file.SoundSeconds() > kSeconds + 0.5) {
            const std::size_t tail = static_cast<std::size_t>(file.sampleRateHz) / 4;
            EXPECT_LT(testenv::Rms(&file.samples[file.samples.size() - tail], tail), 0.001);
        }
    }
}

TEST_F(EncoderTest, TwoRecordingsInARowOnOneEncoder)
{
    StartSoundServer();
    // The first letter picks the codecs: first.avi asks for MP3 and MPEG-4, while second.wmv
    // passes 0 for both.
    for (const char* name : {"first.avi", "second.wmv"}) {
        SCOPED_TRACE(name);
        const std::string path = m_dir / name;
        Record(path, name[0] == 'f' ? CODEC_ID_MP3 : 0, name[0] == 'f' ? CODEC_ID_MPEG4_XVID : 0, 2.0);
        const testenv::ProbedFile file = testenv::ProbeFile(path);
        ASSERT_TRUE(file.opened);
        EXPECT_NEAR(2.0, file.SoundSeconds(), 0.3);
        EXPECT_NEAR(2.0, file.VideoSeconds(), 0.3);
        const std::size_t half = file.samples.size() / 2;
        // The window spans half-4096 to half+4096, so half above 8192 keeps it inside the samples.
        ASSERT_GT(half, 8192u);
        EXPECT_NEAR(440.0, testenv::DominantFrequency(&file.samples[half - 4096], 8192, file.sampleRateHz, 100, 4000, 5),
                    10.0);
    }
}

TEST_F(EncoderTest, WithoutSoundServerTheSoundIsSilenceAtTheRecordingsPace)
{
    // PULSE_SERVER now points at a socket path where nothing listens.
    NoSoundServer();
    const std::string path = m_dir / "silent.avi";
    Record(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, 3.0);

    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    ASSERT_NE(nullptr, file.Stream("video"));
    ASSERT_NE(nullptr, file.Stream("audio"));
    // Silence still fills the whole 3 s: the sound's length follows the recording time, not a
    // server.
    EXPECT_NEAR(3.0, file.SoundSeconds(), 0.3);
    EXPECT_NEAR(3.0, file.VideoSeconds(), 0.3);
    // The RMS over every sample must stay below 0.001.
    EXPECT_LT(testenv::Rms(file.samples.data(), file.samples.size()), 0.001);
}

TEST_F(EncoderTest, SoundServerLostMidRecordingContinuesWithSilence)
{
    StartSoundServer();
    const std::string path = m_dir / "lost.avi";
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    m_encoder.StartWorkers();
    int next = Feed(2.0, 1, [](int) { return 200; });
    // The server is killed 2 s in, and the recording goes on for 2 s more.
    m_sound->Kill();
    next = Feed(2.0, next, [](int) { return 200; });
    const Clock::time_point stop = Clock::now();
    m_encoder.StopAndClose();
    // The stop must not wait on the dead server: it has to finish in under 2 s.
    EXPECT_LT(SecondsSince(stop), 2.0);

    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_NEAR(4.0, file.SoundSeconds(), 0.4);
    EXPECT_NEAR(4.0, file.VideoSeconds(), 0.4);
    const int rate = file.sampleRateHz;
    ASSERT_GT(file.samples.size(), static_cast<std::size_t>(3.5 * rate));
    // One second starting at 0.5 s, inside the first 2 s while the server was alive.
    EXPECT_NEAR(440.0, testenv::DominantFrequency(&file.samples[rate / 2], rate, rate, 100, 4000, 5), 5.0);
    // The last second, after the kill, must be silence.
    EXPECT_LT(testenv::Rms(&file.samples[file.samples.size() - rate], static_cast<std::size_t>(rate)), 0.001);
}

TEST_F(EncoderTest, SoundServerHangingMidRecordingContinuesWithSilence)
{
    StartSoundServer();
    const std::string path = m_dir / "hung.avi";
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    m_encoder.StartWorkers();
    int next = Feed(2.0, 1, [](int) { return 200; });
    // The server stays frozen until after the stop, while 5 s more of pictures are fed.
    m_sound->Freeze(true);
    next = Feed(5.0, next, [](int) { return 200; });
    const Clock::time_point stop = Clock::now();
    m_encoder.StopAndClose();
    EXPECT_LT(SecondsSince(stop), 2.0);
    // Unfrozen only after the stop, so StopAndClose ran against the frozen server.
    m_sound->Freeze(false);

    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_NEAR(7.0, file.SoundSeconds(), 0.4);
    EXPECT_NEAR(7.0, file.VideoSeconds(), 0.4);
    const std::vector<int> indices = PictureIndices(file);
    // As in the pause test, more than 3 equal frames in a row would mean the video waited on the
    // sound.
    EXPECT_LE(LongestRun(indices), 3) << "the video stalled while the server hung";
    const int rate = file.sampleRateHz;
    ASSERT_GT(file.samples.size(), static_cast<std::size_t>(6.5 * rate));
    EXPECT_NEAR(440.0, testenv::DominantFrequency(&file.samples[rate / 2], rate, rate, 100, 4000, 5), 5.0);
    EXPECT_LT(testenv::Rms(&file.samples[file.samples.size() - rate], static_cast<std::size_t>(rate)), 0.001);
}

TEST_F(EncoderTest, OpenOutputFailureLeavesNothingOpen)
{
    NoSoundServer();
    struct Case {
        const char* what;
        std::string fileName;
        int videoCodecId;
        float framesPerSecond;
        int frameWidthPx;
    };
    // Each row breaks one input (a missing folder, 0.5 fps, NaN fps, width 0, or codec 12345), and
    // the encoder must refuse to open.
    const Case cases[] = {
        {"missing folder", m_dir / "missing/x.avi", CODEC_ID_MPEG4_XVID, 5, kFrameWidth},
        {"rate the container's codec refuses", m_dir / "x.recording", 0, 5, kFrameWidth},
        {"rate below one", m_dir / "x.avi", CODEC_ID_MPEG4_XVID, 0.5f, kFrameWidth},
        {"rate not a number", m_dir / "x.avi", CODEC_ID_MPEG4_XVID, std::nanf(""), kFrameWidth},
        {"no frame width", m_dir / "x.avi", CODEC_ID_MPEG4_XVID, 5, 0},
        {"unknown codec", m_dir / "x.avi", 12345, 5, kFrameWidth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_encoder.SetFrameSize(c.frameWidthPx, kFrameHeight);
        m_encoder.SetFrameRate(c.framesPerSecond);
        EXPECT_FALSE(m_encoder.OpenOutput(CODEC_ID_MP3, c.videoCodecId, c.fileName));
        // A failed open must leave no file behind.
        EXPECT_FALSE(std::filesystem::exists(c.fileName));
        // After a failed open, StartWorkers starts nothing, WriteVideoFrame returns 0 and
        // StopAndClose returns normally.
        m_encoder.StartWorkers();
        EXPECT_EQ(0, m_encoder.m_running);
        const std::vector<uint8_t> picture = MakePicture(1);
        EXPECT_EQ(0, m_encoder.WriteVideoFrame(kGrabWidth, kGrabHeight, picture.data()));
        m_encoder.StopAndClose();
    }
    // The encoder is still good for a recording.
    const std::string path = m_dir / "after.avi";
    // After six failed opens in a row, the same encoder still records.
    Record(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, 1.0);
    EXPECT_NE(nullptr, testenv::ProbeFile(path).Stream("video"));
}

TEST_F(EncoderTest, PictureSizeChangingMidRecordingIsScaledAfresh)
{
    NoSoundServer();
    const std::string path = m_dir / "resized.avi";
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    m_encoder.StartWorkers();
    // Same size as the grab, then smaller, then larger: each size differs from the one before, so
    // each picture is scaled afresh.
    for (const auto& [width, height] : {std::pair{kGrabWidth, kGrabHeight}, std::pair{64, 48}, std::pair{1280, 720}}) {
        std::vector<uint8_t> picture(static_cast<std::size_t>(width) * height * 4, 0x80);
        EXPECT_EQ(0, m_encoder.WriteVideoFrame(width, height, picture.data()));
    }
    // A 0 x 0 picture is rejected with -1.
    EXPECT_EQ(-1, m_encoder.WriteVideoFrame(0, 0, MakePicture(1).data()));
    m_encoder.StopAndClose();
    EXPECT_EQ(0, testenv::ProbeFile(path).decodeErrors);
}

TEST_F(EncoderTest, FullDiskEndsWithTheFileClosedAsFarAsWritten)
{
    NoSoundServer();
    const std::string path = m_dir / "full.avi";
    // The file may not grow past this: writes beyond fail as on a full disk.
    constexpr rlim_t kLimitBytes = 200 * 1024;
    ASSERT_TRUE(Open(path, CODEC_ID_MP3, CODEC_ID_MPEG4_XVID));
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with the
    // signal ignored, the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = kLimitBytes;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
    m_encoder.StartWorkers();
    // Noisy pictures, which compress badly, so the limit is reached within 3 s.
    Feed(3.0, 1, [](int) { return 200; }, true);
    EXPECT_TRUE(m_encoder.WriteFailed());
    m_encoder.StopAndClose();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    // The file stops at the limit, yet it still opens and decodes some frames.
    EXPECT_LE(std::filesystem::file_size(path), kLimitBytes);
    const testenv::ProbedFile file = testenv::ProbeFile(path);
    ASSERT_TRUE(file.opened);
    EXPECT_NE(nullptr, file.Stream("video"));
    EXPECT_GT(file.lumaFrames.size(), 0u);
}

TEST_F(EncoderTest, WriterStuckPastTheStopTimeoutFinishesLaterWithoutHarm)
{
    StartSoundServer();
    // A pipe nobody reads for now: the writer blocks once its buffer is full.
    const std::string pipePath = m_dir / "stuck.avi";
    // The output path is a FIFO. Opening the read end first without blocking lets the writer's
    // open succeed at once, and the writer then blocks once the pipe is full.
    ASSERT_EQ(0, ::mkfifo(pipePath.c_str(), 0600));
    const int reader = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Heap-allocated so the encoder can be destroyed while the old writer is still blocked.
    auto encoder = std::make_unique<CFFmpegEncoder>();
    encoder->SetFrameSize(kFrameWidth, kFrameHeight);
    encoder->SetFrameRate(5.0f);
    encoder->SetVideoBitRate(800000.0f);
    ASSERT_TRUE(encoder->OpenOutput(CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, pipePath));
    encoder->StartWorkers();
    for (int index = 1; index <= 10; ++index) {
        // Noisy pictures fill the pipe quickly.
        const std::vector<uint8_t> picture = MakePicture(index, true);
        encoder->WriteVideoFrame(kGrabWidth, kGrabHeight, picture.data());
        std::this_thread::sleep_for(100ms);
    }
    const Clock::time_point stop = Clock::now();
    encoder->StopAndClose();
    const double stopSeconds = SecondsSince(stop);
    // The stop waits out kWorkerStopTimeoutMs (less 0.1 s of slack) and then gives up, but takes
    // no longer than twice that plus one second.
    EXPECT_GE(stopSeconds, CFFmpegEncoder::kWorkerStopTimeoutMs / 1000.0 - 0.1);
    EXPECT_LT(stopSeconds, 2 * CFFmpegEncoder::kWorkerStopTimeoutMs / 1000.0 + 1.0);
    EXPECT_EQ(0, encoder->m_running);

    // The next recording works while the old writer still hangs.
    const std::string next = m_dir / "next.avi";
    // The size is set again before reuse; the rate and bit rate are not set again.
    encoder->SetFrameSize(kFrameWidth, kFrameHeight);
    ASSERT_TRUE(encoder->OpenOutput(CODEC_ID_MP3, CODEC_ID_MPEG4_XVID, next));
    encoder->StartWorkers();
    for (int index = 1; index <= 5; ++index) {
        const std::vector<uint8_t> picture = MakePicture(index);
        encoder->WriteVideoFrame(kGrabWidth, kGrabHeight, picture.data());
        std::this_thread::sleep_for(200ms);
    }
    encoder->StopAndClose();
    EXPECT_NEAR(1.0, testenv::ProbeFile(next).SoundSeconds(), 0.3);

    // Even with the encoder gone, the old writer finishes its file once the pipe drains.
    encoder.reset();
    std::vector<uint8_t> written;
    char buffer[65536];
    for (;;) {
        pollfd entry{reader, POLLIN, 0};
        // Draining the FIFO lets the writer go on; 20 s with nothing to read fails the test.
        ASSERT_GT(::poll(&entry, 1, 20000), 0) << "the old writer never finished";
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        // poll reported the end readable, so a read yields either data or 0 at end of file.
        if (n <= 0)
            break;
        written.insert(written.end(), buffer, buffer + n);
    }
    ::close(reader);
    // The pipe reached its end: the file was closed. All ten pictures made it.
    const std::string copy = m_dir / "stuck-copy.avi";
    // Copied to a regular file because ProbeFile reads from a path.
    std::FILE* out = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    std::fwrite(written.data(), 1, written.size(), out);
    std::fclose(out);
    const std::vector<int> indices = PictureIndices(testenv::ProbeFile(copy));
    for (int index = 1; index <= 10; ++index)
        EXPECT_NE(indices.end(), std::find(indices.begin(), indices.end(), index)) << "picture " << index << " lost";
}

}  // namespace
