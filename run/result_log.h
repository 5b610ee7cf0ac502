// The last step of a check: the result log made a copy of the latency log,
// and what a dry run says of it.
#pragma once

#include <string>

#include "platform/file_ops.h"
#include "platform/status.h"
#include "results/latency_scan.h"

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

// The result log written from the bytes the scan reads, so that the log is
// read once: its place, resolved and judged before the scan, with its work
// file made empty there, and what the scan wrote into it. `scan` is for the
// scan only while `streaming`.
struct ResultLogCopy {
    WritePlace place;
    bool streaming = false;
    ScanCopy scan;
};

// Before the scan: resolves and judges the result log as ReplaceResultLog
// does and, when nothing stands in the way and it is not the latency log,
// makes its work file (PrepareWorkFile, its stream closed at once) and sets
// `copy.streaming`, for the scan to write the log's bytes into. Otherwise
// `copy` is left without a work file, and ReplaceResultLog makes the whole
// copy as ever; so too where the work file can share the log's blocks
// (CloneIntoWorkFile), which makes that whole copy next to free.
void PrepareResultLogCopy(ResultLogCopy& copy);

// ReplaceResultLog, from `copy`: while it is streaming and every write of the
// scan was made, only the latency log from the last byte the scan read (the
// verdict and anything appended since) is added to the work file, which is
// then moved in; the log that the scan read must still be at its name and no
// shorter. Otherwise (a write failed, the log changed other than by growing)
// the copy is made whole from the log as it stands. Without a verdict the
// work file is dropped and the result log left as it was. `copy` is released
// either way.
Status ReplaceResultLog(ResultLogCopy& copy);

// The dry run's line for the result log: what ReplaceResultLog would do.
std::string ResultLogForecast();
