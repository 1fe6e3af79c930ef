#pragma once
// The sleep between two grabbed frames, matched to the rate at which the encoder's video
// worker takes frames: a growing packet queue slows grabbing down by 50 ms per frame, a
// shrinking one speeds it up by 50 ms.

class CAdaptiveInterval {
public:
    explicit CAdaptiveInterval(int initialMs) : m_intervalMs(initialMs) {}

    // After each frame, with the video packet count read then; returns the sleep in ms. Never
    // below 0: several shrinking counts in a row only make the thread grab without pause.
    int Update(int packetCount);

private:
    int m_intervalMs;
    int m_previousCount = 0;
};
