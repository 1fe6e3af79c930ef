/*
 * Decodes a media file with FFmpeg for test checks. ProbeFile lists every stream, then decodes the
 * first video stream and the first audio stream it finds. For video it keeps each frame's first
 * plane, row by row, with its timestamp; for audio it keeps the first channel converted to float.
 * ProbedFile's helpers turn those counts into durations, and TonePower, DominantFrequency and Rms
 * measure a run of samples. The unique_ptr deleters tie every FFmpeg object to scope, so early
 * returns release them.
 */
#include "MediaProbe.h"

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace testenv {
namespace {

// The FFmpeg free functions take a pointer to the pointer, so each deleter passes the address of
// its own copy.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// Returns null if no decoder exists for the codec or any setup step fails; the packets of that
// stream are then skipped.
std::unique_ptr<AVCodecContext, CodecFree> OpenDecoder(const AVStream* stream)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return nullptr;
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) < 0)
        return nullptr;
    return context;
}

}  // namespace

const ProbedStream* ProbedFile::Stream(const std::string& type) const
{
    // Returns the first stream of that type, or null.
    for (const ProbedStream& stream : streams) {
        if (stream.type == type)
            return &stream;
    }
    return nullptr;
}

double ProbedFile::VideoSeconds() const
{
    const ProbedStream* video = Stream("video");
    // Divides the decoded frames by the stream's frame rate: 60 frames at 30 fps is 2 s. Gives 0
    // without a video stream or with a zero rate.
    return video && video->framesPerSecond > 0 ? static_cast<double>(lumaFrames.size()) / video->framesPerSecond : 0;
}

double ProbedFile::SoundSeconds() const
{
    // samples holds one channel, so its length over the rate is the sound duration: 96000 samples
    // at 48000 Hz is 2 s.
    return sampleRateHz > 0 ? static_cast<double>(samples.size()) / sampleRateHz : 0;
}

