#include "CAdaptiveInterval.h"

constexpr int STEP_MS = 50;
// Far beyond any useful sleep, and far from overflowing an int.
constexpr int MAX_INTERVAL_MS = 1 << 28;

int CAdaptiveInterval::Update(int packetCount)
{
    if (packetCount > m_previousCount && m_intervalMs <= MAX_INTERVAL_MS - STEP_MS)
        m_intervalMs += STEP_MS;
    else if (packetCount < m_previousCount)
        m_intervalMs = m_intervalMs > STEP_MS ? m_intervalMs - STEP_MS : 0;
    m_previousCount = packetCount;
    return m_intervalMs;
}
