// Test support: the texts the fixtures build (latency log blocks,
// requirement lines, the platform's line ends) and the work files the seal
// procedures must not leave behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One run block of the latency log: the begin line (the marker followed by
// `beginTail`), the name line for `name` (followed by `nameTail`), `body`
// (whole lines) and the end line, each ended with "\n".
std::string RunBlock(std::string_view name, std::string_view body, std::string_view beginTail = "",
                     std::string_view nameTail = "");

// One run block of the test `name` as a lab's latency program writes it
// (a time on the begin line, a device on the name line), with an error line
// when `error`.
std::string LabBlock(const std::string& name, bool error);

// The requirements of the whole-check reliability tests: a comment, then
// section 0 (Bus master idle twice, Burst write once), section 2 (Config read
// twice, Burst write once) and section 3 (Memory read once).
std::string LabRequirements();

// A latency log that passes section 0 of LabRequirements(), with one run of
// Config read.
std::string LabPassingLog();

// A requirement line as the requirements file writes it, ended with "\n".
std::string TestLineFor(std::string_view name, int devices);

// `text` with every "\n" as the line end the checker's text files get on this
// platform: what text mode writes for `text` (CR LF on Windows, else as is).
std::string TextLines(std::string_view text);

// `text` as the platform's text mode gives it back after a read and a write:
// on Windows every LF not already preceded by CR comes back as CR LF.
std::string AsTextModeWritesIt(std::string_view text);

// `size` bytes of every value, the same for the same `seed`: data that
// neither compresses nor holds a line structure.
std::string RandomBytes(std::size_t size, unsigned seed);

// True when `path` names a work file: one ending in ".tmp", as every work
// file the programs make does (.NAME.HASH.PID-N.tmp), or in ".xxx", which no
// program makes any more and which would betray a work file of an old
// design left behind.
bool IsWorkFile(const std::filesystem::path& path);

// The paths of the work files anywhere under `root`, which after any
// finished procedure must be none.
std::vector<std::string> LeftoverWorkFiles(const std::filesystem::path& root);
