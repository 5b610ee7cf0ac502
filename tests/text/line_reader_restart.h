// Test support for the line reader: starts an open reader over at a byte of
// its file, so that a sweep reads thousands of small cases from one file
// written and opened once (opening a file is slow under Wine), each read as
// the product reads a file of its own; and the memory a reader holds. Built
// into the tests only: the programs never start a reader over.
#pragma once

#include <cstddef>

#include "text/line_reader.h"

// Puts `reader` back into the state OpenLineReader leaves it in before its
// first read, with the same file, block size and line ends, reading the file
// from byte `offset` on as if it held only the bytes from there. Returns
// false when the file cannot be positioned there; the reader then has
// failed, as after a read error.
bool RestartLineReaderAt(LineReader& reader, long offset);

// The bytes of memory the reader holds for its reads: its block, whatever
// the lengths of the lines read.
std::size_t LineReaderMemory(const LineReader& reader);
