// The recording thread's rules that need no screen or encoder: sizes, rates and codecs from
// the settings, the adaptive interval and the output file names.

#include "BuildOutputFileName.h"
#include "CAdaptiveInterval.h"
#include "CodecIds.h"
#include "RecordingPlan.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

using testenv::CTempDir;

namespace {

// The baseline settings: video on, file format 1, full screen at its current size, a scale of 10
// tenths, and automatic rates.
SettingRecord FullScreen()
{
    SettingRecord settings{};
    settings.recordVideo = 1;
    settings.fileFormat = 1;
    settings.screenArea = 1;
    settings.videoSizeCurrent = 1;
    settings.scaleTenths = 10;
    settings.videoAuto = 1;
    return settings;
}

// Writes a one-byte file so that name counts as taken.
void Touch(const std::string& path) { std::ofstream(path).put('x'); }

}  // namespace

TEST(RecordingPlanRule, AutomaticVideoIsFiveFramesAt800Kilobits)
{
    SettingRecord settings = FullScreen();
    settings.frameRate = 25;
    settings.bitRate = 3000;
    const std::optional<RecordingPlan> plan = PlanRecording(settings, {1366, 768});
    ASSERT_TRUE(plan);
    // Automatic mode ignores frame rate 25 and bit rate 3000, giving 5 frames per second, 800
    // kbit/s and 1000 / 5 = 200 ms between frames.
    EXPECT_EQ(plan->frameRate, 5.0f);
    EXPECT_EQ(plan->videoBitRate, 800000.0f);
    EXPECT_EQ(plan->intervalMs, 200);
    EXPECT_EQ(plan->captureWidth, 1366);
    // Width 1366 is rounded down to a multiple of 16, which is 85 * 16 = 1360; 768 = 48 * 16 stays
    // as it is.
    EXPECT_EQ(plan->frameWidth, 1360);
    EXPECT_EQ(plan->frameHeight, 768);
}

TEST(RecordingPlanRule, ManualRatesAndTheirFloor)
{
    SettingRecord settings = FullScreen();
    settings.videoAuto = 0;
    settings.bitRate = 1500;
    struct Case {
        int frameRate;
        float expectedRate;
        int intervalMs;
    };
    // The interval is 1000 / rate, truncated: 3 gives 333 and 30 gives 33; rates below 1 become 1,
    // 2000 gives 0 ms, and bit rate 1500 is multiplied by 1000.
    for (const Case& c : {Case{3, 3.0f, 333}, Case{30, 30.0f, 33}, Case{0, 1.0f, 1000}, Case{-7, 1.0f, 1000},
                          Case{INT_MIN, 1.0f, 1000}, Case{2000, 2000.0f, 0}}) {
        settings.frameRate = c.frameRate;
        const std::optional<RecordingPlan> plan = PlanRecording(settings, {640, 480});
        ASSERT_TRUE(plan) << c.frameRate;
        EXPECT_EQ(plan->frameRate, c.expectedRate) << c.frameRate;
        EXPECT_EQ(plan->intervalMs, c.intervalMs) << c.frameRate;
        EXPECT_EQ(plan->videoBitRate, 1500000.0f);
    }
}

TEST(RecordingPlanRule, CustomAreaScaledByTenthsAndRoundedTo16)
{
    SettingRecord settings = FullScreen();
    settings.screenArea = 0;
    settings.customRect = {0, 0, 1000, 700};
    settings.videoSizeCurrent = 0;
    settings.scaleTenths = 5;
    // 1000 x 700 at 5 tenths is 500 x 350, which rounds down to multiples of 16: 496 = 31 * 16 and
    // 336 = 21 * 16.
    const std::optional<RecordingPlan> plan = PlanRecording(settings, {1920, 1080});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->captureWidth, 1000);
    EXPECT_EQ(plan->captureHeight, 700);
    EXPECT_EQ(plan->frameWidth, 496);
    EXPECT_EQ(plan->frameHeight, 336);
}

