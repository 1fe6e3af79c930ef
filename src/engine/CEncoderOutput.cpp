/*
 * Builds and drives one recording's libav output. Open guesses the container, adds a video and an
 * audio stream with their encoders and writes the header. Pictures reach EncodeLocked through
 * EncodePicture or EncodeLastPicture and are queued under m_encodeLock; sound enters the FIFO
 * through AppendSound or AppendSilenceUntil and leaves in whole frames through EncodeSound,
 * EncodeReadBuffer and EncodeSoundFrame. The writer pulls from both packet queues, choosing by
 * SoundIsDue, then restamps and muxes each packet. Finish runs last: it pads the shorter stream,
 * drains both encoders, empties the queues and closes the file.
 */
#include "CEncoderOutput.h"

#include "CodecIds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Room the sound FIFO starts with, and the most it may hold: a minute of sound. More only
// piles up when the audio worker is starved, and then the newest sound is dropped.
constexpr int kFifoReserveBytes = 192000;
// 60 s × 44100 samples × 4 bytes = 10,584,000 bytes.
constexpr std::size_t kFifoLimitBytes =
    std::size_t{60} * CEncoderOutput::kSampleRateHz * CEncoderOutput::kBytesPerSampleFrame;
// Samples per frame for encoders that take any count (PCM).
constexpr int kVariableFrameSamples = 1024;
// The encoder's group-of-pictures size: the distance between intra pictures.
constexpr int kGroupOfPictures = 12;

// Knows only the container default and Xvid; any other id gives none, and AddVideoStream then
// fails Open. For Xvid, libxvid is preferred and libav's own MPEG-4 encoder is the fallback.
const AVCodec* FindVideoEncoder(int codecId, AVCodecID containerDefault)
{
    switch (codecId) {
    case CODEC_ID_CONTAINER_DEFAULT:
        return avcodec_find_encoder(containerDefault);
    case CODEC_ID_MPEG4_XVID:
        if (const AVCodec* xvid = avcodec_find_encoder_by_name("libxvid"))
            return xvid;
        return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    default:
        return nullptr;
    }
}

// The same choice for sound: libmp3lame first for MP3, then libav's own MP3 encoder; unknown ids
// give none.
const AVCodec* FindAudioEncoder(int codecId, AVCodecID containerDefault)
{
    switch (codecId) {
    case CODEC_ID_CONTAINER_DEFAULT:
        return avcodec_find_encoder(containerDefault);
    case CODEC_ID_MP3:
        if (const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame"))
            return lame;
        return avcodec_find_encoder(AV_CODEC_ID_MP3);
    default:
        return nullptr;
    }
}

// Interleaved 16-bit when the encoder takes it, else the encoder's first format.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec)
{
    // An encoder that lists no formats is taken to accept interleaved 16-bit, the FIFO's own
    // layout.
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
        if (*format == AV_SAMPLE_FMT_S16)
            return AV_SAMPLE_FMT_S16;
    }
    // Any other format is reached by the resampler that AddAudioStream makes.
    return codec->sample_fmts[0];
}

