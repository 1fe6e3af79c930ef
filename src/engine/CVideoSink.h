#pragma once
// Where grabbed pictures go. The grabber knows nothing of encoders but this.

#include <cstdint>

class CVideoSink {
public:
    virtual ~CVideoSink() = default;

    // Takes one picture: width x height pixels, 4 bytes each (blue, green, red, unused),
    // rows top to bottom, no padding. Called on the recording thread; the pixels are read
    // before the call returns. Returns 0, or -1 when the picture cannot be taken.
    virtual int WriteVideoFrame(int width, int height, const uint8_t* bgra) = 0;
};
