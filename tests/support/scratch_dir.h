// Test support: a fresh scratch directory per test and whole-file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Creates a fresh, empty directory under the system's temporary directory
// whose name starts with `prefix`. Returns its path.
std::filesystem::path MakeScratchDir(const std::string& prefix);

// The whole file as bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);

// Writes `bytes` as the whole file.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// The names of the entries in `dir`, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);
