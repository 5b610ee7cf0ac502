#include "tests/fuzz/fuzz_support.h"

#include "tests/support/memory_fault.h"
#include "tests/support/memory_files.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Kept at namespace scope because an exit handler takes no argument. It is constructed before the
// handler is registered, so it still exists when the handler runs.
std::filesystem::path scratchDirectory;

// Leaves the scratch directory and removes it with all it holds.
void RemoveScratchDirectory() {
    // The forms taking an error code are used because an exception leaving an exit handler would
    // terminate the process.
    std::error_code error;
    std::filesystem::current_path(scratchDirectory.parent_path(), error);
    std::filesystem::remove_all(scratchDirectory, error);
}

}  // namespace

void FuzzCheck(bool condition, const char* what) {
    if (!condition) {
        // The last system error, when the broken promise is a failed file
        // operation, tells a full or vanishing scratch directory from a fault.
        const int error = errno;
        std::fprintf(stderr, "fuzz check failed: %s (last system error: %s)\n", what,
                     std::strerror(error));
        // abort runs no exit handlers, so after a failed check the scratch directory stays on disk
        // with its files.
        std::abort();
    }
}

void EnterScratchDirectory() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    FuzzCheck(!error, "no temporary directory");
    // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
    // real name.
    std::string pattern = (base / "latcheck-fuzz-XXXXXX").string();
    FuzzCheck(mkdtemp(pattern.data()) != nullptr, "cannot create the scratch directory");
    scratchDirectory = pattern;
    std::filesystem::current_path(scratchDirectory, error);
    FuzzCheck(!error, "cannot enter the scratch directory");
    std::atexit(RemoveScratchDirectory);
}

void EnterFilesInMemory() {
    if (!ServeFilesFromMemory(true)) {
        EnterScratchDirectory();
    }
}

std::string ReadWholeFile(const std::string& path, bool& present) {
    std::string bytes;
    if (MemoryFilesServed()) {
        present = GetMemoryFile(path, bytes);
        return bytes;
    }
    return ReadDiskFile(path, present);
}

std::string ReadDiskFile(const std::string& path, bool& present) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    present = file != nullptr;
    if (file == nullptr) {
        return bytes;
    }
    char block[64 * 1024];
    // A short block means the end or a read error. A file of exactly 65536 bytes takes a second
    // read, which gives 0.
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        bytes.append(block, got);
        if (got < sizeof block) {
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

std::string ReadWholeFile(const std::string& path) {
    bool present = false;
    return ReadWholeFile(path, present);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    if (MemoryFilesServed()) {
        PutMemoryFile(path, bytes);
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FuzzCheck(file != nullptr, "cannot create a scratch file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the condition: it must happen after a short write as well, and
    // buffered bytes may fail only when flushed here.
    FuzzCheck(std::fclose(file) == 0 && written, "cannot write a scratch file");
}

namespace {

// Whether `name` is one of `names`.
bool IsNamed(const std::string& name, std::initializer_list<std::string_view> names) {
    for (const std::string_view allowed : names) {
        if (name == allowed) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool HoldsOnly(std::initializer_list<std::string_view> names) {
    if (MemoryFilesServed()) {
        for (const std::string& name : MemoryFileNames()) {
            if (!IsNamed(name, names)) {
                return false;
            }
        }
        return true;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        if (!IsNamed(entry.path().filename().string(), names)) {
            return false;
        }
    }
    // A directory that cannot be opened yields no entries, so the error must turn the answer to
    // false.
    return !error;
}

void RemovePath(const std::string& path) {
    if (MemoryFilesServed()) {
        RemoveMemoryFile(path);
        return;
    }
    std::error_code error;
    std::filesystem::remove(path, error);
}

void ReuseLargeBlocks() {
    ReuseReleasedMemory(true, 16 * 1024);
}

// The view borrows the fuzzer's bytes and is valid only as long as they are.
std::string_view InputText(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// For "a\nb" the reads give "a" with atEnd false, then "b" with atEnd true. For "a\n" the second
// read starts at the text's size, where substr still gives an empty view; next never passes that
// size, so further reads stay empty.
UNTRACED_MODEL std::string_view ReadPlainLine(PlainLines& lines) {
    const std::size_t start = lines.next;
    const std::size_t lineEnd = lines.text.find('\n', start);
    if (lineEnd == std::string_view::npos) {
        lines.next = lines.text.size();
        lines.atEnd = true;
        return lines.text.substr(start);
    }
    lines.next = lineEnd + 1;
    lines.atEnd = false;
    return lines.text.substr(start, lineEnd - start);
}

UNTRACED_MODEL bool IsScanWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// On false, `value` is left untouched. Only one sign is taken and a digit must follow directly, so
// "+-5" and "- 5" both fail.
UNTRACED_MODEL bool ReadDecimal(std::string_view text, std::size_t from, int& value) {
    std::size_t at = from;
    while (at < text.size() && IsScanWhiteSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return false;
    }
    long long magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Digits past the limit are consumed but not added, so no length of number overflows
        // `magnitude`. "99999999999" stops growing at 9999999999 and becomes INT_MAX below;
        // "-2147483648" passes through exactly as INT_MIN.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (text[at] - '0');
        }
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    value = signedValue > INT_MAX   ? INT_MAX
            : signedValue < INT_MIN ? INT_MIN
                                    : static_cast<int>(signedValue);
    return true;
}
