// The last step of a check: the result log made a copy of the latency log,
// and what a dry run says of it.
#pragma once

#include <string>

#include "platform/file_ops.h"
#include "platform/status.h"

// Resolves `path` into `place` (ResolveWritePlace) and says why it may not be
// written through what it names: an empty name, a symlink on the way owned
// by neither the user the check runs as nor root, a symlink to nothing, a
// part of the path that is missing, no directory or may not be searched.
// Empty when none of these; `place` then holds the file to replace (every
// link resolved), and is released otherwise.
std::string ResolveForWriting(const std::string& path, WritePlace& place);

// Why no regular file can be put at the resolved `place`: what is there is
// no regular file, or its directory may not be written. Empty when nothing
// stands in the way.
std::string PlaceObstacle(const WritePlace& place);

// Whether the file at `place` exists and is the file `path` names, by
// identity (through any name or link).
bool PlaceHoldsFile(const WritePlace& place, const std::string& path);

// Why the result log at runState.resultLogPath cannot be replaced by a copy
// of the latency log, as the diagnostics line gives it; empty when nothing
// stands in the way. The same answer for a dry run as for a check, so that
// the dry run predicts what the check does: an empty name, a symlink another
// user owns, the requirements file (by identity, through any name or link),
// a directory, FIFO or device, a directory that is missing, cannot be written
// or holds no name that long, a symlink to nothing. The file judged is the
// file written: the path is resolved once, and the copy made and moved in
// through the directory reached. The latency log itself is no obstacle (it is
// left whole, with this run's lines).
std::string ResultLogObstacle();

// Makes the result log a copy of the latency log, replaced in one step and
// synced (the latency log itself is left whole). Returns kStatusOk once it
// is; kStatusSkipped, with "tests not run" or "verdict not recorded", when
// the check ended without a verdict the log holds, which leaves it as it
// was; kStatusFailed with the reason (ResultLogObstacle's, or the copy's)
// when it could not be written. Reports nothing.
Status ReplaceResultLog();

// The dry run's line for the result log: what ReplaceResultLog would do.
std::string ResultLogForecast();
