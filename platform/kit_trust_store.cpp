/*
 * Builds the list of trusted public keys from a directory's `.pub` files and turns a digest into a
 * short printable key id. The names are collected and sorted before any file is read, and one
 * unreadable or oversized file fails the whole load. An empty or missing directory counts as no
 * keys, not as a failure.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/kit_signature.h"
#include "platform/whole_files.h"

namespace {

// Far larger than a PEM public key; a larger file is refused, not held.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// Reads the key file `path` into `pem`; false, `reason` set, when it cannot
// be read or is larger than any key.
[[nodiscard]] bool ReadKeyFile(const std::string& path, std::string& pem, std::string& reason) {
    const Status read = ReadWholeFile(path, kLargestKeyFile, pem);
    if (!IsOk(read)) {
        reason = read.code == kStatusRefused ? "larger than any key" : read.reason;
    }
    return IsOk(read);
}

}  // namespace

Status ReadTrustStore(const std::string& directory, std::vector<TrustedKey>& keys) {
    namespace fs = std::filesystem;
    keys.clear();
    if (directory.empty()) {
        return OkStatus();
    }
    std::error_code error;
    const fs::file_status status = fs::status(directory, error);
    // Tested before `error`, which may also be set for a missing path.
    if (status.type() == fs::file_type::not_found) {
        return OkStatus();
    }
    if (error || !fs::is_directory(status)) {
        return StatusOf(kStatusFailed, error ? error.message() : "not a directory");
    }
    std::vector<std::string> names;
    fs::directory_iterator entries(directory, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // The length test leaves out a file named just ".pub".
        if (name.size() > 4 && name.ends_with(".pub")) {
            names.push_back(name);
        }
    }
    if (error) {
        return StatusOf(kStatusFailed, error.message());
    }
    // Directory iteration has no specified order; sorting makes the key order, and which bad file
    // is reported first, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        TrustedKey key{name, ""};
        std::string why;
        if (!ReadKeyFile((fs::path(directory) / name).string(), key.pem, why)) {
            // Keys read before the bad file stay in `keys`, so the status alone tells whether the
            // list is complete.
            return StatusOf(kStatusFailed, std::string(name).append(": ").append(why));
        }
        keys.push_back(std::move(key));
    }
    return OkStatus();
}

// Writes the first 8 bytes of `digest`, which must hold at least that many, as 16 lowercase hex
// digits, high half first: 0xA7 gives "a7".
std::string KeyIdOfDigest(const unsigned char* digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0xFu];
    }
    return id;
}
