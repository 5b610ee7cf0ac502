#include "tools/latseal_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/treatment_lock.h"
#include "seal/seal.h"
#include "tools/latseal_files.h"
#include "tools/latseal_lint.h"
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
        const std::size_t got = ReadStreamBytes(file, block, sizeof block, unsaid);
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
    CloseFileStream(file, unsaid);
    if (byte < 0) {
        return "cannot read";
    }
    char description[128];
    std::snprintf(description, sizeof description,
                  "line %ld: byte 0x%02X would not come back unchanged after sealing", line,
                  static_cast<unsigned>(byte));
    return description;
}

// Probes `input` for the seal. When it cannot be opened, says so on standard
// error and returns kCannotOpen.
SealState ProbeOrComplain(const Input& input) {
    SealNotes notes;
    const SealState state = ProbeSealedFile(input.path, notes);
    HoldCodecMessages(notes);
    if (state == kCannotOpen) {
        Complain(input.name, OpenFailure(notes.reason));
    }
    return state;
}

// Probes `input` and returns kExitOk when its state is `wanted`. Otherwise
// says why on standard error ("cannot open: REASON", "already sealed" or "not
// sealed") and returns kExitTrouble or kExitRefused.
int ProbeFor(const Input& input, SealState wanted) {
    const SealState state = ProbeOrComplain(input);
    if (state == kCannotOpen) {
        return kExitTrouble;
    }
    if (state != wanted) {
        Complain(input.name, state == kSealed ? "already sealed" : "not sealed");
        return kExitRefused;
    }
    return kExitOk;
}

// Writes the lint report of `input` to standard error. Returns false, having
// said why, when `strict` and the report is not clean or the text could not
// be checked.
bool LintBeforeSealing(const Input& input, bool strict) {
    // The lint holds the whole text; a text far larger than any requirements
    // file is sealed without it, so that sealing needs little memory for any
    // input. Bytes that would not come back are refused all the same.
    FileStatus status;
    std::string unasked;
    if (StatFile(input.path, status, unasked) && status.size > kLargestLintedText) {
        const std::string skipped = "larger than " + std::to_string(kLargestLintedText >> 20) +
                                    " MiB, not checked by the lint; ";
        Complain(input.name, skipped + (strict ? "left unchanged (--strict)" : "sealed unchecked"));
        return !strict;
    }
    switch (LintInput(input, stderr)) {
        case kLintClean:
            return true;
        case kLintFindings:
        case kLintNotWritten:  // the findings were there, whether or not they got out
            if (strict) {
                Complain(input.name, "not sealed: the check above found problems (--strict)");
            }
            return !strict;
        case kLintNoMemory:
            Complain(input.name, strict ? "not enough memory to check the text; left unchanged"
                                        : "not enough memory to check the text; sealed unchecked");
            return !strict;
        case kLintFailed:
            break;
    }
    return false;
}

// Whether `input` may be sealed: not sealed yet, and its lint report clean
// unless it need not be (`strict` off). Returns kExitOk when it may, else,
// having said why on standard error, kExitTrouble for a file that cannot be
// opened and kExitRefused for one refused. The bytes that would not come
// back are refused by the seal itself.
int MaySeal(const Input& input, bool strict) {
    const int probed = ProbeFor(input, kNotSealed);
    if (probed != kExitOk) {
        return probed;
    }
    return LintBeforeSealing(input, strict) ? kExitOk : kExitRefused;
}

// Says on standard error why sealing or unsealing `name` gave `result`,
// when that is not kConvertDone, ending with what became of the file
// (`untouched`). `writing` names what could not be written, `reason` the
// system's reason for a failed file step (kConvertFailed). Returns whether
// the result was kConvertDone.
bool ReportConvertResult(ConvertResult result, const std::string& name, const std::string& writing,
                         const std::string& reason, const std::string& untouched) {
    switch (result) {
        case kConvertDone:
            return true;
        case kConvertDamaged:
            Complain(name, "damaged sealed file; " + untouched);
            return false;
        case kConvertIncompatible:
            Complain(name, "not sealed");
            return false;
        case kConvertAlreadySealed:
            Complain(name, "already sealed; " + untouched);
            return false;
        case kConvertNoMemory:
            Complain(name, "not enough memory; " + untouched);
            return false;
        case kConvertFailed:
            break;
    }
    Complain(name, "could not write " + writing + (reason.empty() ? "" : ": " + reason) + "; " +
                       untouched);
    return false;
}