TEST(RecordingPlanRule, NoVideoFromTinyOrHugeAreas)
{
    SettingRecord settings = FullScreen();
    settings.screenArea = 0;
    struct Case {
        RECT rect;
        int scaleTenths;  // 0 = current size
    };
    // Refused: a side of 15, an empty rectangle, a 1-tenth scale that shrinks 100 to 10, a
    // negative scale, 8000 at ten times, 4000 at INT_MAX tenths, and 9000 wide at its current
    // size.
    const Case refused[] = {
        {{0, 0, 15, 500}, 0},  {{0, 0, 500, 15}, 0},      {{10, 10, 10, 10}, 0},     {{0, 0, 100, 100}, 1},
        {{0, 0, 100, 100}, -10}, {{0, 0, 8000, 100}, 100}, {{0, 0, 4000, 4000}, INT_MAX}, {{0, 0, 9000, 100}, 0},
    };
    for (const Case& c : refused) {
        settings.customRect = c.rect;
        // A scale of 0 here stands for the current size.
        settings.videoSizeCurrent = c.scaleTenths == 0;
        settings.scaleTenths = c.scaleTenths;
        EXPECT_FALSE(PlanRecording(settings, {1920, 1080})) << c.rect.right << "x" << c.rect.bottom << " @" << c.scaleTenths;
    }
    // A 16 x 16 area at its current size is accepted.
    settings.customRect = {0, 0, 16, 16};
    settings.videoSizeCurrent = 1;
    EXPECT_TRUE(PlanRecording(settings, {1920, 1080}));
    // Sound only needs no area at all.
    settings.recordVideo = 0;
    settings.customRect = {0, 0, 0, 0};
    // Sound only needs no area, even on a 0 x 0 screen.
    const std::optional<RecordingPlan> soundOnly = PlanRecording(settings, {0, 0});
    ASSERT_TRUE(soundOnly);
    EXPECT_FALSE(soundOnly->video);
}

TEST(RecordingPlanRule, ContainerAndCodecTable)
{
    struct Case {
        int recordVideo, fileFormat;
        const char* extension;
        int video, audio;
    };
    // Format 1 gives AVI with Xvid and MP3; formats 2, 3 and 4 give flv, wmv and asf with codec
    // ids 0; any other format falls back to AVI with Xvid and no audio codec; recordVideo 5 counts
    // as video; without video, formats 1 and 3 give mp3.
    const Case cases[] = {
        {1, 1, "avi", CODEC_ID_MPEG4_XVID, CODEC_ID_MP3}, {1, 2, "flv", 0, 0}, {1, 3, "wmv", 0, 0},
        {1, 4, "asf", 0, 0}, {1, 7, "avi", CODEC_ID_MPEG4_XVID, 0}, {1, 0, "avi", CODEC_ID_MPEG4_XVID, 0},
        {5, -3, "avi", CODEC_ID_MPEG4_XVID, 0}, {0, 1, "mp3", 0, CODEC_ID_MP3}, {0, 3, "mp3", 0, CODEC_ID_MP3},
    };
    for (const Case& c : cases) {
        SettingRecord settings{};
        settings.recordVideo = c.recordVideo;
        settings.fileFormat = c.fileFormat;
        const OutputFormat format = OutputFormatFor(settings);
        EXPECT_STREQ(format.extension, c.extension) << c.recordVideo << "/" << c.fileFormat;
        EXPECT_EQ(format.videoCodecId, c.video) << c.recordVideo << "/" << c.fileFormat;
        EXPECT_EQ(format.audioCodecId, c.audio) << c.recordVideo << "/" << c.fileFormat;
    }
    // The MP3 id is pinned to 86017.
    EXPECT_EQ(CODEC_ID_MP3, 86017);
}

