#include "tools/latseal_commands.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "platform/treatment_lock.h"
#include "seal/seal.h"
#include "tools/latseal_files.h"
#include "tools/latseal_lint.h"
#include "tools/latseal_outcome.h"
#include "tools/latseal_output.h"
#include "tools/latseal_sign.h"

namespace {

// The largest text `latseal seal` checks with the lint before sealing it.
constexpr long long kLargestLintedText = 4LL << 20;

// The problem of the byte at `offset` of the file `path`, which sealing found
// would not come back unchanged: "line N: byte 0xHH would not come back
// unchanged after sealing". Only the bytes before it are read, a block at a
// time, so that a large file needs little memory.
std::string DescribeUnsealableByte(const std::string& path, long long offset) {
    // The answer is "cannot read" whatever the reason.
    std::string unsaid;
    std::FILE* file = OpenFileStream(path, "rb", unsaid);
    if (file == nullptr) {
        return "cannot read";
    }
    // Static, so that it cannot fail to be had; one file is looked at a time.
    static char block[64 * 1024];
    long line = 1;
    long long before = offset;
    int byte = -1;
    while (byte < 0) {
        std::size_t got = 0;
        const Status readStep = ReadStreamBytes(file, block, sizeof block, got);
        if (!IsOk(readStep)) {
            unsaid = readStep.reason;
        }
        if (got == 0) {
            break;
        }
        const std::size_t scanned =
            before < static_cast<long long>(got) ? static_cast<std::size_t>(before) : got;
        line += CountLineEnds(std::string_view(block, scanned));
        before -= static_cast<long long>(scanned);
        if (scanned < got) {
            byte = static_cast<unsigned char>(block[scanned]);
        }
    }
    IgnoreStatus(CloseFileStream(file));  // only read
    if (byte < 0) {
        return "cannot read";
    }
    char description[128];
    std::snprintf(description, sizeof description,
                  "line %ld: byte 0x%02X would not come back unchanged after sealing", line,
                  static_cast<unsigned>(byte));
    return description;
}

// Probes `input` for the seal: kStatusOk when it is sealed, kStatusNotSealed
// when it is not. When it cannot be opened, settles `outcome`
// (kStatusNotRun) and returns kStatusFailed.
StatusCode Probe(const Input& input, Outcome& outcome) {
    const Status probed = ProbeSealedFile(input.path);
    if (probed.code == kStatusFailed) {
        Settle(outcome, input.name, StatusOf(kStatusNotRun, OpenFailure(probed.reason)));
    }
    return probed.code;
}

// Probes `input` and returns whether it is sealed when `sealed`, not sealed
// otherwise. Otherwise settles `outcome` with why: "cannot open: REASON"
// (kStatusNotRun), "already sealed" or "not sealed" (kStatusRefused).
bool ProbeFor(const Input& input, bool sealed, Outcome& outcome) {
    const StatusCode state = Probe(input, outcome);
    if (state == kStatusFailed) {
        return false;
    }
    if ((state == kStatusOk) != sealed) {
        Settle(outcome, input.name,
               StatusOf(kStatusRefused, state == kStatusOk ? "already sealed" : "not sealed"));
        return false;
    }
    return true;
}

// Adds the lint report of `input` to the lines of `outcome`. Returns false,
// having settled `outcome`, when `strict` and the report is not clean or the
// text could not be checked.
bool LintBeforeSealing(const Input& input, bool strict, Outcome& outcome) {
    // The lint holds the whole text; a text far larger than any requirements
    // file is sealed without it, so that sealing needs little memory for any
    // input. Bytes that would not come back are refused all the same.
    FileStatus status;
    if (IsOk(StatFile(input.path, status)) && status.size > kLargestLintedText) {
        const std::string skipped = "larger than " + std::to_string(kLargestLintedText >> 20) +
                                    " MiB, not checked by the lint; ";
        if (strict) {
            Settle(outcome, input.name,
                   StatusOf(kStatusRefused, skipped + "left unchanged (--strict)"));
            return false;
        }
        Warn(outcome, input.name, skipped + "sealed unchecked");
        return true;
    }
    std::vector<std::string> report;
    Status linted = LintInput(input, report);
    outcome.lines.insert(outcome.lines.end(), report.begin(), report.end());
    switch (linted.code) {
        case kStatusOk:
            return true;
        case kStatusRefused:
            if (strict) {
                Settle(outcome, input.name,
                       StatusOf(kStatusRefused,
                                "not sealed: the check above found problems (--strict)"));
            }
            return !strict;
        case kStatusNoMemory:
            if (strict) {
                Settle(outcome, input.name,
                       StatusOf(kStatusRefused,
                                "not enough memory to check the text; left unchanged"));
                return false;
            }
            Warn(outcome, input.name, "not enough memory to check the text; sealed unchecked");
            return true;
        default:  // could not be checked
            break;
    }
    Settle(outcome, input.name, std::move(linted));
    return false;
}

// Whether `input` may be sealed: not sealed yet, and its lint report clean
// unless it need not be (`strict` off). Otherwise settles `outcome` with
// why. The bytes that would not come back are refused by the seal itself.
// The lint's report and warnings are handed to `to` before the seal, so
// that they are said even when memory runs out while it seals.
bool MaySeal(const Input& input, bool strict, Outcome& outcome, const Reporter& to) {
    if (!ProbeFor(input, false, outcome) || !LintBeforeSealing(input, strict, outcome)) {
        return false;
    }
    SayLinesNow(outcome, to);
    return true;
}

// What latseal says of sealing or unsealing that gave `result`, when that
// is not kStatusOk, ending with what became of the file (`untouched`).
// `writing` names what could not be written when a file step failed
// (kStatusFailed, the system's reason in `result`).
Status ConvertStatus(const Status& result, const std::string& writing,
                     const std::string& untouched) {
    switch (result.code) {
        case kStatusOk:
            return OkStatus();
        case kStatusDamaged:
            return StatusOf(kStatusRefused, "damaged sealed file; " + untouched);
        case kStatusNotSealed:
            return StatusOf(kStatusRefused, "not sealed");
        case kStatusAlreadySealed:
            return StatusOf(kStatusRefused, "already sealed; " + untouched);
        case kStatusNoMemory:
            return StatusOf(kStatusRefused, "not enough memory; " + untouched);
        default:
            break;
    }
    return StatusOf(kStatusFailed, "could not write " + writing +
                                       (result.reason.empty() ? "" : ": " + result.reason) + "; " +
                                       untouched);
}

// Seals in place the file `place` reached (or, with no place, the name
// `path`, which the treatment resolves), refusing, with the file untouched, a text holding
// a byte that would not come back unchanged (found while packing, with no
// pass of its own). Otherwise settles `outcome` with why, naming `name`;
// `writing` and `untouched` as for ConvertStatus. Returns whether it sealed.
bool SealRefusingLostBytes(WritePlace* place, const std::string& path, const std::string& name,
                           const std::string& writing, const std::string& untouched,
                           Outcome& outcome) {
    long long unsealableAt = -1;
    SealNotes notes;
    const Status result = place != nullptr ? ResealPlaceInPlaceChecked(*place, unsealableAt, notes)
                                           : ResealFileInPlaceChecked(path, unsealableAt, notes);
    HoldCodecMessages(notes);
    if (unsealableAt >= 0) {
        Settle(outcome, name, StatusOf(kStatusRefused, DescribeUnsealableByte(path, unsealableAt)));
        return false;
    }
    return GoesOn(outcome, name, ConvertStatus(result, writing, untouched));
}

// How long a treatment in place waits for another latseal treating a file of
// the same directory.
constexpr int kTreatmentLockSeconds = 60;

// Takes the treatment lock of `input`, so that two latseal runs in place on
// files of one directory take turns (checks take no lock: latseal replaces a
// kit in one rename, so a check reads the old file or the new one). A file
// whose lock cannot be had at all is treated without it, as before there was
// one; one still held by another process after the wait is refused,
// `outcome` settled. Returns false when refused.
bool LockForTreatment(const Input& input, const WritePlace* place, TreatmentLock& lock,
                      Outcome& outcome) {
    const bool locked = place != nullptr ? LockTreatedPlace(*place, kTreatmentLockSeconds, lock)
                                         : LockTreatedFile(input.path, kTreatmentLockSeconds, lock);
    if (locked || !lock.timedOut) {
        return true;
    }
    Settle(
        outcome, input.name,
        StatusOf(kStatusRefused, "still being treated by another process after " +
                                     std::to_string(kTreatmentLockSeconds) + " s; left unchanged"));
    return false;
}

// Removes what runs on `path` that were killed left beside it, and warns of
// each file with a work file's name that is not such a leftover, which is
// left alone: the lines go to `to` at once, so that they are said whatever
// ends the treatment that follows (memory running out, a signal).
void RemoveStaleWork(const std::string& path, Outcome& outcome, const Reporter& to) {
    std::vector<LeftWorkFile> left;
    RemoveStaleWorkFiles(path, left);
    for (const LeftWorkFile& file : left) {
        outcome.lines.push_back("latseal: " + file.path + ": left alone: " + file.reason);
    }
    SayLinesNow(outcome, to);
}

// The file treated in place, resolved once (ResolveTreatedPlace) into
// `place`, which `held` tells; where no place can be resolved (a link of
// another user's on the way, a missing folder), the file as
// ResolveTreatedPath spells it, for the treatment to refuse as it resolves
// the name itself.
Input TreatedInput(const std::string& file, WritePlace& place, bool& held) {
    held = IsOk(ResolveTreatedPlace(file, place));
    if (!held) {
        ReleaseWritePlace(place);
        return Input{file, ResolveTreatedPath(file), false};
    }
    return Input{file, place.target, false};
}

// Whether the file at the name of `input` is still the one `place` (held
// when `held`) reached, after the lock, probe and lint looked at it by that
// name; settles `outcome` when it is not, the file left alone.
bool StillThePlace(const Input& input, const WritePlace& place, bool held, Outcome& outcome) {
    if (!held || PlaceIsFileOrItsPlace(place, input.path)) {
        return true;
    }
    Settle(outcome, input.name,
           StatusOf(kStatusRefused, std::string(kChangedWhileTreated) + "; left unchanged"));
    return false;
}

// A file treated in place that is a symlink stands for its target: the
// target is replaced and the link stays. The name is resolved once, links
// followed only when they are this user's or root's; the lock is taken on
// the directory reached, the probe and the lint look at the file reached
// (which must still be the one at its name when they are done), and the
// treatment reads and replaces that very file in that directory.
Outcome SealOne(const std::string& file, const Request& request, const Reporter& to) {
    WritePlace place;
    bool held = false;
    const Input input = TreatedInput(file, place, held);
    Outcome outcome;
    TreatmentLock lock;
    if (LockForTreatment(input, held ? &place : nullptr, lock, outcome)) {
        RemoveStaleWork(input.path, outcome, to);
        const bool sealed =
            MaySeal(input, request.strict, outcome, to) &&
            StillThePlace(input, place, held, outcome) &&
            SealRefusingLostBytes(held ? &place : nullptr, held ? input.path : file, file,
                                  "the sealed form beside the file", "left unchanged", outcome);
        // With --sign, the file is signed before the lock is let go, so that
        // the bytes signed are those just sealed.
        if (sealed && !request.signingKey.empty()) {
            SignSealedFile(file, file, request, outcome);
        }
    }
    ReleaseWritePlace(place);
    UnlockTreatedFile(lock);
    return outcome;
}

Outcome UnsealOne(const std::string& file, const Request&, const Reporter& to) {
    WritePlace place;
    bool held = false;
    const Input input = TreatedInput(file, place, held);
    Outcome outcome;
    TreatmentLock lock;
    if (LockForTreatment(input, held ? &place : nullptr, lock, outcome)) {
        RemoveStaleWork(input.path, outcome, to);
        if (ProbeFor(input, true, outcome) && StillThePlace(input, place, held, outcome)) {
            SealNotes notes;
            const Status result =
                held ? UnsealPlaceInPlace(place, notes) : UnsealFileInPlace(file, notes);
            HoldCodecMessages(notes);
            GoesOn(outcome, file,
                   ConvertStatus(result, "the plain text beside the file", "left unchanged"));
        }
    }
    ReleaseWritePlace(place);
    UnlockTreatedFile(lock);
    return outcome;
}

// Treats every file of `request` with `treat`, going on after a refusal,
// and hands what each came to to `to` as soon as it is done.
void TreatEach(const Request& request,
               Outcome (*treat)(const std::string&, const Request&, const Reporter&),
               const Reporter& to) {
    for (const std::string& file : request.files) {
        Report(to, treat(file, request, to));
    }
}

// Seals `input` into a work file beside the output and delivers it, with the
// bytes the in-place seal gives. The input is only read, and the work file
// is the only file made, so a run killed half way leaves nothing that the
// next run on the output does not remove.
bool SealThroughWorkFile(const Input& input, Output& output, Outcome& outcome) {
    std::string reason;
    std::FILE* work = CreateOutputWorkFile(output, reason);
    if (work == nullptr) {
        Settle(outcome, output.name,
               StatusOf(kStatusFailed, "could not write a work file beside " + output.beside +
                                           ": " + reason + "; " + output.untouched));
        return false;
    }
    long long unsealableAt = -1;
    SealNotes notes;
    const Status result = SealFileToStream(input.path, work, unsealableAt, notes);
    HoldCodecMessages(notes);
    if (unsealableAt >= 0) {
        Settle(outcome, input.name,
               StatusOf(kStatusRefused, DescribeUnsealableByte(input.path, unsealableAt)));
        return false;
    }
    return GoesOn(outcome, input.name,
                  ConvertStatus(result, "the sealed form beside " + output.beside,
                                output.untouched)) &&
           GoesOn(outcome, output.name, Deliver(output, "the sealed form"));
}

// Writes the plain text of `input` into `output`: the bytes unsealing in
// place leaves, read in memory, so that no plain text is written beside the
// sealed input and nothing is written at all when it is damaged.
bool UnsealThroughWorkFile(const Input& input, Output& output, Outcome& outcome) {
    std::string text;
    SealNotes notes;
    const Status read = ReadSealedTextInto(input.path, text, notes);
    HoldCodecMessages(notes);
    if (!GoesOn(outcome, input.name, ConvertStatus(read, "the plain text", output.untouched))) {
        return false;
    }
    std::string reason;
    if (output.path == kStandardStream) {
        UseBinaryStandardOutput();
        // Standard output is unbuffered: the write is the whole of it.
        if (!OkOrReason(WriteStreamBytes(stdout, text.data(), text.size()), reason)) {
            Settle(outcome, output.name,
                   StatusOf(kStatusFailed, "could not write the plain text: " + reason));
            return false;
        }
        return true;
    }
    if (!WriteTextToOutputWorkFile(text, output, reason)) {
        Settle(outcome, output.name,
               StatusOf(kStatusFailed, "could not write a work file beside " + output.beside +
                                           ": " + reason + "; " + output.untouched));
        return false;
    }
    return GoesOn(outcome, output.name, Deliver(output, "the plain text"));
}

// Runs `convert` from the file of `request` into its output once the file is
// sealed when `sealed`, not sealed otherwise (and, for sealing, may be
// sealed). A file that
// cannot be opened ends kStatusNotRun; one refused, or an output refused or
// not written, kStatusRefused or kStatusFailed.
Outcome ConvertInto(const Request& request, bool sealed,
                    bool (*convert)(const Input& input, Output& output, Outcome& outcome),
                    const Reporter& to) {
    const std::string& file = request.files.front();
    Outcome outcome;
    Output plan;
    Input input;
    if (!GoesOn(outcome, request.output, PlanOutput(request.output, file, request.force, plan))) {
        return outcome;
    }
    Status opened = OpenInput(file, plan.beside, "", input);
    if (!GoesOn(outcome, input.name, std::move(opened))) {
        return outcome;
    }
    if (plan.path != kStandardStream) {
        RemoveStaleWork(plan.path, outcome, to);
    }
    const bool may =
        sealed ? ProbeFor(input, true, outcome) : MaySeal(input, request.strict, outcome, to);
    // The lint's report, said by MaySeal, goes before the result when both
    // share a file.
    if (may) {
        convert(input, plan, outcome);
    }
    // A work file not delivered holds nothing anyone needs.
    AbandonOutput(plan);
    CloseInput(input);
    return outcome;
}

Outcome SealInto(const Request& request, const Reporter& to) {
    if (request.output == kStandardStream && StandardOutputIsTerminal()) {
        Outcome outcome;
        Settle(outcome, "",
               StatusOf(kStatusRefused,
                        "standard output is a terminal; sealed bytes are not written to it"
                        " (redirect it, or give -o FILE)"));
        return outcome;
    }
    return ConvertInto(request, false, SealThroughWorkFile, to);
}

// A ByteSink onto standard output; `context` is the std::string that gets
// the system's reason when a write fails.
bool WriteToStandardOutput(void* context, const unsigned char* data, std::size_t size) {
    return OkOrReason(WriteStreamBytes(stdout, data, size), *static_cast<std::string*>(context));
}

// Writes `line` and a line end to standard output, after the lines of
// `outcome` held so far, handed to `to`. Returns false, having settled
// `outcome` with why (kStatusFailed), when it could not.
bool SayOnStandardOutput(const std::string& line, Outcome& outcome, const Reporter& to) {
    SayLinesNow(outcome, to);
    const std::string text = line + "\n";
    std::string reason;
    if (OkOrReason(WriteStreamBytes(stdout, text.data(), text.size()), reason)) {
        return true;
    }
    Settle(outcome, "(standard output)", StatusOf(kStatusFailed, "could not write: " + reason));
    return false;
}

// An answer about a file that is not "all well", said on standard output
// alone: check's "not sealed", lint's findings.
Status AnswerNotWell() {
    return Status{kStatusRefused, ""};
}

// Whether the reader found the code stream of a damaged sealed file whole
// and only what follows it wrong, going by the reason of its `damage`.
bool OnlyTheTrailerIsWrong(const Status& damage) {
    return damage.reason == kChecksumMismatchMessage || damage.reason == kTrailerWrongMessage;
}

// What is wrong with a sealed file the reader found damaged, going by the
// reason of its `damage`.
std::string DamageOf(const Status& damage) {
    if (damage.reason == kChecksumMismatchMessage) {
        return "the text does not match its checksum";
    }
    if (damage.reason == kTrailerWrongMessage) {
        return "the bytes after the code stream are not its checksum trailer";
    }
    return "the code stream is cut short or broken";
}

// The system's reason a read of a sealed file that did not go through
// gave, or "unknown error" where it gave none: a file whose signature was
// gone by the time it was read has no reason of its own.
std::string ReadReason(const Status& read) {
    return read.reason.empty() || read.reason == kNotSealedReason ? "unknown error" : read.reason;
}

Outcome Show(const Input& input, const Reporter& to) {
    Outcome outcome;
    if (!ProbeFor(input, true, outcome)) {
        return outcome;
    }
    SayLinesNow(outcome, to);
    UseBinaryStandardOutput();
    SealNotes notes;
    std::string written;
    const Status result = ReadSealedText(input.path, WriteToStandardOutput, &written, notes);
    HoldCodecMessages(notes);
    if (result.code == kStatusDamaged) {
        // The text goes out as it is decoded; the trailer is read after it.
        Settle(outcome, input.name,
               StatusOf(kStatusRefused, OnlyTheTrailerIsWrong(result)
                                            ? "damaged sealed file: " + DamageOf(result) +
                                                  "; the text shown is not the text sealed"
                                            : "damaged sealed file; the text shown is incomplete"));
    } else if (result.code == kStatusNoMemory) {
        Settle(outcome, input.name, StatusOf(kStatusRefused, "not enough memory"));
    } else if (!IsOk(result)) {
        Settle(outcome, input.name,
               StatusOf(kStatusFailed,
                        !written.empty() ? "could not write the text to standard output: " + written
                                         : "could not read the file: " + ReadReason(result)));
    }
    return outcome;
}

// A refusal means findings and nothing else, so that a script can tell a kit
// with problems from one that could not be looked at.
Outcome Lint(const Input& input, const Reporter& to) {
    Outcome outcome;
    std::vector<std::string> findings;
    Status linted = LintInput(input, findings);
    switch (linted.code) {
        case kStatusOk:
            break;
        case kStatusRefused:
            SayLinesNow(outcome, to);
            for (const std::string& finding : findings) {
                std::string unwritten;
                const std::string line = finding + "\n";
                if (!OkOrReason(WriteStreamBytes(stdout, line.data(), line.size()), unwritten)) {
                    Settle(outcome, "(standard output)",
                           StatusOf(kStatusFailed, "could not write the report: " + unwritten));
                    return outcome;
                }
            }
            outcome.status = AnswerNotWell();
            break;
        case kStatusNoMemory:
            Settle(outcome, input.name,
                   StatusOf(kStatusFailed, "not enough memory to check the text"));
            break;
        default:  // could not be checked
            Settle(outcome, input.name, std::move(linted));
            break;
    }
    return outcome;
}

bool DiscardText(void*, const unsigned char*, std::size_t) {
    return true;
}

// Says what decoding the whole code stream of the sealed `input` gave,
// `result`, the messages met in `notes`: "sealed" only when it ends with its end-of-data
// code and its trailer, when it has one, matches the text; "not sealed"
// (kStatusRefused, no reason) without the seal; "damaged" (kStatusRefused)
// with a reason when it is cut short or broken anywhere, or its trailer is
// wrong, as the checker would find it; kStatusFailed, with why, when it
// could not tell (a failed read, too little memory) or could not write its
// answer.
Outcome AnswerCodeStream(const Input& input, const Status& result, const SealNotes& notes,
                         const Reporter& to) {
    HoldCodecMessages(notes);
    Outcome outcome;
    switch (result.code) {
        case kStatusOk:
            SayOnStandardOutput("sealed", outcome, to);
            return outcome;
        case kStatusNotSealed:
            if (SayOnStandardOutput("not sealed", outcome, to)) {
                outcome.status = AnswerNotWell();
            }
            return outcome;
        case kStatusDamaged:
            if (SayOnStandardOutput("damaged", outcome, to)) {
                Settle(outcome, input.name,
                       StatusOf(kStatusRefused, "damaged sealed file: " + DamageOf(result)));
            }
            return outcome;
        case kStatusNoMemory:
            Settle(outcome, input.name,
                   StatusOf(kStatusFailed, "not enough memory to check the code stream"));
            return outcome;
        default:  // a failed read (kStatusAlreadySealed is a result of sealing alone)
            break;
    }
    Settle(outcome, input.name, StatusOf(kStatusFailed, "cannot read: " + ReadReason(result)));
    return outcome;
}

// Decodes the whole code stream of the sealed `input`, writing nothing, and
// says whether it is whole, as AnswerCodeStream.
Outcome CheckCodeStream(const Input& input, const Reporter& to) {
    SealNotes notes;
    const Status result = ReadSealedText(input.path, DiscardText, nullptr, notes);
    return AnswerCodeStream(input, result, notes, to);
}

// The state of the signature of `input`, whose bytes are `kit`, by one of
// `keys`, as CheckSignatureOf gives it; standard input has none beside it.
SignatureOutcome SignatureOfInput(const Input& input, std::string_view kit,
                                  const std::vector<TrustedKey>& keys, std::string& line,
                                  Outcome& outcome) {
    if (input.copied) {
        Warn(outcome, input.name, "no signature: standard input has no FILE.sig beside it");
        line = "signature: missing";
        return kSignatureMissing;
    }
    return CheckSignatureOf(input.path, input.name, kit, keys, line, outcome);
}

// Ends `outcome`, an answer about a file, after its signature was found
// `signature` and its line `line` said on standard output: a signature
// that is not good refuses what was otherwise fine, and one that could not
// be checked (or a line that could not be written) is trouble.
void WithSignature(SignatureOutcome signature, const std::string& line, Outcome& outcome,
                   const Reporter& to) {
    if (!SayOnStandardOutput(line, outcome, to)) {
        return;
    }
    if (signature == kSignatureUnchecked) {
        outcome.status = Status{kStatusFailed, ""};
    } else if (signature != kSignatureFoundGood && IsOk(outcome.status)) {
        outcome.status = AnswerNotWell();
    }
}

// check with keys: the file is read once, into memory, and the bytes
// decoded are the bytes whose signature is checked, as the checker reads a
// kit where its trust store holds keys. "not sealed" and "damaged" are said
// as without keys, followed by the signature's line.
Outcome CheckSigned(const Input& input, const std::vector<TrustedKey>& keys, const Reporter& to) {
    std::string kit;
    std::string reason;
    if (!ReadFileForSignature(input.path, kit, reason)) {
        Outcome outcome;
        Settle(outcome, input.name, StatusOf(kStatusFailed, "cannot read: " + reason));
        return outcome;
    }
    SealNotes notes;
    const Status result = ReadSealedBytes(kit, DiscardText, nullptr, notes);
    Outcome outcome = AnswerCodeStream(input, result, notes, to);
    if (outcome.status.code == kStatusFailed) {
        return outcome;
    }
    // "damaged" is said before what the signature check finds.
    SayReasonNow(outcome);
    std::string line;
    const SignatureOutcome signature = SignatureOfInput(input, kit, keys, line, outcome);
    WithSignature(signature, line, outcome, to);
    return outcome;
}

// lint with keys: the findings, then the signature's line, as
// "NAME: signature: ...", on standard output; a signature that is not good
// is a finding. A file the lint could not judge is not looked at further.
Outcome LintSigned(const Input& input, const std::vector<TrustedKey>& keys, const Reporter& to) {
    Outcome outcome = Lint(input, to);
    if (outcome.status.code == kStatusFailed) {
        return outcome;
    }
    std::string kit;
    std::string reason;
    if (!ReadFileForSignature(input.path, kit, reason)) {
        Settle(outcome, input.name, StatusOf(kStatusFailed, "cannot read: " + reason));
        return outcome;
    }
    std::string line;
    const SignatureOutcome signature = SignatureOfInput(input, kit, keys, line, outcome);
    WithSignature(signature, input.name + ": " + line, outcome, to);
    return outcome;
}

Outcome Check(const Input& input, const Reporter& to) {
    Outcome outcome;
    switch (Probe(input, outcome)) {
        case kStatusOk:
            return CheckCodeStream(input, to);
        case kStatusNotSealed:
            if (SayOnStandardOutput("not sealed", outcome, to)) {
                outcome.status = AnswerNotWell();
            }
            break;
        default:  // cannot be opened: settled
            break;
    }
    return outcome;
}

// Takes in the one file of `request` into `input`, standard input copied
// first when that is the file. Standard input that cannot be taken in is a
// file that cannot be read (kStatusNotRun).
bool TakeInput(const Request& request, Input& input, Outcome& outcome) {
    Status opened = OpenInput(request.files.front(), WorkBaseFor(""), "", input);
    if (!IsOk(opened)) {
        opened.code = kStatusNotRun;
    }
    return GoesOn(outcome, input.name, std::move(opened));
}

// Runs `command` on the one file of `request` (see TakeInput) and hands
// what it came to to `to`.
void OnInput(const Request& request, Outcome (*command)(const Input& input, const Reporter& to),
             const Reporter& to) {
    Input input;
    Outcome outcome;
    if (TakeInput(request, input, outcome)) {
        outcome = command(input, to);
        CloseInput(input);
    }
    Report(to, outcome);
}

// OnInput with the keys the signature is checked with (see
// KeysForSignature): `command` without them, as before there were
// signatures, or `signedCommand` with them. A key or store that cannot be
// read is trouble before the file is looked at.
void OnInputWithKeys(const Request& request,
                     Outcome (*command)(const Input& input, const Reporter& to),
                     Outcome (*signedCommand)(const Input& input,
                                              const std::vector<TrustedKey>& keys,
                                              const Reporter& to),
                     const Reporter& to) {
    std::vector<TrustedKey> keys;
    Outcome outcome;
    if (!KeysForSignature(request.publicKey, keys, outcome)) {
        Report(to, outcome);
        return;
    }
    if (keys.empty()) {
        OnInput(request, command, to);
        return;
    }
    Input input;
    if (TakeInput(request, input, outcome)) {
        outcome = signedCommand(input, keys, to);
        CloseInput(input);
    }
    Report(to, outcome);
}

}  // namespace

void SealCommand(const Request& request, const Reporter& to) {
    // A key that cannot sign is refused before anything is sealed.
    Outcome outcome;
    if (!request.signingKey.empty() && !SigningKeyUsable(request, outcome)) {
        Report(to, outcome);
        return;
    }
    if (request.hasOutput) {
        outcome = SealInto(request, to);
        if (IsOk(outcome.status) && !request.signingKey.empty()) {
            SignSealedFile(request.output, request.output, request, outcome);
        }
        Report(to, outcome);
        return;
    }
    TreatEach(request, SealOne, to);
}

void UnsealCommand(const Request& request, const Reporter& to) {
    if (request.hasOutput) {
        Report(to, ConvertInto(request, true, UnsealThroughWorkFile, to));
        return;
    }
    TreatEach(request, UnsealOne, to);
}

void ShowCommand(const Request& request, const Reporter& to) {
    OnInput(request, Show, to);
}

void LintCommand(const Request& request, const Reporter& to) {
    OnInputWithKeys(request, Lint, LintSigned, to);
}

void CheckCommand(const Request& request, const Reporter& to) {
    OnInputWithKeys(request, Check, CheckSigned, to);
}
