// The second stage of a check: counting the runs of every required test in
// the latency log, block by block (begin line, name line, body up to the end
// line, scanned for error markers). The log format is written up in
// docs/latency-log-format.md.
#pragma once

#include <cstddef>

#include "text/line_reader.h"

// Reads the latency log and, for every block of a listed test, adds one run
// found and, when any of its body lines holds an error marker, one failed run.
// A block cut off by the end of the file, or by the begin line of the next
// block, ends there and still counts. A begin line starts with the begin
// marker, or with the FAIL or PASSED text directly followed by it.
// Returns true when the whole log was read.
// Returns false when the log cannot be opened or read (runState.testsNotRun
// set, notice shown), or when the line after a begin line is not a name line
// (FAIL line appended; the counts made so far stay). The log is read in
// blocks of `blockSize` bytes, which change nothing but the speed: the tests
// make them small, so that a short log crosses many of their ends.
bool ScanLatencyLog(std::size_t blockSize = kLineBlockSize);
