// The last step of a check: the result log made a copy of the latency log,
// and what a dry run says of it.
#pragma once

#include <string>

// Why `path` may not be written through whatever it names: an empty name, or
// a symlink owned by neither the user the check runs as nor root. Empty when
// neither; `target` is then the file writing `path` replaces (its last link
// resolved, see ResolveTreatedPath), and is left alone otherwise.
std::string NameObstacle(const std::string& path, std::string& target);

// Why no regular file can be put at `target` (a path with its link
// resolved): what is there is no regular file, or its directory is missing,
// may not be written or allows no such name. Empty when nothing stands in
// the way.
std::string PlaceObstacle(const std::string& target);

// Why the result log at runState.resultLogPath cannot be replaced by a copy
// of the latency log, as the diagnostics line gives it; empty when nothing
// stands in the way. The same answer for a dry run as for a check, so that
// the dry run predicts what the check does: an empty name, a symlink another
// user owns, the requirements file (by identity, through any name or link),
// a directory, FIFO or device, a directory that is missing, cannot be written
// or holds no name that long. The latency log itself is no obstacle (it is
// left whole, with this run's lines).
std::string ResultLogObstacle();

// Makes the result log a copy of the latency log, unless the check ended
// without a verdict, and records which on the diagnostics channel ("written",
// "left alone", or "not written: REASON" with runState.writeFailed set).
void WriteResultLog();

// The dry run's line for the result log: what WriteResultLog would do.
std::string ResultLogForecast();
