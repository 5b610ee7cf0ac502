/*
 * Gives tests uniquely named directories to work in, and reads, writes and lists what they put
 * there.
 */
#include "tests/support/scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

std::filesystem::path MakeScratchDir(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
        const auto path = std::filesystem::temp_directory_path() /
                          (prefix + "-" + std::to_string(random() % 1000000000));
        std::error_code error;
        // True only when this call made the directory; a name already taken gives false, and the
        // loop draws another number.
        if (std::filesystem::create_directory(path, error)) {
            return path;
        }
    }
}

std::string ReadBytes(const std::filesystem::path& path) {
    // Binary mode keeps CR LF pairs as they are, so tests can compare exact bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListDir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}