// Containers that keep the streams' headers in their own global header.
bool WantsGlobalHeader(const AVOutputFormat* container)
{
    for (const char* name : {"mp4", "mov", "3gp"}) {
        if (std::strcmp(container->name, name) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<CEncoderOutput> CEncoderOutput::Open(const Settings& settings)
{
    const char* fileName = settings.fileName.c_str();
    // The container comes from the file name's extension.
    const AVOutputFormat* container = av_guess_format(nullptr, fileName, nullptr);
    if (!container)
        container = av_guess_format("mpeg", nullptr, nullptr);
    if (!container)
        return nullptr;
    AVCodecID videoId = container->video_codec;
    // The mp3 container's video codec is for a cover picture: a sound recording has none.
    if (std::strcmp(container->name, "mp3") == 0)
        videoId = AV_CODEC_ID_NONE;
    // A stream is added when the settings name a codec or the container has a default one. For
    // example, an mp3 file with default codecs gets only sound.
    const bool wantVideo = settings.videoCodecId != CODEC_ID_CONTAINER_DEFAULT || videoId != AV_CODEC_ID_NONE;
    const bool wantAudio =
        settings.audioCodecId != CODEC_ID_CONTAINER_DEFAULT || container->audio_codec != AV_CODEC_ID_NONE;

    // A plain new, because the constructor is private.
    std::unique_ptr<CEncoderOutput> output(new CEncoderOutput());
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, container, nullptr, fileName) < 0 || !format)
        return nullptr;
    output->m_format.reset(format);

    if (wantVideo && !output->AddVideoStream(settings, videoId))
        return nullptr;
    if (wantAudio && !output->AddAudioStream(settings.audioCodecId, container->audio_codec))
        return nullptr;

    // AVFMT_NOFILE containers write no file of their own; the others get an AVIO handle on the
    // file name.
    if (!(container->flags & AVFMT_NOFILE) && avio_open(&format->pb, fileName, AVIO_FLAG_WRITE) < 0)
        return nullptr;
    if (avformat_write_header(format, nullptr) < 0) {
        // Packets after a failed header would go to a muxer that was never set up.
        output.reset();
        // The output is released first, then the file this call created is removed.
        if (!(container->flags & AVFMT_NOFILE))
            std::remove(fileName);
        return nullptr;
    }
    return output;
}

bool CEncoderOutput::AddVideoStream(const Settings& settings, AVCodecID containerDefault)
{
    const AVCodec* codec = FindVideoEncoder(settings.videoCodecId, containerDefault);
    if (!codec)
        return false;
    // Settings values are checked before they become integers: a rate below 1 makes no time base.
    const float framesPerSecond = settings.framesPerSecond;
    const float bitsPerSecond = settings.videoBitsPerSecond;
    // NaN fails both range tests, since every comparison with it is false.
    if (!(framesPerSecond >= 1.0f && framesPerSecond <= 1000.0f) || !(bitsPerSecond >= 0.0f && bitsPerSecond <= 2e9f))
        return false;
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (!stream)
        return true;  // left out, as a stream that cannot be added
    // Video streams get id 0 and audio streams id 1.
    stream->id = 0;
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return false;
    // The rate is truncated, e.g. 29.97 becomes 29 frames per second, and all later frame counts
    // use it.
    m_framesPerSecond = static_cast<int>(framesPerSecond);
    context->bit_rate = static_cast<int64_t>(bitsPerSecond);
    context->width = settings.frameWidthPx;
    context->height = settings.frameHeightPx;
    // With time base 1/fps, a pts counts frames: at 25 fps, pts 50 is 2 s.
    context->time_base = AVRational{1, m_framesPerSecond};
    context->framerate = AVRational{m_framesPerSecond, 1};
    context->gop_size = kGroupOfPictures;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    if (codec->id == AV_CODEC_ID_MPEG2VIDEO)
        context->max_b_frames = 2;
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO)
        context->mb_decision = 2;
    if (WantsGlobalHeader(m_format->oformat))
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    if (avcodec_parameters_from_context(stream->codecpar, context.get()) < 0)
        return false;
    // write_header may change the stream's time base. m_videoTimeBase keeps the encoder's, so
    // WriteVideoPacket can rescale from it.
    stream->time_base = context->time_base;
    m_videoTimeBase = context->time_base;

    // Until the first picture arrives, the picture repeated is black.
    m_current.reset(av_frame_alloc());
    m_spare.reset(av_frame_alloc());
    m_last.reset(av_frame_alloc());
    m_videoPacket.reset(av_packet_alloc());
    if (!m_current || !m_spare || !m_last || !m_videoPacket)
        return false;
    m_current->format = context->pix_fmt;
    m_current->width = context->width;
    m_current->height = context->height;
    if (av_frame_get_buffer(m_current.get(), 0) < 0)
        return false;
    // av_image_fill_black takes ptrdiff_t strides, while the frame holds int ones.
    const ptrdiff_t lineSizes[4] = {m_current->linesize[0], m_current->linesize[1], m_current->linesize[2],
                                    m_current->linesize[3]};
    // This is limited-range black. Once m_last references the buffer, m_current is no longer
    // writable, which EncodePicture relies on.
    if (av_image_fill_black(m_current->data, lineSizes, context->pix_fmt, AVCOL_RANGE_MPEG, context->width,
                            context->height) < 0 ||
        av_frame_ref(m_last.get(), m_current.get()) < 0)
        return false;
    m_frameWidthPx = context->width;
    m_frameHeightPx = context->height;
    m_pixelFormat = context->pix_fmt;
    m_videoCodec = std::move(context);
    // The stream pointer is set last, so HasVideo holds only for a fully set-up stream.
    m_videoStream = stream;
    return true;
}

