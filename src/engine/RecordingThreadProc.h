#pragma once
// The recording thread: turns one start request into one output file.

class CTrayIcon;

// Below this many free bytes on the output volume the recording stops, keeping its file.
constexpr unsigned long long LOW_DISK_BYTES = 100000000ULL;

// Thread entry, one per recording, started by the UI thread after it cleared the stop and
// paused flags. Works out sizes and rates, names the file, opens the encoder and starts its
// workers, grabs frames until controller->m_stopRequested is set, then stops and closes the
// encoder. Tells the user of its failures through controller->m_messageBoxes and waits for
// the box to close. Returns 0 on every path; never throws.
int RecordingThreadProc(CTrayIcon* controller);
