#pragma once
// Owners for the FFmpeg objects the encoder holds: each releases its object with the
// library's own free call.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct AVPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AVFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AVCodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwsContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrContextFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AVFifoFree {
    void operator()(AVFifo* fifo) const { av_fifo_freep2(&fifo); }
};

// Closes the output file (when the container writes one and it was opened) and frees the
// context with its streams.
struct AVOutputContextFree {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketFree>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameFree>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;
using AVFifoPtr = std::unique_ptr<AVFifo, AVFifoFree>;
using AVOutputContextPtr = std::unique_ptr<AVFormatContext, AVOutputContextFree>;
