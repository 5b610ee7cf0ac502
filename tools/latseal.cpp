// latseal: seals, unseals, shows and checks requirements files, with the same
// code the checker uses, so a file sealed here is byte-identical to the same
// text resealed by the checker.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "seal/seal.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 2;

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: latseal COMMAND FILE...\n"
        "Seal, unseal and read sealed requirements files.\n"
        "\n"
        "Commands:\n"
        "  seal FILE...    seal plain text files in place\n"
        "  unseal FILE...  turn sealed files back into plain text, in place\n"
        "  show FILE       write the plain text of a sealed file to standard output\n"
        "  check FILE      print \"sealed\" or \"not sealed\"; exit 0 when sealed,\n"
        "                  1 when not, 2 when the file cannot be opened\n"
        "\n"
        "Options:\n"
        "  -h, --help      show this help and exit\n"
        "  -V, --version   show the version and exit\n"
        "\n"
        "Sealing refuses a file that is already sealed and a text holding a byte\n"
        "that would not come back unchanged; unsealing refuses a file that is not\n"
        "sealed. A refused or failed file is left exactly as it was.\n",
        to);
}

void Complain(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "latseal: %s: %s\n", file.c_str(), reason.c_str());
}

std::string OpenFailure() {
    return std::string("cannot open: ") + std::strerror(errno);
}

