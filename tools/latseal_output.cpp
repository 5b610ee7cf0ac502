#include "tools/latseal_output.h"

#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"
#include "tools/latseal_files.h"

namespace {

// The refusal of an output file that is there without -f.
constexpr char kExistingOutput[] = "already exists; left unchanged (give -f to replace it)";

// Whether `reason` is the system's word for a part of a path that is
// missing or no directory: a place where the work file cannot be made.
bool IsMissingPart(const std::string& reason) {
    return reason == std::strerror(ENOENT) || reason == std::strerror(ENOTDIR);
}

}  // namespace

Status PlanOutput(const std::string& output, const std::string& file, bool force, Output& plan) {
    if (output == kStandardStream) {
        plan = Output{"(standard output)", output, WorkBaseFor(output), "", "nothing written", ""};
        return OkStatus();
    }
    plan = Output{};
    WritePlace& place = plan.place;
    std::string reason;
    switch (ResolveWritePlace(output, place, reason)) {
        case kPlaceResolved:
            break;
        // Another user's link would make this run replace a file of that
        // user's choosing, with the rights of whoever runs it.
        case kPlaceForeignLink:
            return StatusOf(kStatusRefused, "is a symlink owned by another user; left unchanged");
        // A link to nothing has no target to replace, and a file made
        // through it would land wherever the link's text points, so it is
        // never written through, not even with -f.
        case kPlaceDanglingLink:
            return StatusOf(kStatusRefused,
                            "is a symlink to a file that does not exist; left unchanged");
        default:
            // A directory on the way that is missing is found when the work
            // file cannot be made there, as it always was.
            if (!IsMissingPart(reason)) {
                return StatusOf(kStatusRefused,
                                "cannot look at it: " + reason + "; left unchanged");
            }
    }
    const FileStatus status = place.found;
    if (status.exists && !status.regular) {
        ReleaseWritePlace(place);
        return StatusOf(kStatusRefused, "not a regular file; left unchanged");
    }
    if (!force && (status.exists || place.linked)) {
        ReleaseWritePlace(place);
        return StatusOf(kStatusRefused,
                        status.exists ? kExistingOutput
                                      : "is a symlink; left unchanged (give -f to replace it)");
    }
    const std::string target = place.target.empty() ? output : place.target;
    plan.unreachable = place.target.empty() ? reason : "";
    plan.name = output;
    plan.path = target;
    plan.beside = target;
    plan.like = status.exists || file == kStandardStream ? "" : file;
    plan.untouched = output + " left unchanged";
    plan.replace = force;
    return OkStatus();
}

std::FILE* CreateOutputWorkFile(Output& output, std::string& reason) {
    if (output.path == kStandardStream) {
        return CreateWorkFile(output.beside, output.like, "wb", output.work, reason);
    }
    if (output.place.target.empty()) {
        // The resolve found no directory to make it in.
        reason = output.unreachable;
        return nullptr;
    }
    std::FILE* file = nullptr;
    const Status prepared = PrepareWorkFile(output.place, output.like, "wb", file);
    if (!IsOk(prepared)) {
        reason = prepared.reason;
    }
    output.work = output.place.workPath;
    return file;
}

bool WriteTextToOutputWorkFile(std::string_view text, Output& output, std::string& reason) {
    std::FILE* to = CreateOutputWorkFile(output, reason);
    bool written =
        to != nullptr && OkOrReason(WriteStreamBytes(to, text.data(), text.size()), reason);
    written = OkOrReason(CloseFileStream(to), reason) && written;
    if (!written) {
        AbandonOutput(output);
    }
    return written;
}

void AbandonOutput(Output& output) {
    if (output.path == kStandardStream) {
        if (!output.work.empty()) {
            // Given up on after a failure, whose reason stands.
            IgnoreStatus(RemoveFileIfPresent(output.work));
        }
    } else {
        ReleaseWritePlace(output.place);
    }
    output.work.clear();
}

Status Deliver(Output& output, const std::string& what) {
    if (output.path == kStandardStream) {
        UseBinaryStandardOutput();
        std::string reason;
        if (!WriteFileToStandardOutput(output.work, reason)) {
            return StatusOf(kStatusFailed, "could not write " + what + ": " + reason);
        }
        return OkStatus();
    }
    // Without -f, a file made at the output while the result was written
    // is refused as one found there first, in the step that moves it.
    // A refusal names what the move met; any other failure the system's words.
    std::string reason;
    if (!OkOrReason(CommitWorkFile(output.place, output.replace), reason)) {
        output.work.clear();
        if (!output.replace && reason == std::strerror(EEXIST)) {
            return StatusOf(kStatusRefused, kExistingOutput);
        }
        return StatusOf(kStatusFailed,
                        "could not move " + what + " into place: " + reason + "; left unchanged");
    }
    output.work.clear();
    return OkStatus();
}