bool CEncoderOutput::AddAudioStream(int audioCodecId, AVCodecID containerDefault)
{
    const AVCodec* codec = FindAudioEncoder(audioCodecId, containerDefault);
    if (!codec)
        return false;
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (!stream)
        return true;
    stream->id = 1;
    AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return false;
    context->bit_rate = kAudioBitsPerSecond;
    context->sample_rate = kSampleRateHz;
    // This is the default layout for two channels, i.e. stereo.
    av_channel_layout_default(&context->ch_layout, kChannels);
    context->time_base = AVRational{1, kSampleRateHz};
    context->sample_fmt = ChooseSampleFormat(codec);
    if (WantsGlobalHeader(m_format->oformat))
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    if (avcodec_parameters_from_context(stream->codecpar, context.get()) < 0)
        return false;
    stream->time_base = context->time_base;
    m_audioTimeBase = context->time_base;
    m_soundDelaySamples = std::max(0, context->initial_padding);
    // PCM encoders report no fixed size and get 1024 samples, so m_audioReadBytes becomes 1024 × 4
    // = 4096.
    m_audioFrameSize = context->frame_size > 1 ? context->frame_size : kVariableFrameSamples;
    m_fixedSoundFrames = context->frame_size > 1 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    m_audioReadBytes = m_audioFrameSize * kBytesPerSampleFrame;

    m_soundFrame.reset(av_frame_alloc());
    m_soundPacket.reset(av_packet_alloc());
    if (!m_soundFrame || !m_soundPacket)
        return false;
    m_soundFrame->nb_samples = m_audioFrameSize;
    m_soundFrame->format = context->sample_fmt;
    m_soundFrame->sample_rate = kSampleRateHz;
    if (av_channel_layout_copy(&m_soundFrame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(m_soundFrame.get(), 0) < 0)
        return false;
    // The resampler keeps the rate and the layout and changes only the sample format.
    if (context->sample_fmt != AV_SAMPLE_FMT_S16) {
        SwrContext* resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &context->ch_layout, context->sample_fmt, kSampleRateHz,
                                &context->ch_layout, AV_SAMPLE_FMT_S16, kSampleRateHz, 0, nullptr) < 0)
            return false;
        m_resampler.reset(resampler);
        if (swr_init(resampler) < 0)
            return false;
    }
    m_readBuffer.assign(static_cast<std::size_t>(m_audioReadBytes), 0);
    m_fifo.reset(av_fifo_alloc2(kFifoReserveBytes + 1, 1, AV_FIFO_FLAG_AUTO_GROW));
    if (!m_fifo)
        return false;
    // Writes that would grow the FIFO past a minute of sound fail, so AppendSound refuses the
    // newest bytes.
    av_fifo_auto_grow_limit(m_fifo.get(), kFifoLimitBytes);
    m_audioCodec = std::move(context);
    // The stream pointer is set last, as for video, so HasAudio means the stream is complete.
    m_audioStream = stream;
    return true;
}

CEncoderOutput::~CEncoderOutput() = default;

