// What one file of a latseal command came to, handed back as data: the
// commands decide, and latseal's command loop alone says it on standard
// error and chooses the exit status from it.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

// The lines a file gave for standard error, in their order, and how it
// ended. The loop says `lines` as they are, then, when `status` is not
// kStatusOk and has a reason, "latseal: NAME: REASON" (or "latseal: REASON"
// when `name` is empty). An answer said on standard output alone (check's
// "not sealed", lint's findings) is a status with no reason.
//
// The codes, as latseal reads them: kStatusRefused, a file or output
// refused, or an answer about the file that is not "all well";
// kStatusFailed, a file step that failed (a write, a read of a file being
// judged); kStatusNotRun, nothing to work on: a file or key that cannot be
// opened or read, a key that cannot be made.
struct Outcome {
    std::vector<std::string> lines;  // each a whole line, its end left off
    Status status;
    std::string name;  // the file the status's reason concerns
};

// Where a command hands what each file came to, the moment that file is
// done, so that the command loop says it at once: a file's lines are said
// even when a later file ends the run (memory runs out, a signal), and
// standard error keeps its place among what the command writes to standard
// output. `report` is the loop's, called with `loop` and the outcome.
struct Reporter {
    void (*report)(void* loop, const Outcome& outcome);
    void* loop;
};

// Hands `outcome` to `to`.
void Report(const Reporter& to, const Outcome& outcome);

// Hands the lines of `outcome` held so far to `to` as an outcome that ends
// nothing (kStatusOk) and leaves `outcome` without them: before a command
// writes to standard output about the file, so that the lines said before
// come before it.
void SayLinesNow(Outcome& outcome, const Reporter& to);

// Adds "latseal: NAME: TEXT" to the lines of `outcome`, after the messages
// of the sealed-file code held so far, each said with `name`: a warning, or
// a complaint after which the file's treatment goes on.
void Warn(Outcome& outcome, const std::string& name, const std::string& text);

// Ends `outcome` with `status`, whose reason concerns `name`; the messages
// of the sealed-file code held so far go before it, said with `name`.
void Settle(Outcome& outcome, const std::string& name, Status status);

// Whether `status` is kStatusOk; otherwise settles `outcome` with it, about
// `name`. For a chain of steps: `GoesOn(outcome, name, Step()) && ...`.
bool GoesOn(Outcome& outcome, const std::string& name, Status status);

// Says the reason `outcome` was settled with as a line of its own, keeping
// its code and leaving it no reason: for a file whose treatment goes on
// after a complaint, which a later one may follow.
void SayReasonNow(Outcome& outcome);