ProbedFile ProbeFile(const std::string& path)
{
    ProbedFile result;
    AVFormatContext* raw = nullptr;
    // On any failure before stream info is found, the result comes back with opened false and
    // nothing else filled.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return result;
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return result;
    result.opened = true;
    result.containerName = raw->iformat->name;

    int videoIndex = -1;
    int audioIndex = -1;
    // Every stream is listed in index order, but only the first video stream and the first audio
    // stream are decoded.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* stream = raw->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        ProbedStream probed;
        probed.codecName = avcodec_get_name(parameters->codec_id);
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            probed.type = "video";
            probed.width = parameters->width;
            probed.height = parameters->height;
            probed.framesPerSecond = av_q2d(stream->r_frame_rate);
            if (videoIndex < 0)
                videoIndex = static_cast<int>(i);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            probed.type = "audio";
            probed.sampleRateHz = parameters->sample_rate;
            probed.channels = parameters->ch_layout.nb_channels;
            if (audioIndex < 0)
                audioIndex = static_cast<int>(i);
        } else {
            probed.type = "other";
        }
        result.streams.push_back(probed);
    }

    std::unique_ptr<AVCodecContext, CodecFree> video;
    std::unique_ptr<AVCodecContext, CodecFree> audio;
    if (videoIndex >= 0)
        video = OpenDecoder(raw->streams[videoIndex]);
    if (audioIndex >= 0)
        audio = OpenDecoder(raw->streams[audioIndex]);
    std::unique_ptr<SwrContext, SwrFree> converter;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    bool firstSound = true;

    // Drains every frame the decoder has ready. Timestamps convert with the stream's time base, so
    // pts 3000 at 1/90000 is about 0.033 s; a missing timestamp counts as 0.
    auto receive = [&](AVCodecContext* decoder, int streamIndex) {
        const AVRational timeBase = raw->streams[streamIndex]->time_base;
        while (avcodec_receive_frame(decoder, frame.get()) == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            const double seconds = pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(pts) * av_q2d(timeBase);
            if (decoder == video.get()) {
                result.width = frame->width;
                result.height = frame->height;
                std::vector<uint8_t> luma(static_cast<std::size_t>(frame->width) * frame->height);
                // Rows are copied one by one because linesize can be wider than the picture.
                for (int y = 0; y < frame->height; ++y)
                    std::memcpy(&luma[static_cast<std::size_t>(y) * frame->width],
                                frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                                static_cast<std::size_t>(frame->width));
                result.lumaFrames.push_back(std::move(luma));
                result.frameTimesSeconds.push_back(seconds);
            } else {
                // The converter is set up from the first audio frame, with the same layout and
                // rate and float planar output. If setup fails, the error is counted and the rest
                // of this drain is dropped; the next frame tries the setup again.
                if (firstSound) {
                    result.firstSampleSeconds = seconds;
                    result.sampleRateHz = frame->sample_rate;
                    SwrContext* swr = nullptr;
                    swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                        &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr);
                    converter.reset(swr);
                    if (!swr || swr_init(swr) < 0) {
                        ++result.decodeErrors;
                        return;
                    }
                    firstSound = false;
                }
                std::vector<std::vector<float>> planes(static_cast<std::size_t>(frame->ch_layout.nb_channels),
                                                       std::vector<float>(static_cast<std::size_t>(frame->nb_samples)));
                std::vector<uint8_t*> outputs;
                for (auto& plane : planes)
                    outputs.push_back(reinterpret_cast<uint8_t*>(plane.data()));
                // Only the first channel's converted samples are kept.
                const int converted = swr_convert(converter.get(), outputs.data(), frame->nb_samples,
                                                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                if (converted > 0)
                    result.samples.insert(result.samples.end(), planes[0].begin(), planes[0].begin() + converted);
            }
        }
    };

    // Packets of streams that are not decoded are only released.
    while (av_read_frame(raw, packet.get()) >= 0) {
        AVCodecContext* decoder = packet->stream_index == videoIndex   ? video.get()
                                  : packet->stream_index == audioIndex ? audio.get()
                                                                       : nullptr;
        if (decoder) {
            // A refused packet is counted as an error, but the decoder is still drained.
            if (avcodec_send_packet(decoder, packet.get()) < 0)
                ++result.decodeErrors;
            receive(decoder, packet->stream_index);
        }
        av_packet_unref(packet.get());
    }
    if (video) {
        // A null packet flushes the decoder, so the frames it still holds are drained too.
        avcodec_send_packet(video.get(), nullptr);
        receive(video.get(), videoIndex);
    }
    if (audio) {
        avcodec_send_packet(audio.get(), nullptr);
        receive(audio.get(), audioIndex);
    }
    return result;
}

double TonePower(const float* samples, std::size_t count, int sampleRateHz, double frequencyHz)
{
    // Goertzel filter: one recurrence step per sample, then the power at the chosen frequency. At
    // 48000 Hz and 1000 Hz the coefficient is 2cos(2π/48), about 1.983.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequencyHz / sampleRateHz);
    double previous = 0;
    double beforePrevious = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // Dividing by count squared keeps a steady tone's result from growing with length; no samples
    // gives 0.
    return count ? power / (static_cast<double>(count) * static_cast<double>(count)) : 0;
}

double DominantFrequency(const float* samples, std::size_t count, int sampleRateHz, double minHz, double maxHz,
                         double stepHz)
{
    // Tries every frequency from minHz to maxHz inclusive in steps of stepHz, which must be
    // positive. The first frequency with the highest power wins, and minHz comes back when minHz
    // exceeds maxHz.
    double best = minHz;
    double bestPower = -1;
    for (double frequency = minHz; frequency <= maxHz; frequency += stepHz) {
        const double power = TonePower(samples, count, sampleRateHz, frequency);
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

double Rms(const float* samples, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    // Root of the mean square: {0.5, -0.5} gives 0.5, and no samples gives 0.
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

}  // namespace testenv
