#include "tools/latseal_output.h"

#include <filesystem>
#include <system_error>

#include "platform/file_ops.h"
#include "tools/latseal_files.h"

namespace {

// The refusal of an output file that is there without -f.
constexpr char kExistingOutput[] = "already exists; left unchanged (give -f to replace it)";

// Whether `path` itself (its last part) is a symlink, dangling or not.
bool IsSymlink(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace

bool PlanOutput(const std::string& output, const std::string& file, bool force, Output& plan) {
    if (output == kStandardStream) {
        plan = Output{"(standard output)", output, WorkBaseFor(output), "", "nothing written", ""};
        return true;
    }
    FileStatus status;
    const std::string target = ResolveTreatedPath(output);
    std::string reason;
    if (!StatFile(target, status, reason)) {
        Complain(output, "cannot look at it: " + reason + "; left unchanged");
        return false;
    }
    if (status.exists && !status.regular) {
        Complain(output, "not a regular file; left unchanged");
        return false;
    }
    // A link to nothing has no target to replace, and a file made through it
    // would land wherever the link's text points, so it is never written
    // through, not even with -f.
    if (!status.exists && IsSymlink(output)) {
        Complain(output, "is a symlink to a file that does not exist; left unchanged");
        return false;
    }
    if (!force && (status.exists || target != output)) {
        Complain(output, status.exists ? kExistingOutput
                                       : "is a symlink; left unchanged (give -f to replace it)");
        return false;
    }
    const std::string like = status.exists || file == kStandardStream ? target : file;
    plan = Output{output, target, target, like, output + " left unchanged", "", force};
    return true;
}

bool Deliver(Output& output, const std::string& what) {
    if (output.path == kStandardStream) {
        UseBinaryStandardOutput();
        std::string reason;
        if (!WriteFileToStandardOutput(output.work, reason)) {
            Complain(output.name, "could not write " + what + ": " + reason);
            return false;
        }
        return true;
    }
    // Without -f, a file made at the output while the result was written
    // is refused as one found there first, in the step that moves it.
    // A refusal names what the move met; any other failure the system's words.
    std::string reason;
    const bool moved = output.replace ? MoveFileOver(output.work, output.path, reason)
                                      : MoveFileToNewName(output.work, output.path, reason);
    if (!moved) {
        Complain(output.name,
                 !output.replace && FileExists(output.path)
                     ? kExistingOutput
                     : "could not move " + what + " into place: " + reason + "; left unchanged");
        return false;
    }
    output.work.clear();
    return true;
}