int CEncoderOutput::EncodePicture(int width, int height, const uint8_t* bgra)
{
    if (!HasVideo() || !bgra)
        return 0;
    // The cached scaler is rebuilt when the picture's size changes, so a resized capture area
    // is never read past its end.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), width, height, AV_PIX_FMT_BGR0, m_frameWidthPx,
                                        m_frameHeightPx, m_pixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_scaler)
        return -1;
    // m_last still references the picture encoded before: scale into the other one.
    if (!av_frame_is_writable(m_current.get()))
        std::swap(m_current, m_spare);
    // When the encoder still holds the spare too, this frame's reference is dropped and a fresh
    // buffer is taken. A failed allocation drops the picture and still returns 0.
    if (!av_frame_is_writable(m_current.get())) {
        av_frame_unref(m_current.get());
        m_current->format = m_pixelFormat;
        m_current->width = m_frameWidthPx;
        m_current->height = m_frameHeightPx;
        if (av_frame_get_buffer(m_current.get(), 0) < 0)
            return 0;
    }
    const uint8_t* const sourcePlanes[1] = {bgra};
    // Rows are taken as tightly packed, 4 bytes per pixel: 1280 pixels make 5120 bytes.
    const int sourceStrides[1] = {width * 4};
    sws_scale(m_scaler.get(), sourcePlanes, sourceStrides, 0, height, m_current->data, m_current->linesize);

    // Scaling runs unlocked because m_current belongs to the recording thread alone. Only the
    // encode and the hand-over into m_last are serialised.
    std::lock_guard lock(m_encodeLock);
    EncodeLocked(m_current.get());
    // m_last moves to the new picture; the old buffer stays alive while the encoder or m_spare
    // still refers to it.
    av_frame_unref(m_last.get());
    av_frame_ref(m_last.get(), m_current.get());
    return 0;
}

bool CEncoderOutput::EncodeLastPicture()
{
    if (!HasVideo())
        return false;
    std::lock_guard lock(m_encodeLock);
    // A picture without a buffer is never sent.
    return m_last->buf[0] && EncodeLocked(m_last.get());
}

bool CEncoderOutput::EncodeLocked(AVFrame* picture)
{
    if (picture) {
        // Each encode, repeats included, takes the next frame number, so a repeated picture fills
        // its frame of time. Resetting pict_type leaves the choice of picture type to the encoder.
        picture->pts = m_nextVideoPts++;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
    }
    // A null picture puts the encoder into draining, after which receive returns the held-back
    // packets.
    if (avcodec_send_frame(m_videoCodec.get(), picture) < 0)
        return false;
    bool queued = false;
    AVPacket* packet = m_videoPacket.get();
    while (avcodec_receive_packet(m_videoCodec.get(), packet) == 0) {
        packet->stream_index = m_videoStream->index;
        // The writer adds duration to its frame count, so a packet without one counts as a single
        // frame.
        if (packet->duration <= 0)
            packet->duration = 1;
        // Put comes before the ||, so every packet is queued even after one has already succeeded.
        queued = m_videoPackets.Put(packet) == 0 || queued;
        av_packet_unref(packet);
    }
    return queued;
}

bool CEncoderOutput::AppendSound(const uint8_t* bytes, int byteCount)
{
    if (!HasAudio() || !bytes || byteCount < 0)
        return false;
    {
        std::lock_guard lock(m_fifoLock);
        // A write past the FIFO's limit keeps nothing, and the count grows only by bytes that were
        // kept.
        if (av_fifo_write(m_fifo.get(), bytes, static_cast<std::size_t>(byteCount)) < 0)
            return false;
        m_soundBytesIn += byteCount;
    }
    // The worker is notified after the lock is released, so it can take the lock at once.
    m_fifoChanged.notify_all();
    return true;
}

void CEncoderOutput::AppendSilenceUntil(double soundSeconds)
{
    if (!HasAudio())
        return;
    static const uint8_t kSilence[4096] = {};
    // Whole sample frames are taken before the bytes, so the target stays a multiple of 4: 2.5 s
    // gives 110,250 samples, i.e. 441,000 bytes.
    const int64_t targetBytes = static_cast<int64_t>(soundSeconds * kSampleRateHz) * kBytesPerSampleFrame;
    std::lock_guard lock(m_fifoLock);
    while (m_soundBytesIn < targetBytes) {
        const int64_t piece = std::min<int64_t>(targetBytes - m_soundBytesIn, sizeof kSilence);
        // Once the FIFO is at its limit, the padding stops short.
        if (av_fifo_write(m_fifo.get(), kSilence, static_cast<std::size_t>(piece)) < 0)
            return;
        m_soundBytesIn += piece;
    }
}

int64_t CEncoderOutput::SoundBytesReceived()
{
    std::lock_guard lock(m_fifoLock);
    return m_soundBytesIn;
}

