#pragma once
// Codec identifiers the recording thread hands to the encoder. They are the numbers of the
// library generation the file formats were first written with, so they stay fixed here and
// the encoder maps them to today's encoders.

enum : int {
    CODEC_ID_CONTAINER_DEFAULT = 0,
    CODEC_ID_MPEG4_XVID = 63,  // MPEG-4 Part 2 (libxvid, else the built-in mpeg4 encoder)
    CODEC_ID_MP3 = 0x15001,  // 86017, libmp3lame
};