// Seals `path` in place, refusing, with the file untouched, a text holding a
// byte that would not come back unchanged (found while packing, with no pass
// of its own). Says why on standard error, naming `name`; `writing` and
// `untouched` as for ReportConvertResult. Returns whether it sealed.
bool SealRefusingLostBytes(const std::string& path, const std::string& name,
                           const std::string& writing, const std::string& untouched) {
    long long unsealableAt = -1;
    SealNotes notes;
    const ConvertResult result = ResealFileInPlaceChecked(path, unsealableAt, notes);
    HoldCodecMessages(notes);
    if (unsealableAt >= 0) {
        Complain(name, DescribeUnsealableByte(path, unsealableAt));
        return false;
    }
    return ReportConvertResult(result, name, writing, notes.reason, untouched);
}

// How long a treatment in place waits for another latseal treating a file of
// the same directory.
constexpr int kTreatmentLockSeconds = 60;

// Takes the treatment lock of `input`, so that two latseal runs in place on
// files of one directory take turns (checks take no lock: latseal replaces a
// kit in one rename, so a check reads the old file or the new one). A file
// whose lock cannot be had at all is treated without it, as before there was
// one; one still held by another process after the wait is
// refused, having said so. Returns false when refused.
bool LockForTreatment(const Input& input, TreatmentLock& lock) {
    if (LockTreatedFile(input.path, kTreatmentLockSeconds, lock) || !lock.timedOut) {
        return true;
    }
    Complain(input.name, "still being treated by another process after " +
                             std::to_string(kTreatmentLockSeconds) + " s; left unchanged");
    return false;
}

// Removes what runs on `path` that were killed left beside it, and warns of
// each file with a work file's name that is not such a leftover, which is
// left alone; always returns true, so that it can stand in a chain of steps.
bool RemoveStaleWork(const std::string& path) {
    std::vector<LeftWorkFile> left;
    RemoveStaleWorkFiles(path, left);
    for (const LeftWorkFile& file : left) {
        std::fprintf(stderr, "latseal: %s: left alone: %s\n", file.path.c_str(),
                     file.reason.c_str());
    }
    return true;
}

// A file treated in place that is a symlink stands for its target: the
// target is replaced and the link stays. The probe and the treatment are
// made under the treatment lock; the treatment is given the name as told,
// which it resolves once, following only links of this user's or root's.
// Returns the file's exit status.
int SealOne(const std::string& file, const Request& request) {
    const Input input{file, ResolveTreatedPath(file), false};
    TreatmentLock lock;
    int status = kExitRefused;
    if (LockForTreatment(input, lock) && RemoveStaleWork(input.path)) {
        status = MaySeal(input, request.strict);
    }
    // With --sign, the file is signed before the lock is let go, so that
    // the bytes signed are those just sealed.
    if (status == kExitOk &&
        (!SealRefusingLostBytes(file, file, "the sealed form beside the file", "left unchanged") ||
         (!request.signingKey.empty() && !SignSealedFile(file, file, request)))) {
        status = kExitRefused;
    }
    UnlockTreatedFile(lock);
    return status;
}

// UnsealFileInPlace of `path`, its messages held to be said with the file
// and the reason of a failed step in `reason`.
ConvertResult UnsealHoldingMessages(const std::string& path, std::string& reason) {
    SealNotes notes;
    const ConvertResult result = UnsealFileInPlace(path, notes);
    HoldCodecMessages(notes);
    reason = notes.reason;
    return result;
}

int UnsealOne(const std::string& file, const Request&) {
    const Input input{file, ResolveTreatedPath(file), false};
    TreatmentLock lock;
    int status = kExitRefused;
    if (LockForTreatment(input, lock) && RemoveStaleWork(input.path)) {
        status = ProbeFor(input, kSealed);
    }
    std::string reason;
    if (status == kExitOk &&
        !ReportConvertResult(UnsealHoldingMessages(file, reason), file,
                             "the plain text beside the file", reason, "left unchanged")) {
        status = kExitRefused;
    }
    UnlockTreatedFile(lock);
    return status;
}

// Treats every file of `request` with `treat`, going on after a refusal.
// Returns the worst status of the files: kExitOk when every file was
// treated, kExitTrouble when one could not be opened, else kExitRefused.
int TreatEach(const Request& request, int (*treat)(const std::string&, const Request&)) {
    int worst = kExitOk;
    for (const std::string& file : request.files) {
        worst = std::max(worst, treat(file, request));
    }
    return worst;
}

