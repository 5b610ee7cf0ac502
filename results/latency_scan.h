// The second stage of a check: counting the runs of every required test in
// the latency log.
//
// The latency test program appends one block per run to the log:
//
//   [PCI Latency Begin]...          begin line: starts with this text
//   Burst write PCI Latency log:... name line: the test name, then the marker
//   ...                             body lines, scanned for error markers
//   ...[PCI Latency End]...         end line: the first body line holding it
//
// The error markers are "ERROR", "Unable to find Quorvel Card" and "Quorvel
// Card Initialization Failed", found anywhere in a body line (the end line
// included), case-sensitive. Lines outside blocks, such as the verdicts of
// earlier checks, are ignored, and blocks do not nest.
#pragma once

// Reads the latency log and, for every block of a listed test, adds one run
// found and, when any of its body lines holds an error marker, one failed run.
// A block cut off by the end of the file ends there and still counts.
// Returns true when the whole log was read.
// Returns false when the log cannot be opened or read (runState.testsNotRun
// set, notice shown), or when the line after a begin line is not a name line
// (FAIL line appended; the counts made so far stay).
bool ScanLatencyLog();
