// The outcome of a step, handed up the stack as one value: what kind of
// outcome it was and, for any but kStatusOk, why, in the words the report of
// it gives. A step that returns a Status decides; the caller that reports
// (the run driver, latseal's command loop) says it, where and how it is to
// be said.
#pragma once

#include <string>
#include <utility>

enum StatusCode : int {
    kStatusOk = 0,
    // The input is refused: the step will not go on with what it was given
    // (a check then ends with its FAIL note and the reason).
    kStatusRefused,
    // What was to be judged could not be seen (the latency log could not be
    // read): the runs were not run, as far as anyone can tell.
    kStatusNotRun,
    // A file could not be read or written.
    kStatusFailed,
    // The step was not taken, by rule (the result log after tests not run);
    // the reason says which rule.
    kStatusSkipped,
    // A sealed file whose code stream, or what follows it, is damaged; the
    // reason is the message of the reader that found it.
    kStatusDamaged,
    // A file that was to be sealed text and does not carry the signature.
    kStatusNotSealed,
    // A text that was to be sealed carries the signature already.
    kStatusAlreadySealed,
    // Memory (a dictionary, a record, a text) could not be had.
    kStatusNoMemory,
};

struct [[nodiscard]] Status {
    StatusCode code = kStatusOk;
    std::string reason;  // empty for kStatusOk
};

// A step that went as asked.
inline Status OkStatus() {
    return {};
}

// A step that ended with `code` (not kStatusOk) for `reason`; an empty
// reason becomes "unknown error", so that a report never says nothing.
inline Status StatusOf(StatusCode code, std::string reason) {
    if (reason.empty()) {
        reason = "unknown error";
    }
    return {code, std::move(reason)};
}

// Drops `status` on purpose, by name: for a best-effort step whose failure
// changes nothing the caller does or says (a clean-up after an earlier
// failure, whose reason must stand; the sync of an entry a move has already
// made). Every call says at its site why the outcome does not matter there.
inline void IgnoreStatus(const Status& status) {
    static_cast<void>(status);
}

[[nodiscard]] inline bool IsOk(const Status& status) {
    return status.code == kStatusOk;
}

// Whether `status` is kStatusOk; when not, its reason is put in `reason`
// (which is otherwise left as it was): for a caller that keeps the reason of
// its steps in a string of its own until it makes its own status of them.
[[nodiscard]] inline bool OkOrReason(const Status& status, std::string& reason) {
    if (!IsOk(status)) {
        reason = status.reason;
    }
    return IsOk(status);
}