// Seals `input` into a work file beside the output and delivers it, with the
// bytes the in-place seal gives. The input is only read, and the work file
// is the only file made, so a run killed half way leaves nothing that the
// next run on the output does not remove.
bool SealThroughWorkFile(const Input& input, Output& output) {
    std::string reason;
    std::FILE* work = CreateOutputWorkFile(output, reason);
    if (work == nullptr) {
        Complain(output.name, "could not write a work file beside " + output.beside + ": " +
                                  reason + "; " + output.untouched);
        return false;
    }
    long long unsealableAt = -1;
    SealNotes notes;
    const ConvertResult result = SealFileToStream(input.path, work, unsealableAt, notes);
    HoldCodecMessages(notes);
    if (unsealableAt >= 0) {
        Complain(input.name, DescribeUnsealableByte(input.path, unsealableAt));
        return false;
    }
    return ReportConvertResult(result, input.name, "the sealed form beside " + output.beside,
                               notes.reason, output.untouched) &&
           Deliver(output, "the sealed form");
}

// Writes the plain text of `input` into `output`: the bytes unsealing in
// place leaves, read in memory, so that no plain text is written beside the
// sealed input and nothing is written at all when it is damaged.
bool UnsealThroughWorkFile(const Input& input, Output& output) {
    std::string text;
    SealNotes notes;
    const ConvertResult read = ReadSealedTextInto(input.path, text, notes);
    HoldCodecMessages(notes);
    if (!ReportConvertResult(read, input.name, "the plain text", notes.reason, output.untouched)) {
        return false;
    }
    std::string reason;
    if (output.path == kStandardStream) {
        UseBinaryStandardOutput();
        // Standard output is unbuffered: the write is the whole of it.
        if (!WriteStreamBytes(stdout, text.data(), text.size(), reason)) {
            Complain(output.name, "could not write the plain text: " + reason);
            return false;
        }
        return true;
    }
    if (!WriteTextToOutputWorkFile(text, output, reason)) {
        Complain(output.name, "could not write a work file beside " + output.beside + ": " +
                                  reason + "; " + output.untouched);
        return false;
    }
    return Deliver(output, "the plain text");
}

// Runs `convert` from the file of `request` into its output once the file is
// in the state `wanted` (and, for sealing, may be sealed). Returns the exit
// status: kExitTrouble when the file cannot be opened, kExitRefused when it
// or the output is refused or the result could not be written.
int ConvertInto(const Request& request, SealState wanted,
                bool (*convert)(const Input& input, Output& output)) {
    const std::string& file = request.files.front();
    Output plan;
    Input input;
    if (!PlanOutput(request.output, file, request.force, plan) ||
        !OpenInput(file, plan.beside, "", input)) {
        return kExitRefused;
    }
    if (plan.path != kStandardStream) {
        RemoveStaleWork(plan.path);
    }
    int status = wanted == kNotSealed ? MaySeal(input, request.strict) : ProbeFor(input, wanted);
    if (status == kExitOk && !convert(input, plan)) {
        status = kExitRefused;
    }
    // A work file not delivered holds nothing anyone needs.
    AbandonOutput(plan);
    CloseInput(input);
    return status;
}

int SealInto(const Request& request) {
    if (request.output == kStandardStream && StandardOutputIsTerminal()) {
        std::fputs(
            "latseal: standard output is a terminal; sealed bytes are not written to it"
            " (redirect it, or give -o FILE)\n",
            stderr);
        return kExitRefused;
    }
    return ConvertInto(request, kNotSealed, SealThroughWorkFile);
}

// A ByteSink onto standard output; `context` is the std::string that gets
// the system's reason when a write fails.
bool WriteToStandardOutput(void* context, const unsigned char* data, std::size_t size) {
    return WriteStreamBytes(stdout, data, size, *static_cast<std::string*>(context));
}

// Writes `line` and a line end to standard output. Returns false, having
// said why on standard error, when it could not.
bool SayOnStandardOutput(const std::string& line) {
    const std::string text = line + "\n";
    std::string reason;
    if (WriteStreamBytes(stdout, text.data(), text.size(), reason)) {
        return true;
    }
    Complain("(standard output)", "could not write: " + reason);
    return false;
}

// Whether the reader found the code stream of a damaged sealed file whole
// and only what follows it wrong, going by the last message in `notes`.
bool OnlyTheTrailerIsWrong(const SealNotes& notes) {
    const std::string last = notes.messages.empty() ? "" : notes.messages.back().text;
    return last == kChecksumMismatchMessage || last == kTrailerWrongMessage;
}

