// The recording device on a private PulseAudio server whose default source carries a 440 Hz
// sine: blocks, their order and the stop/start seam are checked on the raw samples.

#include "PeerWaveAudioIn.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kBufferBytes = 1152;

// What the handler received, in order.
struct CReceived {
    std::mutex lock;  // the device's thread appends, the test reads
    std::vector<int16_t> samples;
    std::vector<int> blockBytes;

    PeerWaveAudioIn::DataHandler Handler()
    {
        return [this](int byteCount, std::unique_ptr<uint8_t[]> block) {
            std::lock_guard guard(lock);
            blockBytes.push_back(byteCount);
            const std::size_t begin = samples.size();
            samples.resize(begin + static_cast<std::size_t>(byteCount) / 2);
            std::memcpy(samples.data() + begin, block.get(), static_cast<std::size_t>(byteCount) / 2 * 2);
        };
    }
    std::size_t ByteCount()
    {
        std::lock_guard guard(lock);
        return samples.size() * 2;
    }
};

// Places where the left channel of a stereo sine stops following the sine: a sample that the
// two before it do not predict. Neighbouring flagged samples count as one place.
int Discontinuities(const std::vector<int16_t>& stereo, double frequencyHz, int sampleRateHz)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequencyHz / sampleRateHz);
    int places = 0;
    std::size_t lastFlagged = 0;
    for (std::size_t frame = 2; 2 * frame < stereo.size(); ++frame) {
        const double predicted = coefficient * stereo[2 * (frame - 1)] - stereo[2 * (frame - 2)];
        if (std::abs(stereo[2 * frame] - predicted) > 200) {
            if (places == 0 || frame > lastFlagged + 2)
                ++places;
            lastFlagged = frame;
        }
    }
    return places;
}

class PeerWaveAudioInTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!m_sound)
            ::unsetenv("PULSE_SERVER");
    }
    void StartSoundServer()
    {
        m_sound = std::make_unique<testenv::CPrivateSoundServer>();
        ASSERT_TRUE(m_sound->Ready());
    }
    bool OpenStereo()
    {
        m_in.SetFormat(16, 44100, 2);
        m_in.SetBufferSize(kBufferBytes);
        m_in.SetHandler(m_received.Handler(), PeerWaveAudioIn::MODE_CALL_HANDLER);
        return m_in.Open();
    }

    testenv::CIsolatedHome m_home;
    testenv::CTempDir m_dir;
    std::unique_ptr<testenv::CPrivateSoundServer> m_sound;
    CReceived m_received;
    PeerWaveAudioIn m_in;  // last: closed before what its handler uses goes away
};

TEST_F(PeerWaveAudioInTest, SetFormatDescribesPcm)
{
    const WaveFormat initial = m_in.Format();
    EXPECT_EQ(8000u, initial.samplesPerSec);
    EXPECT_EQ(1, initial.channels);
    EXPECT_EQ(8, initial.bitsPerSample);
    EXPECT_EQ(1, initial.blockAlign);

    ASSERT_TRUE(m_in.SetFormat(16, 44100, 2));
    const WaveFormat format = m_in.Format();
    EXPECT_EQ(1, format.formatTag);
    EXPECT_EQ(4, format.blockAlign);
    EXPECT_EQ(44100u * 4, format.avgBytesPerSec);
    EXPECT_EQ(0, format.extraSize);
}

TEST_F(PeerWaveAudioInTest, NoServerMeansNoDevice)
{
    ::setenv("PULSE_SERVER", ("unix:" + m_dir / "no-server").c_str(), 1);
    EXPECT_FALSE(OpenStereo());
    EXPECT_FALSE(m_in.IsOpen());
    EXPECT_FALSE(m_in.PrepareBuffers());
    m_in.Start();
    std::this_thread::sleep_for(100ms);
    m_in.Stop();
    m_in.Reset();
    m_in.Close();
    EXPECT_EQ(0u, m_received.ByteCount());
}

TEST_F(PeerWaveAudioInTest, BlocksArriveInOrderWithNothingLostOrDoubledAtAPause)
{
    StartSoundServer();
    ASSERT_TRUE(OpenStereo());
    EXPECT_FALSE(m_in.SetFormat(8, 8000, 1));
    EXPECT_EQ(44100u, m_in.Format().samplesPerSec);

    m_in.Start();
    std::this_thread::sleep_for(1s);
    m_in.Stop();
    std::this_thread::sleep_for(100ms);
    const std::size_t atPause = m_received.ByteCount();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(atPause, m_received.ByteCount()) << "sound arrived while stopped";
    m_in.Start();
    std::this_thread::sleep_for(1s);
    m_in.SetStopMarker(true);
    m_in.Reset();
    m_in.Close();

    std::lock_guard guard(m_received.lock);
    EXPECT_NEAR(2.0 * 44100 * 4, static_cast<double>(m_received.samples.size() * 2), 0.25 * 44100 * 4);
    // Whole buffers, but for the one handed back at the pause and those the reset returns.
    int partial = 0;
    for (int bytes : m_received.blockBytes)
        partial += bytes != kBufferBytes;
    EXPECT_LE(partial, 1 + 5);
    // The tone runs on unbroken except at the one seam where the pause cut it.
    EXPECT_LE(Discontinuities(m_received.samples, 440, 44100), 1);
}

TEST_F(PeerWaveAudioInTest, LosingTheServerIsReportedAndCloseStillWorks)
{
    StartSoundServer();
    ASSERT_TRUE(OpenStereo());
    m_in.Start();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(m_in.Failed());
    m_sound->Kill();
    for (int i = 0; i < 300 && !m_in.Failed(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(m_in.Failed());
    const auto start = std::chrono::steady_clock::now();
    m_in.Stop();
    m_in.Close();
    EXPECT_FALSE(m_in.IsOpen());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_GT(m_received.ByteCount(), 0u);
}

}  // namespace
