// The latency log as a check writes it: the one append of its outcome,
// durable or taken back.
#pragma once

#include <string_view>

#include "platform/status.h"

// Appends `text` to the latency log, creating the log when it is missing,
// synced, the log's name too when this append made it. Returns kStatusOk
// once the text is in the log for good; kStatusFailed, with the reason the
// failing step gave (possibly empty), when the log could not be opened,
// written, synced or closed: the log is then cut back to what it held before,
// or removed when the append made it. Reports nothing.
Status AppendToLatencyLog(std::string_view text);
