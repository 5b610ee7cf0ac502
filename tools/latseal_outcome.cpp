/*
 * Gathers what is to be said about one file into an Outcome: a warning becomes a line at once,
 * while the reason of an ending stays in the status until it is reported or SayReasonNow makes it
 * a line.
 */
#include "tools/latseal_outcome.h"

#include <utility>

#include "tools/latseal_files.h"

namespace {

// "latseal: NAME: TEXT", or "latseal: TEXT" without a name.
std::string LineAbout(const std::string& name, const std::string& text) {
    return name.empty() ? "latseal: " + text : "latseal: " + name + ": " + text;
}

// Moves the messages of the sealed-file code held so far into the lines of
// `outcome`, said with `name`.
void TakeHeldMessages(Outcome& outcome, const std::string& name) {
    for (const std::string& message : TakeCodecMessages()) {
        outcome.lines.push_back(LineAbout(name, message));
    }
}

}  // namespace

void Warn(Outcome& outcome, const std::string& name, const std::string& text) {
    TakeHeldMessages(outcome, name);
    outcome.lines.push_back(LineAbout(name, text));
}

// A later call replaces status and name, so an earlier reason is lost unless SayReasonNow ran
// first.
void Settle(Outcome& outcome, const std::string& name, Status status) {
    TakeHeldMessages(outcome, name);
    outcome.status = std::move(status);
    outcome.name = name;
}

bool GoesOn(Outcome& outcome, const std::string& name, Status status) {
    // Success leaves the sealed-file code's messages held, for a later Warn or Settle to say under
    // its own name.
    if (IsOk(status)) {
        return true;
    }
    Settle(outcome, name, std::move(status));
    return false;
}

void SayReasonNow(Outcome& outcome) {
    if (!outcome.status.reason.empty()) {
        outcome.lines.push_back(LineAbout(outcome.name, outcome.status.reason));
        // Emptied so that the same reason is not said twice.
        outcome.status.reason.clear();
    }
}

void Report(const Reporter& to, const Outcome& outcome) {
    to.report(to.loop, outcome);
}

void SayLinesNow(Outcome& outcome, const Reporter& to) {
    if (outcome.lines.empty()) {
        return;
    }
    Report(to, Outcome{std::move(outcome.lines), OkStatus(), ""});
    // A moved-from vector has unspecified contents; clearing it keeps lines already said from
    // coming again.
    outcome.lines.clear();
}
