#include <filesystem>
#include <string>
#include <system_error>

bool PlatformCopyFileOver(const std::string& from, const std::string& to) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      error) &&
           !error;
}

bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

void UseBinaryStandardOutput() {}

int TextEndOfFileByte() {
    return -1;
}
