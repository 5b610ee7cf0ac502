/*
 * Builds the log and requirement texts as plain strings in memory, and searches a directory tree
 * for work files. LabBlock goes through RunBlock and LabRequirements through TestLineFor, so each
 * line format is spelled in one place. The functions share no state and can be called in any
 * order.
 */
#include "tests/support/fixtures.h"

#include <random>

std::string RunBlock(std::string_view name, std::string_view body, std::string_view beginTail,
                     std::string_view nameTail) {
    // `body` goes in unchanged, so it must end with "\n" or be empty; otherwise the end marker
    // would join its last line.
    std::string block = "[PCI Latency Begin]";
    block.append(beginTail).append("\n");
    block.append(name).append(" PCI Latency log:").append(nameTail).append("\n");
    block.append(body);
    return block + "[PCI Latency End]\n";
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes with every
    // standard library.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

std::string TestLineFor(std::string_view name, int devices) {
    return "TestName= " + std::string(name) + ", NumDevices= " + std::to_string(devices) + "\n";
}

std::string TextLines(std::string_view text) {
#ifdef _WIN32
    std::string lines;
    for (const char c : text) {
        // A CR already before the LF is not looked at: "a\r\n" becomes "a\r\r\n", unlike in
        // AsTextModeWritesIt.
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return lines;
#else
    return std::string(text);
#endif
}

std::string AsTextModeWritesIt(std::string_view text) {
#ifdef _WIN32
    std::string written;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test for `i == 0` keeps `text[i - 1]` in range when the text starts with LF.
        // "a\r\nb\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            written += '\r';
        }
        written += text[i];
    }
    return written;
#else
    return std::string(text);
#endif
}

bool IsWorkFile(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // Only the last suffix counts, and case matters: "a.tmp.txt" and "a.TMP" do not match.
    return extension == ".tmp" || extension == ".xxx";
}

std::vector<std::string> LeftoverWorkFiles(const std::filesystem::path& root) {
    std::vector<std::string> found;
    // This iterator constructor throws when `root` does not exist. Directories are entries too, so
    // one named "x.tmp" is listed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (IsWorkFile(entry.path())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::string LabBlock(const std::string& name, bool error) {
    const std::string body = std::string("  measured 28 cycles\n") +
                             (error ? "  ERROR no response\n" : "  result: within limit\n");
    // Both tails start with a space because RunBlock puts no separator before them.
    return RunBlock(name, body, " 2024-05-02 09:14:03", " device 00:1f.2");
}

std::string LabRequirements() {
    return "; lab requirements\n"
           "Return#= 0\n" +
           TestLineFor("Bus master idle", 2) + TestLineFor("Burst write", 1) + "Return#= 2\n" +
           TestLineFor("Config read", 2) + TestLineFor("Burst write", 1) + "Return#= 3\n" +
           TestLineFor("Memory read", 1);
}

std::string LabPassingLog() {
    // The two Bus master idle blocks match its NumDevices of 2 in section 0; the single Config
    // read is one fewer than section 2 lists.
    return LabBlock("Bus master idle", false) + LabBlock("Bus master idle", false) +
           LabBlock("Burst write", false) + LabBlock("Config read", false);
}
