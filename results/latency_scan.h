// The second stage of a check: counting the runs of every required test in
// the latency log, block by block (begin line, name line, body up to the end
// line, scanned for error markers). The log format is written up in
// docs/latency-log-format.md.
#pragma once

#include <cstddef>

#include "platform/file_records.h"
#include "platform/status.h"

#include "text/line_reader.h"

// The two ways a scan reads blocks: whole, walking the lines the reader's
// block holds from one pass over their bytes that marks the line ends and
// the bytes a marker may stand at, wherever the reader's block holds a block
// whole; or line by line, which reads any block. They follow one rule table,
// and the tests hold each to it by name.
enum ScanPaths : unsigned char {
    // The program's way: blocks read whole wherever they lie whole in the
    // reader's block, and after a try that read none, the next 64 blocks
    // line by line, so that a log of long blocks pays for few tries.
    kWholeBlocksWherePaying,
    // Blocks read whole wherever they lie whole in the reader's block; only
    // the others line by line.
    kWholeBlocksWherever,
    // Every block line by line.
    kLineByLine,
};

// A copy of the latency log written by the scan as it reads the log: every
// byte the scan reads goes at the end of the work file of `place`, made
// empty before. The scan sets `written` to the bytes so written (the log's
// first ones), `failed` when a write failed (the copy then stops there), and
// `identity` to the file it read, so that the rest of the copy can be taken
// from that same file.
struct ScanCopy {
    WritePlace* place = nullptr;
    long long written = 0;
    bool failed = false;
    FileIdentity identity = {};
};

// Reads the latency log and, for every block of a listed test, adds one run
// found and, when any of its body lines holds an error marker, one failed run.
// A block cut off by the end of the file, or by the begin line of the next
// block, ends there and still counts. A begin line starts with the begin
// marker, or with the FAIL or PASSED text directly followed by it.
// Returns kStatusOk when the whole log was read; kStatusNotRun, with
// "cannot read alpcilat.log: REASON", when the log cannot be opened or read;
// kStatusRefused, naming the begin line, when the line after a begin line is
// not a name line (the counts made so far stay). Reports nothing. The log is read in
// blocks of `blockSize` bytes, by the ways `paths`; neither changes anything
// but the speed: the tests make the blocks small, so that a short log
// crosses many of their ends, and choose each way. When `blocksReadWhole`
// is given, it is set to the number of blocks read whole. When `copy` is
// given, the bytes read are written into its work file as ScanCopy says.
Status ScanLatencyLog(std::size_t blockSize = kLineBlockSize,
                      ScanPaths paths = kWholeBlocksWherePaying,
                      long long* blocksReadWhole = nullptr, ScanCopy* copy = nullptr);