// What is wrong with a sealed file the reader found damaged, going by the
// last message in `notes`.
std::string DamageOf(const SealNotes& notes) {
    const std::string last = notes.messages.empty() ? "" : notes.messages.back().text;
    if (last == kChecksumMismatchMessage) {
        return "the text does not match its checksum";
    }
    if (last == kTrailerWrongMessage) {
        return "the bytes after the code stream are not its checksum trailer";
    }
    return "the code stream is cut short or broken";
}

int Show(const Input& input) {
    const int probed = ProbeFor(input, kSealed);
    if (probed != kExitOk) {
        return probed;
    }
    UseBinaryStandardOutput();
    SealNotes notes;
    std::string written;
    const ConvertResult result = ReadSealedText(input.path, WriteToStandardOutput, &written, notes);
    HoldCodecMessages(notes);
    if (result == kConvertDamaged) {
        // The text goes out as it is decoded; the trailer is read after it.
        Complain(input.name, OnlyTheTrailerIsWrong(notes)
                                 ? "damaged sealed file: " + DamageOf(notes) +
                                       "; the text shown is not the text sealed"
                                 : "damaged sealed file; the text shown is incomplete");
        return kExitRefused;
    }
    if (result == kConvertNoMemory) {
        Complain(input.name, "not enough memory");
        return kExitRefused;
    }
    if (result != kConvertDone) {
        Complain(input.name,
                 !written.empty()
                     ? "could not write the text to standard output: " + written
                     : "could not read the file: " +
                           (notes.reason.empty() ? std::string("unknown error") : notes.reason));
        return kExitRefused;
    }
    return kExitOk;
}

// 1 means findings and nothing else, so that a script can tell a kit with
// problems from one that could not be looked at.
int Lint(const Input& input) {
    switch (LintInput(input, stdout)) {
        case kLintClean:
            return kExitOk;
        case kLintFindings:
            return kExitRefused;
        case kLintNoMemory:
            Complain(input.name, "not enough memory to check the text");
            break;
        case kLintFailed:
        case kLintNotWritten:
            break;
    }
    return kExitTrouble;
}

bool DiscardText(void*, const unsigned char*, std::size_t) {
    return true;
}

// Says what decoding the whole code stream of the sealed `input` gave,
// `result` with `notes`: "sealed" (kExitOk) only when it ends with its
// end-of-data code and its trailer, when it has one, matches the text;
// "not sealed" (kExitRefused) without the seal; "damaged" (kExitRefused)
// with a message when it is cut short or broken anywhere, or its trailer is
// wrong, as the checker would find it; kExitTrouble, having said why, when
// it could not tell (a failed read, too little memory) or could not write
// its answer.
int AnswerCodeStream(const Input& input, ConvertResult result, SealNotes& notes) {
    HoldCodecMessages(notes);
    switch (result) {
        case kConvertDone:
            return SayOnStandardOutput("sealed") ? kExitOk : kExitTrouble;
        case kConvertIncompatible:
            return SayOnStandardOutput("not sealed") ? kExitRefused : kExitTrouble;
        case kConvertDamaged:
            if (!SayOnStandardOutput("damaged")) {
                return kExitTrouble;
            }
            Complain(input.name, "damaged sealed file: " + DamageOf(notes));
            return kExitRefused;
        case kConvertNoMemory:
            Complain(input.name, "not enough memory to check the code stream");
            return kExitTrouble;
        case kConvertAlreadySealed:  // a result of sealing alone
        case kConvertFailed:
            break;
    }
    Complain(input.name, "cannot read: " +
                             (notes.reason.empty() ? std::string("unknown error") : notes.reason));
    return kExitTrouble;
}

// Decodes the whole code stream of the sealed `input`, writing nothing, and
// says whether it is whole, as AnswerCodeStream.
int CheckCodeStream(const Input& input) {
    SealNotes notes;
    const ConvertResult result = ReadSealedText(input.path, DiscardText, nullptr, notes);
    return AnswerCodeStream(input, result, notes);
}

// The state of the signature of `input`, whose bytes are `kit`, by one of
// `keys`, as CheckSignatureOf gives it; standard input has none beside it.
SignatureOutcome SignatureOfInput(const Input& input, std::string_view kit,
                                  const std::vector<TrustedKey>& keys, std::string& line) {
    if (input.copied) {
        Complain(input.name, "no signature: standard input has no FILE.sig beside it");
        line = "signature: missing";
        return kSignatureMissing;
    }
    return CheckSignatureOf(input.path, input.name, kit, keys, line);
}