// The number of LF bytes in `text`. memchr hops from one to the next,
// looking at many bytes per step, where a loop over every byte would cost as
// much as the whole search for unsealable bytes.
long CountLineEnds(std::string_view text) {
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

// Looks through the file for a byte that sealing would not give back, a block
// at a time so that large files need little memory. Returns false when the
// file cannot be read; otherwise `problem` is empty or names line and byte.
bool FindUnsealableByteInFile(const std::string& path, std::string& problem) {
    std::FILE* file = OpenFileStream(path, "rb");
    if (file == nullptr) {
        return false;
    }
    problem.clear();
    std::vector<char> block(64 * 1024);
    long line = 1;
    std::size_t got;
    while (problem.empty() && (got = ReadStreamBytes(file, block.data(), block.size())) > 0) {
        const std::string_view text(block.data(), got);
        const long bad = FindUnsealableByte(text);
        const std::size_t scanned = bad < 0 ? got : static_cast<std::size_t>(bad);
        line += CountLineEnds(text.substr(0, scanned));
        if (bad >= 0) {
            char description[128];
            std::snprintf(description, sizeof description,
                          "line %ld: byte 0x%02X would not come back unchanged after sealing", line,
                          static_cast<unsigned>(static_cast<unsigned char>(text[scanned])));
            problem = description;
        }
    }
    const bool whole = !StreamHasError(file);
    CloseFileStream(file);
    return whole;
}

// Probes `file` for the seal. When it cannot be opened, says so on standard
// error and returns kCannotOpen.
SealState ProbeOrComplain(const std::string& file) {
    errno = 0;
    const SealState state = ProbeSealedFile(file);
    if (state == kCannotOpen) {
        Complain(file, OpenFailure());
    }
    return state;
}

// Probes `file` and returns kExitOk when its state is `wanted`. Otherwise
// says why on standard error ("cannot open: REASON", "already sealed" or "not
// sealed") and returns kExitCannotOpen or kExitRefused.
int ProbeFor(const std::string& file, SealState wanted) {
    const SealState state = ProbeOrComplain(file);
    if (state == kCannotOpen) {
        return kExitCannotOpen;
    }
    if (state != wanted) {
        Complain(file, state == kSealed ? "already sealed" : "not sealed");
        return kExitRefused;
    }
    return kExitOk;
}

bool SealOne(const std::string& file) {
    if (ProbeFor(file, kNotSealed) != kExitOk) {
        return false;
    }
    std::string problem;
    if (!FindUnsealableByteInFile(file, problem)) {
        Complain(file, "cannot read");
        return false;
    }
    if (!problem.empty()) {
        Complain(file, problem);
        return false;
    }
    if (!ResealInPlace(file)) {
        Complain(file, "could not write the sealed form beside the file; left unchanged");
        return false;
    }
    return true;
}

bool UnsealOne(const std::string& file) {
    if (ProbeFor(file, kSealed) != kExitOk) {
        return false;
    }
    switch (UnsealFileInPlace(file)) {
        case kConvertDone:
            return true;
        case kConvertDamaged:
            Complain(file, "damaged sealed file; left unchanged");
            return false;
        case kConvertIncompatible:
            Complain(file, "not sealed");
            return false;
        case kConvertFailed:
            break;
    }
    Complain(file, "could not write the plain text beside the file; left unchanged");
    return false;
}

// Treats every file with `treat`, going on after a refusal. Returns kExitOk
// when every file was treated, kExitRefused otherwise.
int TreatEach(const std::vector<std::string>& files, bool (*treat)(const std::string&)) {
    bool allDone = true;
    for (const std::string& file : files) {
        allDone = treat(file) && allDone;
    }
    return allDone ? kExitOk : kExitRefused;
}

int Seal(const std::vector<std::string>& files) {
    return TreatEach(files, SealOne);
}

int Unseal(const std::vector<std::string>& files) {
    return TreatEach(files, UnsealOne);
}

bool WriteToStandardOutput(void*, const unsigned char* data, std::size_t size) {
    return std::fwrite(data, 1, size, stdout) == size;
}

int Show(const std::vector<std::string>& files) {
    const std::string& file = files.front();
    const int probed = ProbeFor(file, kSealed);
    if (probed != kExitOk) {
        return probed;
    }
    UseBinaryStandardOutput();
    const ConvertResult result = ReadSealedText(file, WriteToStandardOutput, nullptr);
    const bool flushed = std::fflush(stdout) == 0;
    if (result == kConvertDamaged) {
        Complain(file, "damaged sealed file; the text shown is incomplete");
        return kExitRefused;
    }
    if (result != kConvertDone || !flushed) {
        Complain(file, "could not read the file or write the text");
        return kExitRefused;
    }
    return kExitOk;
}

int Check(const std::vector<std::string>& files) {
    switch (ProbeOrComplain(files.front())) {
        case kSealed:
            std::puts("sealed");
            return kExitOk;
        case kNotSealed:
            std::puts("not sealed");
            return kExitRefused;
        case kCannotOpen:
            break;
    }
    return kExitCannotOpen;
}

// A command: its name, whether it takes exactly one file (otherwise one or
// more) and what carries it out on the files given.
struct Command {
    std::string_view name;
    bool oneFile;
    int (*handler)(const std::vector<std::string>& files);
};

constexpr Command kCommands[] = {
    {"seal", false, Seal},
    {"unseal", false, Unseal},
    {"show", true, Show},
    {"check", true, Check},
};

// The command named `name`, or null when there is none.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "latseal: %s\nTry 'latseal --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!filesOnly && (word == "-h" || word == "--help")) {
            PrintUsage(stdout);
            return kExitOk;
        }
        if (!filesOnly && (word == "-V" || word == "--version")) {
            std::printf("latseal %s\n", LATCHECK_VERSION);
            return kExitOk;
        }
        if (!filesOnly && word == "--") {
            filesOnly = true;
            continue;
        }
        if (!filesOnly && word.size() > 1 && word[0] == '-') {
            return UsageError("unknown option '" + std::string(word) + "'");
        }
        words.emplace_back(word);
    }
    if (words.empty()) {
        return UsageError("no command given");
    }
    const std::string& name = words.front();
    const Command* command = FindCommand(name);
    if (command == nullptr) {
        return UsageError("unknown command '" + name + "'");
    }
    const std::vector<std::string> files(words.begin() + 1, words.end());
    if (files.empty()) {
        return UsageError("'" + name + "' needs a file");
    }
    if (command->oneFile && files.size() != 1) {
        return UsageError("'" + name + "' takes exactly one file");
    }
    return command->handler(files);
}
