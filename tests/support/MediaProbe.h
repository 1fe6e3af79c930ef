#pragma once
// Reads back a recorded file with libavformat/libavcodec: its streams, its decoded pictures
// (luma only) and its decoded sound (first channel).

#include <cstdint>
#include <string>
#include <vector>

namespace testenv {

struct ProbedStream {
    std::string type;  // "video" or "audio"
    std::string codecName;
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;  // the stream's nominal rate (r_frame_rate)
    int sampleRateHz = 0;
    int channels = 0;
};

struct ProbedFile {
    bool opened = false;
    std::string containerName;
    std::vector<ProbedStream> streams;
    int decodeErrors = 0;
    // Decoded video: one luma plane per frame, in presentation order.
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> lumaFrames;
    std::vector<double> frameTimesSeconds;
    // Decoded sound, first channel, as floats in [-1, 1].
    int sampleRateHz = 0;
    std::vector<float> samples;
    double firstSampleSeconds = 0;

    const ProbedStream* Stream(const std::string& type) const;
    double VideoSeconds() const;  // frames / nominal rate
    double SoundSeconds() const;  // samples / rate
};

// Decodes the whole file (video and sound).
ProbedFile ProbeFile(const std::string& path);

// Power of one frequency in a stretch of samples (Goertzel), normalised by its length.
double TonePower(const float* samples, std::size_t count, int sampleRateHz, double frequencyHz);
// The frequency in [minHz, maxHz] (stepHz apart) with the most power.
double DominantFrequency(const float* samples, std::size_t count, int sampleRateHz, double minHz, double maxHz,
                         double stepHz);
// Root mean square of a stretch of samples.
double Rms(const float* samples, std::size_t count);

}  // namespace testenv
