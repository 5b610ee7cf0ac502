#include "tools/latseal_lint.h"

#include <new>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "requirements/requirement_lines.h"
#include "requirements/requirements_lint.h"
#include "seal/seal.h"

namespace {

// What the lint needs besides the text, at most, per line of it: the line's
// place in a list, a finding with its message, a name in a section's index.
// Tried before the lint runs, since an allocation that fails inside it would
// end the process without a word.
constexpr std::size_t kLintBytesPerLine = 512;

// Whether `size` more bytes can be had now.
bool MemoryFor(std::size_t size) {
    return HasRoomFor(size);
}

// Reads the whole file `path` into `text`, byte for byte. Returns
// kConvertDone, kConvertNoMemory when it does not fit, or kConvertFailed,
// `reason` set when the system gave one.
ConvertResult ReadPlainFile(const std::string& path, std::string& text, std::string& reason) {
    std::string& unsaid = reason;
    std::FILE* file = OpenFileStream(path, "rb", unsaid);
    if (file == nullptr) {
        return kConvertFailed;
    }
    FileStatus status;
    const long long size = IsOk(StatFile(path, status)) && status.regular ? status.size : -1;
    ConvertResult result = kConvertFailed;
    if (size >= 0 && static_cast<unsigned long long>(size) < text.max_size() &&
        MemoryFor(static_cast<std::size_t>(size) + 1)) {
        text.resize(static_cast<std::size_t>(size));
        const std::size_t got = ReadStreamBytes(file, text.data(), text.size(), unsaid);
        text.resize(got);
        result = StreamHasError(file) ? kConvertFailed : kConvertDone;
    } else if (size >= 0) {
        result = kConvertNoMemory;
    }
    CloseFileStream(file);
    return result;
}

// The bytes of a text counted as it goes by, up to the check's cap.
struct TextCount {
    std::size_t bytes = 0;
    bool overCap = false;
};

// Counts the bytes of a text (a ByteSink) into the TextCount `context` points
// to, refusing them once the text would pass kLongestRequirementsText.
bool CountUpToCap(void* context, const unsigned char*, std::size_t size) {
    auto& count = *static_cast<TextCount*>(context);
    if (size > kLongestRequirementsText - count.bytes) {
        count.overCap = true;
        return false;
    }
    count.bytes += size;
    return true;
}

// Whether the text of `input` (sealed: `sealed`) is longer than the check
// takes. A sealed text is expanded and counted, holding nothing, no further
// than the cap, before it is read into memory.
bool LongerThanTheCheckTakes(const Input& input, bool sealed) {
    if (!sealed) {
        FileStatus status;
        std::string unsaid;
        return IsOk(StatFile(input.path, status)) && status.size >= 0 &&
               static_cast<unsigned long long>(status.size) > kLongestRequirementsText;
    }
    TextCount count;
    SealNotes unsaid;
    ReadSealedText(input.path, CountUpToCap, &count, unsaid);
    return count.overCap;
}

}  // namespace

LintOutcome LintInput(const Input& input, std::vector<std::string>& findings, std::string& reason) {
    std::string text;
    SealNotes probe;
    const SealState state = ProbeSealedFile(input.path, probe);
    if ((state == kSealed || state == kNotSealed) &&
        LongerThanTheCheckTakes(input, state == kSealed)) {
        HoldCodecMessages(probe);
        reason = "the text is longer than " + std::to_string(kLongestRequirementsText) +
                 " bytes, which every check refuses; not checked";
        return kLintFailed;
    }
    SealNotes notes;
    ConvertResult read = kConvertFailed;
    if (state == kSealed) {
        read = ReadSealedTextInto(input.path, text, notes);
    } else if (state == kNotSealed) {
        read = ReadPlainFile(input.path, text, notes.reason);
    }
    HoldCodecMessages(probe);
    HoldCodecMessages(notes);
    switch (read) {
        case kConvertDone:
            break;
        case kConvertNoMemory:
            return kLintNoMemory;
        case kConvertDamaged:
            reason = "damaged sealed file";
            return kLintFailed;
        case kConvertIncompatible:
        case kConvertAlreadySealed:
        case kConvertFailed:
            reason = state == kCannotOpen   ? OpenFailure(probe.reason)
                     : notes.reason.empty() ? std::string("cannot read")
                                            : "cannot read: " + notes.reason;
            return kLintFailed;
    }
    const std::size_t lines = static_cast<std::size_t>(CountLineEnds(text)) + 1;
    if (lines > (static_cast<std::size_t>(-1) - text.size()) / kLintBytesPerLine ||
        !MemoryFor(kLintBytesPerLine * lines + text.size())) {
        return kLintNoMemory;
    }
    std::vector<LintFinding> found;
    if (LintRequirementsText(text, found)) {
        return kLintClean;
    }
    // Each message is let go as its line is made, so that the report needs
    // little more memory than the check left it in.
    for (LintFinding& finding : found) {
        findings.push_back(input.name + ":" + std::to_string(finding.line) + ": " +
                           finding.message);
        std::string().swap(finding.message);
    }
    return kLintFindings;
}
