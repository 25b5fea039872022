// Whether the record file is being written, as every consumer of a reading
// sees it (MQTT, the web status, /metrics). Plain data, no Qt.
#pragma once

#include <cstdint>

struct RecordingState {
    // A record file is asked for (--record, record_file or the Record box).
    bool asked = false;
    // Lines reach the file; false while it cannot be opened or written.
    bool writing = false;
    // Data lines that could not be written since the program started.
    std::uint64_t linesNotWritten = 0;
};
