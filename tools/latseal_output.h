// Where a latseal command given -o puts its result: the plan of the output
// file and the last step that puts the complete result there.
#pragma once

#include <string>

// Where a command with -o puts its result, and the files it needs for that.
struct Output {
    std::string name;       // for messages
    std::string path;       // the file replaced, or "-" for standard output
    std::string beside;     // the name the work files are made beside
    std::string like;       // the file whose permissions the result takes
    std::string untouched;  // what a failure leaves, for messages
    std::string work;       // the result, complete before it is moved over `path`
    bool replace = false;   // -f: an existing file at `path` may be replaced
};

// Plans `-o output` with the input `file` into `plan`. An output file that
// is a symlink stands for its target, which is replaced (the link stays); the
// work files sit beside the file replaced, so the last step is one rename. A
// new output file takes the input file's permissions, an existing one keeps
// its own; the work files of standard output are scratch files. Returns
// false, having said why, when the output is there but is no regular file
// (a directory, device or FIFO is never replaced), cannot be looked at or is
// a symlink to nothing, and, unless `force`, when it is there at all or is a
// symlink: an author's file is never replaced by accident. Without `force`
// the result is moved in only where no file is at that moment.
bool PlanOutput(const std::string& output, const std::string& file, bool force, Output& plan);

// Moves the complete result in `output.work` over the output file, or writes
// it to standard output. `what` names the result for messages.
bool Deliver(Output& output, const std::string& what);
