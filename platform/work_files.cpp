#include "platform/work_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/process_env.h"

namespace {

// The longest part of a file's own name that the names of its work files
// repeat: enough to tell whose they are, short enough that a work file can be
// made beside a file whose name is as long as the file system allows.
constexpr std::size_t kWorkNameStem = 32;

// Where the directory part of `path` ends: the position after its last
// separator, or 0 when it has none.
std::size_t NameStart(const std::string& path) {
    const char* separators = DirectorySeparator() == '\\' ? "\\/:" : "/";
    const std::size_t last = path.find_last_of(separators);
    return last == std::string::npos ? 0 : last + 1;
}

// The 32-bit FNV-1a hash of `text`.
std::uint32_t Fnv1a(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

// The 32-bit FNV-1a hash of `text`, as eight hex digits.
std::string NameHash(std::string_view text) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(Fnv1a(text)));
    return digits;
}

// The length of WorkFileTag's text.
constexpr std::size_t kTagLength = 6;

// What the names of `target`'s work files start with, directory excluded.
std::string WorkNamePrefix(const std::string& target) {
    const std::string name = target.substr(NameStart(target));
    std::string prefix = ".";
    prefix.append(name, 0, kWorkNameStem);
    prefix.append(".");
    prefix.append(NameHash(name));
    prefix.append(".");
    return prefix;
}

}  // namespace

std::string WorkFileTag() {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x",
                  static_cast<unsigned>(Fnv1a(PlatformWorkFileTagSource())));
    return std::string(digits, kTagLength);
}

std::string WorkFileName(const std::string& target, unsigned long process, int attempt) {
    return target.substr(0, NameStart(target)) + WorkNamePrefix(target) + WorkFileTag() + "." +
           std::to_string(process) + "-" + std::to_string(attempt) + kWorkNameSuffix;
}

bool IsWorkFileNameOf(const std::string& target, const std::string& entry, unsigned long& process,
                      bool& here) {
    const std::string prefix = WorkNamePrefix(target);
    const std::size_t suffix = std::strlen(kWorkNameSuffix);
    if (entry.size() <= prefix.size() + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix, suffix, kWorkNameSuffix) != 0) {
        return false;
    }
    std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix);
    // "TAG.PROCESS-ATTEMPT", or "PROCESS-ATTEMPT" as names were made before
    // they carried the tag: a process number that may mean any process.
    here = false;
    if (middle.size() > kTagLength && middle[kTagLength] == '.') {
        const std::string tag = middle.substr(0, kTagLength);
        if (tag.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return false;
        }
        here = tag == WorkFileTag();
        middle.erase(0, kTagLength + 1);
    }
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos ||
        middle.find_first_not_of("0123456789-") != std::string::npos) {
        return false;
    }
    process = std::strtoul(middle.substr(0, dash).c_str(), nullptr, 10);
    return true;
}
