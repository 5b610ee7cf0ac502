#include "bench/bench_scratch.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path scratchDir;

void RemoveScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(scratchDir, error);
}

// Makes the directory, under a name no other process holds. Returns false
// when none could be made.
bool MakeScratchDir() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        return false;
    }
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            base / ("latcheck-bench-" + std::to_string(stamp) + "-" + std::to_string(attempt));
        // create_directory answers false for a directory that already exists,
        // so two processes never share one.
        if (std::filesystem::create_directory(dir, error)) {
            scratchDir = dir;
            std::atexit(RemoveScratchDir);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string BenchScratchPath(const std::string& name) {
    if (scratchDir.empty() && !MakeScratchDir()) {
        return {};
    }
    return (scratchDir / name).string();
}