TEST(AdaptiveInterval, FollowsTheVideoBacklogAndNeverGoesBelowZero)
{
    CAdaptiveInterval interval(200);
    std::vector<int> sleeps;
    for (int count : {0, 1, 1, 3, 2})
        sleeps.push_back(interval.Update(count));
    // Each call moves the interval up 50 ms if the count rose since the last call, down 50 ms if
    // it fell, and leaves it alone if it stayed the same, starting from a count of 0: 0, 1, 1, 3,
    // 2 gives 200, 250, 250, 300, 250.
    EXPECT_EQ(sleeps, (std::vector<int>{200, 250, 250, 300, 250}));

    CAdaptiveInterval shrinking(33);
    EXPECT_EQ(shrinking.Update(10), 83);
    EXPECT_EQ(shrinking.Update(9), 33);
    // The interval is clamped at 0 and stays there: 83 falls to 33 and then 0, a further fall
    // keeps 0, and one rise gives 50.
    EXPECT_EQ(shrinking.Update(8), 0);
    EXPECT_EQ(shrinking.Update(7), 0);
    EXPECT_EQ(shrinking.Update(8), 50);
}

TEST(OutputFileName, ElevenNamesInOneMinuteThenNone)
{
    CTempDir dir;
    const platform::LocalClock clock = [] { return platform::LocalTime{2009, 6, 5, 9, 5, 59}; };
    const std::string folder = dir / "out";
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) {
        names.push_back(BuildOutputFileName(folder, "avi", clock));
        // Touching each name makes the next call see it as taken.
        Touch(names.back());
    }
    // The name is yyyymmdd_hhmm, without seconds; later names add _1 up to _10.
    EXPECT_EQ(names[0], folder + "/20090605_0905.avi");
    EXPECT_EQ(names[1], folder + "/20090605_0905_1.avi");
    EXPECT_EQ(names[10], folder + "/20090605_0905_10.avi");
    // With the plain name and _1 to _10 all taken, the next call gives "".
    EXPECT_EQ(BuildOutputFileName(folder, "avi", clock), "");
    // Another extension is another name; a freed slot is taken again.
    EXPECT_EQ(BuildOutputFileName(folder + "/", "mp3", clock), folder + "/20090605_0905.mp3");
    // Removing the _4 file frees that slot, and the next call takes it, since all the slots before
    // it are still taken.
    std::remove(names[4].c_str());
    EXPECT_EQ(BuildOutputFileName(folder, "avi", clock), names[4]);
}

TEST(OutputFileName, OneClockReadingPerName)
{
    CTempDir dir;
    // A minute that turns while the suffixes are tried must not mix two times.
    int readings = 0;
    const platform::LocalClock clock = [&readings] {
        ++readings;
        // The first reading gives 23:59 and every later one a different minute, so any second
        // reading would change the name.
        return platform::LocalTime{2024, 12, 31, 23, 59 + (readings > 1 ? 1 : 0), 0};
    };
    Touch(dir / "20241231_2359.flv");
    EXPECT_EQ(BuildOutputFileName(dir.Path(), "flv", clock), dir / "20241231_2359_1.flv");
    // Two names were tried, but the clock was read only once.
    EXPECT_EQ(readings, 1);
}

TEST(OutputFileName, FolderMadeWhenMissingRefusedWhenNotAFolder)
{
    CTempDir dir;
    const platform::LocalClock clock = [] { return platform::LocalTime{2010, 1, 2, 3, 4, 5}; };
    // The missing folders a, b and c are all created.
    EXPECT_EQ(BuildOutputFileName(dir / "a/b/c", "wmv", clock), dir / "a/b/c/20100102_0304.wmv");
    struct stat info {};
    EXPECT_EQ(::stat((dir / "a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    Touch(dir / "plain");
    // A plain file in place of the folder, or in place of one of its parents, gives "".
    EXPECT_EQ(BuildOutputFileName(dir / "plain", "avi", clock), "");
    EXPECT_EQ(BuildOutputFileName(dir / "plain/sub", "avi", clock), "");
}
