#include "tools/latseal_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_ops.h"
#include "seal/seal.h"
#include "tools/latseal_files.h"

namespace {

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

// Probes `input` for the seal. When it cannot be opened, says so on standard
// error and returns kCannotOpen.
SealState ProbeOrComplain(const Input& input) {
    errno = 0;
    const SealState state = ProbeSealedFile(input.path);
    if (state == kCannotOpen) {
        Complain(input.name, OpenFailure());
    }
    return state;
}

// Probes `input` and returns kExitOk when its state is `wanted`. Otherwise
// says why on standard error ("cannot open: REASON", "already sealed" or "not
// sealed") and returns kExitCannotOpen or kExitRefused.
int ProbeFor(const Input& input, SealState wanted) {
    const SealState state = ProbeOrComplain(input);
    if (state == kCannotOpen) {
        return kExitCannotOpen;
    }
    if (state != wanted) {
        Complain(input.name, state == kSealed ? "already sealed" : "not sealed");
        return kExitRefused;
    }
    return kExitOk;
}

// Whether `input` may be sealed: not sealed yet, and every byte comes back
// unchanged. Says why not on standard error.
bool MaySeal(const Input& input) {
    if (ProbeFor(input, kNotSealed) != kExitOk) {
        return false;
    }
    std::string problem;
    if (!FindUnsealableByteInFile(input.path, problem)) {
        Complain(input.name, "cannot read");
        return false;
    }
    if (!problem.empty()) {
        Complain(input.name, problem);
        return false;
    }
    return true;
}

bool SealOne(const std::string& file) {
    const Input input{file, file, false};
    if (!MaySeal(input)) {
        return false;
    }
    if (!ResealInPlace(file)) {
        Complain(file, "could not write the sealed form beside the file; left unchanged");
        return false;
    }
    return true;
}

bool UnsealOne(const std::string& file) {
    if (ProbeFor(Input{file, file, false}, kSealed) != kExitOk) {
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
        case kConvertNoMemory:
            Complain(file, "not enough memory; left unchanged");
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

// The name of an output in messages.
std::string OutputName(const std::string& output) {
    return output == kStandardStream ? "(standard output)" : output;
}

// Seals `input` into `output` through the work file `work`: the same
// procedure as in place, on a copy, so that the bytes are the same. The copy
// is moved over `output`, or written to standard output.
bool SealThroughWorkFile(const Input& input, const std::string& work, const std::string& output) {
    if (!CopyIntoWorkFile(input.path, work) || !ResealInPlace(work)) {
        Complain(OutputName(output), "could not write the sealed form in the work file " + work);
        return false;
    }
    if (output == kStandardStream) {
        UseBinaryStandardOutput();
        if (!WriteFileToStandardOutput(work)) {
            Complain(OutputName(output), "could not write the sealed form");
            return false;
        }
        return true;
    }
    if (!MoveFileOver(work, output)) {
        Complain(output, "could not move the sealed form into place; left unchanged");
        return false;
    }
    return true;
}

// Whether `file` is one of the work files named after `base`, which the
// command would replace before it has read it. Says so on standard error.
bool IsWorkFileName(const std::string& file, const std::string& base) {
    for (const char* suffix : {".new", ".new.tmp", ".new.xxx"}) {
        if (file == base + suffix) {
            Complain(file, "is the name of a work file of this command; give another -o OUT");
            return true;
        }
    }
    return false;
}

int SealInto(const std::string& file, const std::string& output) {
    if (output == kStandardStream && StandardOutputIsTerminal()) {
        std::fputs(
            "latseal: standard output is a terminal; sealed bytes are not written to it"
            " (redirect it, or give -o FILE)\n",
            stderr);
        return kExitRefused;
    }
    const std::string base = WorkBaseFor(output);
    const std::string work = base + ".new";
    Input input;
    if (IsWorkFileName(file, base) || !OpenInput(file, base + ".in", input)) {
        return kExitRefused;
    }
    const bool sealed = MaySeal(input) && SealThroughWorkFile(input, work, output);
    RemoveFileIfPresent(work);
    CloseInput(input);
    return sealed ? kExitOk : kExitRefused;
}

bool DiscardText(void*, const unsigned char*, std::size_t) {
    return true;
}

// Says on standard error why reading `input`'s sealed text into `output`
// gave `result`, when that is not kConvertDone. Returns whether it was.
bool ReportUnsealResult(ConvertResult result, const Input& input, const std::string& output) {
    const std::string untouched =
        output == kStandardStream ? "nothing written" : output + " left unchanged";
    switch (result) {
        case kConvertDone:
            return true;
        case kConvertDamaged:
            Complain(input.name, "damaged sealed file; " + untouched);
            return false;
        case kConvertIncompatible:
            Complain(input.name, "not sealed");
            return false;
        case kConvertNoMemory:
            Complain(input.name, "not enough memory; " + untouched);
            return false;
        case kConvertFailed:
            break;
    }
    Complain(input.name, "could not read the file or write the plain text; " + untouched);
    return false;
}

// Writes the plain text of `input` to standard output in text mode, as it
// would be written in place. The text is read once without writing it, so
// that a damaged file puts nothing out.
bool UnsealToStandardOutput(const Input& input) {
    const ConvertResult whole = ReadSealedText(input.path, DiscardText, nullptr);
    if (!ReportUnsealResult(whole, input, kStandardStream)) {
        return false;
    }
    InPlaceTextWriter writer;
    writer.file = stdout;
    ConvertResult result = ReadSealedText(input.path, WriteInPlaceText, &writer);
    const bool written = FinishInPlaceText(writer) && std::fflush(stdout) == 0;
    if (result == kConvertDone && !written) {
        result = kConvertFailed;
    }
    return ReportUnsealResult(result, input, kStandardStream);
}

// Writes the plain text of `input` into the work file `work`, as it would be
// written in place, and moves it over `output`.
bool UnsealThroughWorkFile(const Input& input, const std::string& work, const std::string& output) {
    InPlaceTextWriter writer;
    writer.file = CreateWorkFile(work, "w");
    if (writer.file == nullptr) {
        Complain(output, "could not create the work file " + work + "; left unchanged");
        return false;
    }
    ConvertResult result = ReadSealedText(input.path, WriteInPlaceText, &writer);
    const bool finished = FinishInPlaceText(writer);
    const bool written = CloseFileStream(writer.file) && finished;
    if (result == kConvertDone && !written) {
        result = kConvertFailed;
    }
    if (!ReportUnsealResult(result, input, output)) {
        return false;
    }
    if (!MoveFileOver(work, output)) {
        Complain(output, "could not move the plain text into place; left unchanged");
        return false;
    }
    return true;
}

int UnsealInto(const std::string& file, const std::string& output) {
    const std::string base = WorkBaseFor(output);
    const std::string work = base + ".new";
    Input input;
    if (IsWorkFileName(file, base) || !OpenInput(file, base + ".in", input)) {
        return kExitRefused;
    }
    bool unsealed = ProbeFor(input, kSealed) == kExitOk;
    if (unsealed) {
        unsealed = output == kStandardStream ? UnsealToStandardOutput(input)
                                             : UnsealThroughWorkFile(input, work, output);
    }
    RemoveFileIfPresent(work);
    CloseInput(input);
    return unsealed ? kExitOk : kExitRefused;
}

bool WriteToStandardOutput(void*, const unsigned char* data, std::size_t size) {
    return std::fwrite(data, 1, size, stdout) == size;
}

int Show(const Input& input) {
    const int probed = ProbeFor(input, kSealed);
    if (probed != kExitOk) {
        return probed;
    }
    UseBinaryStandardOutput();
    const ConvertResult result = ReadSealedText(input.path, WriteToStandardOutput, nullptr);
    const bool flushed = std::fflush(stdout) == 0;
    if (result == kConvertDamaged) {
        Complain(input.name, "damaged sealed file; the text shown is incomplete");
        return kExitRefused;
    }
    if (result == kConvertNoMemory) {
        Complain(input.name, "not enough memory");
        return kExitRefused;
    }
    if (result != kConvertDone || !flushed) {
        Complain(input.name, "could not read the file or write the text");
        return kExitRefused;
    }
    return kExitOk;
}

int Check(const Input& input) {
    switch (ProbeOrComplain(input)) {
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

// Runs `command` on the one file of `request`, standard input taken in first
// when that is the file.
int OnInput(const Request& request, int (*command)(const Input& input)) {
    Input input;
    if (!OpenInput(request.files.front(), WorkBaseFor("") + ".in", input)) {
        return kExitRefused;
    }
    const int status = command(input);
    CloseInput(input);
    return status;
}

}  // namespace

int SealCommand(const Request& request) {
    if (request.hasOutput) {
        return SealInto(request.files.front(), request.output);
    }
    return TreatEach(request.files, SealOne);
}

int UnsealCommand(const Request& request) {
    if (request.hasOutput) {
        return UnsealInto(request.files.front(), request.output);
    }
    return TreatEach(request.files, UnsealOne);
}

int ShowCommand(const Request& request) {
    return OnInput(request, Show);
}

int CheckCommand(const Request& request) {
    return OnInput(request, Check);
}