void CEncoderOutput::WaitForSound(std::chrono::milliseconds timeout)
{
    if (!HasAudio())
        return;
    std::unique_lock lock(m_fifoLock);
    // A WakeSoundWaiter call during the wait changes the count and ends it. The predicate also
    // returns at once when a frame is already waiting, and it absorbs spurious wakeups.
    const uint64_t wakeCount = m_fifoWakeCount;
    m_fifoChanged.wait_for(lock, timeout, [&] {
        return av_fifo_can_read(m_fifo.get()) >= static_cast<std::size_t>(m_audioReadBytes) ||
               m_fifoWakeCount != wakeCount;
    });
}

void CEncoderOutput::WakeSoundWaiter()
{
    {
        std::lock_guard lock(m_fifoLock);
        ++m_fifoWakeCount;
    }
    m_fifoChanged.notify_all();
}

void CEncoderOutput::EncodeSound()
{
    if (!HasAudio())
        return;
    for (;;) {
        {
            std::lock_guard lock(m_fifoLock);
            // A read larger than what is waiting fails and takes nothing, so only whole frames
            // leave, and a partial one stays for the next call or for EndSound. The lock is
            // released during the encode, so the device can keep appending.
            if (av_fifo_read(m_fifo.get(), m_readBuffer.data(), m_readBuffer.size()) < 0)
                return;
        }
        EncodeReadBuffer();
    }
}

bool CEncoderOutput::EncodeReadBuffer()
{
    AVFrame* frame = m_soundFrame.get();
    // The encoder may still reference the previous frame's buffer; in that case a new one is taken
    // rather than overwriting it.
    if (av_frame_make_writable(frame) < 0)
        return false;
    if (m_resampler) {
        const uint8_t* input[1] = {m_readBuffer.data()};
        if (swr_convert(m_resampler.get(), frame->data, m_audioFrameSize, input, m_audioFrameSize) < 0)
            return false;
    } else {
        // Interleaved 16-bit is a single plane of exactly m_readBuffer.size() bytes.
        std::memcpy(frame->data[0], m_readBuffer.data(), m_readBuffer.size());
    }
    // The pts is counted in samples, matching the 1/44100 time base.
    frame->pts = m_nextAudioPts;
    m_nextAudioPts += m_audioFrameSize;
    EncodeSoundFrame(frame);
    return true;
}

void CEncoderOutput::EncodeSoundFrame(AVFrame* frame)
{
    if (avcodec_send_frame(m_audioCodec.get(), frame) < 0)
        return;
    AVPacket* packet = m_soundPacket.get();
    while (avcodec_receive_packet(m_audioCodec.get(), packet) == 0) {
        packet->stream_index = m_audioStream->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        const int64_t samples = DecodedSamples(*packet);
        if (m_audioPackets.Put(packet) == 0)
            m_soundSamplesEncoded += samples;
        av_packet_unref(packet);
    }
}

int64_t CEncoderOutput::DecodedSamples(const AVPacket& packet) const
{
    // With fixed frames, a short last packet of duration 500 from a 1152-sample encoder still
    // counts as 1152.
    return m_fixedSoundFrames || packet.duration <= 0 ? m_audioFrameSize : packet.duration;
}

void CEncoderOutput::EndSound(int64_t untilSamples)
{
    // Whole frames are encoded first; at most a partial frame is left after this.
    EncodeSound();
    // Less than a frame is left: sound captured before the stop, completed with silence.
    std::size_t leftBytes = 0;
    {
        std::lock_guard lock(m_fifoLock);
        leftBytes = std::min(av_fifo_can_read(m_fifo.get()), m_readBuffer.size());
        // Zeroing first makes the rest of a partial frame silence.
        std::fill(m_readBuffer.begin(), m_readBuffer.end(), uint8_t{0});
        if (leftBytes > 0 && av_fifo_read(m_fifo.get(), m_readBuffer.data(), leftBytes) < 0)
            leftBytes = 0;
    }
    if (leftBytes > 0) {
        EncodeReadBuffer();
        // It is zeroed again, so the padding frames below are pure silence.
        std::fill(m_readBuffer.begin(), m_readBuffer.end(), uint8_t{0});
    }
    // The sound ends no earlier than the video; the encoder's priming delay counts, as a player
    // decodes it.
    while (m_nextAudioPts + m_soundDelaySamples < untilSamples) {
        // For example, with video ending at 88,200, a delay of 1024 and frames of 1152, frames are
        // added while pts + 1024 < 88,200.
        if (!EncodeReadBuffer())
            break;
    }
    EncodeSoundFrame(nullptr);
}

