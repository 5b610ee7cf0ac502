// A scratch directory for the files of one benchmark process.
#pragma once

#include <string>

// The path of `name` in the process's scratch directory, a fresh directory
// under the system's temporary directory made on first use and removed, with
// everything in it, when the process exits. Returns an empty path when the
// directory cannot be made.
std::string BenchScratchPath(const std::string& name);