// The status of a command that answered `status` about a file and then
// found its signature `outcome`: a signature that is not good refuses what
// was otherwise fine, and one that could not be checked is trouble.
int WithSignature(int status, SignatureOutcome outcome) {
    if (outcome == kSignatureUnchecked) {
        return kExitTrouble;
    }
    return outcome == kSignatureFoundGood ? status : std::max(status, kExitRefused);
}

// check with keys: the file is read once, into memory, and the bytes
// decoded are the bytes whose signature is checked, as the checker reads a
// kit where its trust store holds keys. "not sealed" and "damaged" are said
// as without keys, followed by the signature's line.
int CheckSigned(const Input& input, const std::vector<TrustedKey>& keys) {
    std::string kit;
    std::string reason;
    if (!ReadFileForSignature(input.path, kit, reason)) {
        Complain(input.name, "cannot read: " + reason);
        return kExitTrouble;
    }
    SealNotes notes;
    const ConvertResult result = ReadSealedBytes(kit, DiscardText, nullptr, notes);
    const int status = AnswerCodeStream(input, result, notes);
    if (status == kExitTrouble) {
        return status;
    }
    std::string line;
    const SignatureOutcome outcome = SignatureOfInput(input, kit, keys, line);
    return SayOnStandardOutput(line) ? WithSignature(status, outcome) : kExitTrouble;
}

// lint with keys: the findings, then the signature's line, as
// "NAME: signature: ...", on standard output; a signature that is not good
// is a finding. A file the lint could not judge is not looked at further.
int LintSigned(const Input& input, const std::vector<TrustedKey>& keys) {
    const int status = Lint(input);
    if (status == kExitTrouble) {
        return status;
    }
    std::string kit;
    std::string reason;
    if (!ReadFileForSignature(input.path, kit, reason)) {
        Complain(input.name, "cannot read: " + reason);
        return kExitTrouble;
    }
    std::string line;
    const SignatureOutcome outcome = SignatureOfInput(input, kit, keys, line);
    return SayOnStandardOutput(input.name + ": " + line) ? WithSignature(status, outcome)
                                                         : kExitTrouble;
}

int Check(const Input& input) {
    switch (ProbeOrComplain(input)) {
        case kSealed:
            return CheckCodeStream(input);
        case kNotSealed:
            return SayOnStandardOutput("not sealed") ? kExitRefused : kExitTrouble;
        case kCannotOpen:
            break;
    }
    return kExitTrouble;
}

// Runs `command` on the one file of `request`, standard input taken in first
// when that is the file; standard input that cannot be taken in is a file
// that cannot be read.
int OnInput(const Request& request, int (*command)(const Input& input)) {
    Input input;
    if (!OpenInput(request.files.front(), WorkBaseFor(""), "", input)) {
        return kExitTrouble;
    }
    const int status = command(input);
    CloseInput(input);
    return status;
}

// OnInput with the keys the signature is checked with (see
// KeysForSignature): `command` without them, as before there were
// signatures, or `signedCommand` with them. A key or store that cannot be
// read is trouble before the file is looked at.
int OnInputWithKeys(const Request& request, int (*command)(const Input& input),
                    int (*signedCommand)(const Input& input, const std::vector<TrustedKey>& keys)) {
    std::vector<TrustedKey> keys;
    if (!KeysForSignature(request.publicKey, keys)) {
        return kExitTrouble;
    }
    if (keys.empty()) {
        return OnInput(request, command);
    }
    Input input;
    if (!OpenInput(request.files.front(), WorkBaseFor(""), "", input)) {
        return kExitTrouble;
    }
    const int status = signedCommand(input, keys);
    CloseInput(input);
    return status;
}

}  // namespace

int SealCommand(const Request& request) {
    // A key that cannot sign is refused before anything is sealed.
    if (!request.signingKey.empty() && !SigningKeyUsable(request)) {
        return kExitTrouble;
    }
    if (request.hasOutput) {
        const int sealed = SealInto(request);
        if (sealed != kExitOk || request.signingKey.empty()) {
            return sealed;
        }
        return SignSealedFile(request.output, request.output, request) ? kExitOk : kExitRefused;
    }
    return TreatEach(request, SealOne);
}

int UnsealCommand(const Request& request) {
    if (request.hasOutput) {
        return ConvertInto(request, kSealed, UnsealThroughWorkFile);
    }
    return TreatEach(request, UnsealOne);
}

int ShowCommand(const Request& request) {
    return OnInput(request, Show);
}

int LintCommand(const Request& request) {
    return OnInputWithKeys(request, Lint, LintSigned);
}

int CheckCommand(const Request& request) {
    return OnInputWithKeys(request, Check, CheckSigned);
}