void CEncoderOutput::EndVideo(int64_t untilSamples)
{
    std::lock_guard lock(m_encodeLock);
    // Frame n covers [n, n + 1) / rate: add frames while the video's end is more than half a
    // frame before untilSamples.
    while (m_last->buf[0] && (2 * m_nextVideoPts + 1) * kSampleRateHz < 2 * untilSamples * m_framesPerSecond)
        EncodeLocked(m_last.get());
    EncodeLocked(nullptr);
}

bool CEncoderOutput::SoundIsDue() const
{
    if (!HasVideo())
        return true;
    if (!HasAudio())
        return false;
    // This compares frames/fps with samples/44100 without division. For 10 frames at 25 fps
    // against 17,640 samples, both sides equal 441,000, so video goes next.
    return m_videoFramesWritten * kSampleRateHz > m_audioSamplesWritten * m_framesPerSecond;
}

double CEncoderOutput::VideoSecondsWritten() const
{
    return HasVideo() ? static_cast<double>(m_videoFramesWritten) / m_framesPerSecond : 0.0;
}

bool CEncoderOutput::WriteSoundPacket()
{
    AVPacketPtr packet = m_audioPackets.Get();
    if (!packet)
        return false;
    // This is counted in samples before the rescale, for SoundIsDue.
    m_audioSamplesWritten += DecodedSamples(*packet);
    // The encoder stamps its priming delay with times before 0, which muxers without their
    // own interleaving (FLV) refuse: the sound is stamped from 0 and starts that delay late.
    for (int64_t* time : {&packet->pts, &packet->dts}) {
        if (*time != AV_NOPTS_VALUE)
            *time += m_soundDelaySamples;
    }
    // The rescale goes from the encoder's time base to the one the muxer chose at write_header.
    av_packet_rescale_ts(packet.get(), m_audioTimeBase, m_audioStream->time_base);
    WritePacket(packet.get());
    return true;
}

bool CEncoderOutput::WriteVideoPacket()
{
    AVPacketPtr packet = m_videoPackets.Get();
    if (!packet)
        return false;
    // Duration is in frames, because the video time base is 1/fps.
    m_videoFramesWritten += packet->duration;
    av_packet_rescale_ts(packet.get(), m_videoTimeBase, m_videoStream->time_base);
    WritePacket(packet.get());
    return true;
}

void CEncoderOutput::WritePacket(AVPacket* packet)
{
    // After a failed write (disk full) the file ends where it failed.
    if (m_writeFailed)
        return;
    // A packet the muxer refuses is lost; a failing file ends the writing.
    if (av_write_frame(m_format.get(), packet) < 0 && m_format->pb && m_format->pb->error < 0)
        m_writeFailed = true;
}

void CEncoderOutput::Finish()
{
    // What was recorded up to the stop is all here. The shorter stream is completed, the sound
    // with silence, the video with its last picture: nothing recorded is dropped to match them.
    if (HasAudio()) {
        int64_t videoEndSamples = 0;
        if (HasVideo()) {
            std::lock_guard lock(m_encodeLock);
            // The video end is in samples, rounded up: 1 frame at 8 fps gives (44,100 + 7) / 8 =
            // 5513.
            videoEndSamples = (m_nextVideoPts * kSampleRateHz + m_framesPerSecond - 1) / m_framesPerSecond;
        }
        EndSound(videoEndSamples);
    }
    if (HasVideo())
        EndVideo(HasAudio() ? m_soundSamplesEncoded : 0);
    for (;;) {
        // The due stream is written first, falling back to the other when its queue is empty; the
        // loop stops when both queues are empty.
        const bool wrote = SoundIsDue() ? WriteSoundPacket() || WriteVideoPacket()
                                        : WriteVideoPacket() || WriteSoundPacket();
        if (!wrote)
            break;
    }
    // Always: the trailer also releases what the muxer holds; after a failed write it adds
    // nothing to the file.
    if (av_write_trailer(m_format.get()) < 0)
        m_writeFailed = true;
    // Only file-based containers opened pb, so only they close it.
    if (m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE) && avio_closep(&m_format->pb) < 0)
        m_writeFailed = true;
}
