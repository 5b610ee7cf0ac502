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

// Reads the whole file `path` into `text`, byte for byte. Returns kStatusOk,
// kStatusNoMemory when it does not fit, or kStatusFailed, with the system's
// reason when it gave one (the last, as the sealed reads give it).
Status ReadPlainFile(const std::string& path, std::string& text) {
    std::string reason;
    std::FILE* file = OpenFileStream(path, "rb", reason);
    if (file == nullptr) {
        return FailedStep(reason);
    }
    FileStatus status;
    const long long size =
        OkOrReason(StatFile(path, status), reason) && status.regular ? status.size : -1;
    Status result = FailedStep("");
    if (size >= 0 && static_cast<unsigned long long>(size) < text.max_size() &&
        MemoryFor(static_cast<std::size_t>(size) + 1)) {
        text.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        const Status readStep = ReadStreamBytes(file, text.data(), text.size(), got);
        if (!IsOk(readStep)) {
            reason = readStep.reason;
        }
        text.resize(got);
        result = StreamHasError(file) ? FailedStep("") : OkStatus();
    } else if (size >= 0) {
        result = StatusOf(kStatusNoMemory, kNoMemoryReason);
    }
    // Only read: its close loses nothing, and the reason of a failed step
    // before it stands.
    IgnoreStatus(CloseFileStream(file));
    if (result.code == kStatusFailed) {
        result.reason = reason;
    }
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
        return IsOk(StatFile(input.path, status)) && status.size >= 0 &&
               static_cast<unsigned long long>(status.size) > kLongestRequirementsText;
    }
    TextCount count;
    SealNotes unsaid;
    // Counting only: a text that cannot be read is said so by the lint's
    // own read of it that follows.
    IgnoreStatus(ReadSealedText(input.path, CountUpToCap, &count, unsaid));
    return count.overCap;
}

}  // namespace

Status LintInput(const Input& input, std::vector<std::string>& findings) {
    std::string text;
    const Status probed = ProbeSealedFile(input.path);
    const bool sealed = IsOk(probed);
    if (probed.code != kStatusFailed && LongerThanTheCheckTakes(input, sealed)) {
        return StatusOf(kStatusFailed, "the text is longer than " +
                                           std::to_string(kLongestRequirementsText) +
                                           " bytes, which every check refuses; not checked");
    }
    if (probed.code == kStatusFailed) {
        return StatusOf(kStatusFailed, OpenFailure(probed.reason));
    }
    SealNotes notes;
    Status read =
        sealed ? ReadSealedTextInto(input.path, text, notes) : ReadPlainFile(input.path, text);
    HoldCodecMessages(notes);
    switch (read.code) {
        case kStatusOk:
            break;
        case kStatusNoMemory:
            return read;
        case kStatusDamaged:
            return StatusOf(kStatusFailed, "damaged sealed file");
        default:  // a failed read, or one that did not see the signature the probe saw
            return StatusOf(kStatusFailed, read.reason.empty() || read.reason == kNotSealedReason
                                               ? std::string("cannot read")
                                               : "cannot read: " + read.reason);
    }
    const std::size_t lines = static_cast<std::size_t>(CountLineEnds(text)) + 1;
    if (lines > (static_cast<std::size_t>(-1) - text.size()) / kLintBytesPerLine ||
        !MemoryFor(kLintBytesPerLine * lines + text.size())) {
        return StatusOf(kStatusNoMemory, kNoMemoryReason);
    }
    std::vector<LintFinding> found;
    if (LintRequirementsText(text, found)) {
        return OkStatus();
    }
    // Each message is let go as its line is made, so that the report needs
    // little more memory than the check left it in.
    for (LintFinding& finding : found) {
        findings.push_back(input.name + ":" + std::to_string(finding.line) + ": " +
                           finding.message);
        std::string().swap(finding.message);
    }
    return StatusOf(kStatusRefused, kLintFoundProblems);
}
