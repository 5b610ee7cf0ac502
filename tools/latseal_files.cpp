#include "tools/latseal_files.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"

namespace {

constexpr std::size_t kCopyBlockSize = 64 * 1024;

// Sixteen hex digits that differ from one run to the next, for a work file
// name in a directory that others use too.
std::string UniqueSuffix() {
    std::random_device device;
    std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    value ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

}  // namespace

long CountLineEnds(std::string_view text) {
    // memchr hops from one LF to the next, looking at many bytes per step,
    // where a loop over every byte would cost as much as the whole search
    // for unsealable bytes.
    long count = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
            break;
        }
        ++count;
        ++at;
    }
    return count;
}

namespace {

// The messages of the sealed-file code not yet said, each without a line end.
std::vector<std::string> heldCodecMessages;

}  // namespace

void HoldCodecMessages(const SealNotes& notes) {
    for (const SealMessage& said : notes.messages) {
        std::string_view message = said.text;
        if (!message.empty() && message.back() == '\n') {
            message.remove_suffix(1);
        }
        // The bit reader says the same for every byte it misses.
        if (heldCodecMessages.empty() || heldCodecMessages.back() != message) {
            heldCodecMessages.emplace_back(message);
        }
    }
}

std::vector<std::string> TakeCodecMessages() {
    std::vector<std::string> taken;
    taken.swap(heldCodecMessages);
    return taken;
}

void Complain(const std::string& name, const std::string& reason) {
    for (const std::string& message : TakeCodecMessages()) {
        std::fprintf(stderr, "latseal: %s: %s\n", name.c_str(), message.c_str());
    }
    std::fprintf(stderr, "latseal: %s: %s\n", name.c_str(), reason.c_str());
}

std::string OpenFailure(const std::string& reason) {
    return "cannot open: " + (reason.empty() ? std::string("unknown error") : reason);
}

Status OpenInput(const std::string& file, const std::string& beside, const std::string& likePath,
                 Input& input) {
    input = Input{file, file, false};
    if (file != kStandardStream) {
        return OkStatus();
    }
    input = Input{"(standard input)", "", false};
    UseBinaryStandardInput();
    std::string reason;
    std::FILE* copy = CreateWorkFile(beside, likePath, "wb", input.path, reason);
    input.copied = copy != nullptr;
    bool copied = copy != nullptr && CopyStream(stdin, copy, reason);
    copied = OkOrReason(CloseFileStream(copy), reason) && copied;
    if (!copied) {
        CloseInput(input);
        return StatusOf(kStatusFailed,
                        "could not copy it into a work file beside " + beside + ": " + reason);
    }
    return OkStatus();
}

void CloseInput(const Input& input) {
    if (input.copied && !input.path.empty()) {
        // A scratch copy left behind holds nothing the command still needs.
        IgnoreStatus(RemoveFileIfPresent(input.path));
    }
}

std::string WorkBaseFor(const std::string& output) {
    if (!output.empty() && output != kStandardStream) {
        return output;
    }
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) {
        directory = ".";
    }
    return (directory / ("latseal-" + UniqueSuffix())).string();
}

std::FILE* CreateWorkFile(const std::string& beside, const std::string& likePath, const char* mode,
                          std::string& made, std::string& reason) {
    std::FILE* file = nullptr;
    const Status madeStep = CreateWorkFileBeside(beside, likePath, mode, made, file);
    if (!IsOk(madeStep)) {
        reason = madeStep.reason;
    }
    if (file != nullptr && likePath.empty()) {
        // Still empty, so nothing was readable before the change.
        std::error_code error;
        std::filesystem::permissions(
            made, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    }
    return file;
}

bool CopyStream(std::FILE* from, std::FILE* to, std::string& reason) {
    // Static, so that it cannot fail to be had; one copy runs at a time.
    static unsigned char block[kCopyBlockSize];
    for (;;) {
        std::size_t got = 0;
        const Status readStep = ReadStreamBytes(from, block, sizeof block, got);
        if (!IsOk(readStep)) {
            reason = readStep.reason;
        }
        if (got == 0) {
            return !StreamHasError(from);
        }
        if (!OkOrReason(WriteStreamBytes(to, block, got), reason)) {
            return false;
        }
    }
}

bool WriteFileToStandardOutput(const std::string& path, std::string& reason) {
    std::FILE* from = OpenFileStream(path, "rb", reason);
    if (from == nullptr) {
        return false;
    }
    const bool copied = CopyStream(from, stdout, reason);
    IgnoreStatus(CloseFileStream(from));  // only read
    return copied;
}
