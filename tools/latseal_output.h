// Where a latseal command given -o puts its result: the plan of the output
// file and the last step that puts the complete result there.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/status.h"

// Where a command with -o puts its result, and the files it needs for that.
struct Output {
    std::string name;              // for messages
    std::string path;              // the file replaced, or "-" for standard output
    std::string beside;            // the name the work files are made beside
    std::string like;              // the file whose permissions the result takes
    std::string untouched;         // what a failure leaves, for messages
    std::string work;              // the result, complete before it is moved over `path`
    bool replace = false;          // -f: an existing file at `path` may be replaced
    WritePlace place = {};         // the output file, resolved once; empty for standard output
    std::string unreachable = {};  // why no directory was reached for `place`
};

// Plans `-o output` with the input `file` into `plan`. An output file that
// is a symlink stands for its target, which is replaced (the link stays); every
// symlink on the way is followed only when its owner is the user latseal
// runs as or root, and the path is resolved once: the work files sit in the
// directory reached, beside the file replaced, so the last step is one rename. A
// new output file takes the input file's permissions, an existing one keeps
// its own; the work files of standard output are scratch files. Returns
// kStatusRefused, with the reason, which concerns `output`, when the output
// is there but is no regular file (a directory, device or FIFO is never
// replaced), cannot be looked at or is a symlink to nothing, and, unless
// `force`, when it is there at all or is a symlink: an author's file is
// never replaced by accident. Without `force` the result is moved in only
// where no file is at that moment.
Status PlanOutput(const std::string& output, const std::string& file, bool force, Output& plan);

// Makes the work file of `output`: in the directory its file was resolved
// to (see WritePlace), or a scratch file for standard output; `output.work`
// gets its name. Returns null, `reason` set, when none could be made.
std::FILE* CreateOutputWorkFile(Output& output, std::string& reason);

// Writes `text` into a new work file of `output` (CreateOutputWorkFile),
// byte for byte. Returns false, `reason` set and the work file removed, when
// it could not be written completely.
[[nodiscard]] bool WriteTextToOutputWorkFile(std::string_view text, Output& output,
                                             std::string& reason);

// Removes the work file of `output`, if any, and lets its place go.
void AbandonOutput(Output& output);

// Moves the complete result in `output.work` over the output file, or writes
// it to standard output. `what` names the result for messages. Returns
// kStatusRefused for an output found there without -f, kStatusFailed when
// the step failed, the reason concerning `output.name`.
Status Deliver(Output& output, const std::string& what);
