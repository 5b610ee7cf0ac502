// A driver that runs a fuzz target over files instead of under libFuzzer, so
// the seed corpus and every finding kept in it are checked by the ordinary
// test build as well, with any compiler.
//
// Usage: <target> FILE-OR-DIRECTORY...; every file named, and every file in a
// directory named, is fed to the target once. Exits 0 when all were run (a
// broken check aborts), 1 when a path cannot be read or nothing was run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Feeds the file `path` to the target once. Returns false when it cannot be
// read.
bool RunFile(const std::filesystem::path& path) {
    bool present = false;
    const std::string bytes = ReadDiskFile(path.string(), present);
    if (!present) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "running %s\n", path.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Paths are made absolute first: targets that touch the disk change the
    // current directory when they start.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(argv[i], error);
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    bool allRun = !files.empty();
    for (const auto& file : files) {
        allRun = RunFile(file) && allRun;
    }
    std::fprintf(stderr, "%zu inputs run\n", files.size());
    return allRun ? 0 : 1;
}
