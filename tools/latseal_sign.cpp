#include "tools/latseal_sign.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_ops.h"
#include "platform/kit_signature.h"
#include "platform/private_files.h"
#include "platform/whole_files.h"
#include "seal/trusted_kit.h"
#include "tools/latseal_files.h"
#include "tools/latseal_outcome.h"

namespace {

// Larger than any kit; a bigger file is refused rather than held.
constexpr std::size_t kLargestSignedFile = std::size_t{64} << 20;
// Larger than any key file or DER signature of the forms taken.
constexpr std::size_t kLargestKeyFile = 64 * 1024;
constexpr std::size_t kLargestSignature = 4096;

constexpr char kSignatureSuffix[] = ".sig";

// Reads the whole regular file `path` into `bytes`. Returns false, `reason`
// set, when it cannot be opened or read, is no regular file, or holds more
// than `largest` bytes.
[[nodiscard]] bool ReadCappedFile(const std::string& path, std::size_t largest, std::string& bytes,
                                  std::string& reason) {
    // Too large, short of memory or not read: the reason says which.
    return OkOrReason(ReadWholeFile(path, largest, bytes), reason);
}

// Whether the last part of `path` is a symlink, dangling or not.
bool IsSymlink(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// Resolves `path` once into `place`, as every file latseal writes is: each
// link on the way followed only when it is this user's or root's. False,
// `reason` set, when it is refused.
[[nodiscard]] bool ResolveWrittenFile(const std::string& path, WritePlace& place,
                                      std::string& reason) {
    switch (ResolveWritePlace(path, place, reason)) {
        case kPlaceResolved:
            return true;
        case kPlaceForeignLink:
            reason = "it is a symlink owned by another user";
            return false;
        case kPlaceDanglingLink:
            reason = "it is a symlink to a file that does not exist";
            return false;
        default:
            return false;
    }
}

// Writes `text` into a new work file of `place` and moves it to its name:
// over what is there when `replace`, else only where nothing is. The work
// file takes the permissions of `likePath`, or, when `ownerOnly`, is made
// readable and writable by its owner alone (private_files.h) before anything
// is written. Returns false, `reason` set and no work file left, when it
// could not.
[[nodiscard]] bool WriteFileInOneStep(WritePlace& place, std::string_view text,
                                      const std::string& likePath, bool ownerOnly, bool replace,
                                      std::string& reason) {
    place.ownerOnly = ownerOnly;
    std::FILE* file = nullptr;
    if (!OkOrReason(PrepareWorkFile(place, ownerOnly ? "" : likePath, "wb", file), reason)) {
        return false;
    }
    bool written = true;
    if (ownerOnly && !OkOrReason(MakeFileOwnerOnly(file, place.workPath), reason)) {
        reason = "cannot make the file readable by its owner only: " + reason;
        written = false;
    }
    written = written && OkOrReason(WriteStreamBytes(file, text.data(), text.size()), reason);
    written = OkOrReason(CloseFileStream(file), reason) && written;
    written = written && OkOrReason(CommitWorkFile(place, replace), reason);
    if (!written) {
        AbandonWorkFile(place);
    }
    return written;
}

// WriteFileInOneStep for the file `path`, resolved once for it.
[[nodiscard]] bool WriteFileInOneStep(const std::string& path, std::string_view text,
                                      const std::string& likePath, bool replace,
                                      std::string& reason) {
    WritePlace place;
    const bool written = ResolveWrittenFile(path, place, reason) &&
                         WriteFileInOneStep(place, text, likePath, false, replace, reason);
    ReleaseWritePlace(place);
    return written;
}

// Reads the key file `path` into `pem`; settles `report` with why not.
bool ReadKeyFile(const std::string& path, std::string& pem, Outcome& report) {
    std::string reason;
    if (!ReadCappedFile(path, kLargestKeyFile, pem, reason)) {
        Settle(report, path, StatusOf(kStatusNotRun, "cannot read the key: " + reason));
        return false;
    }
    return true;
}

// The private key of `request`, checked, in `pem`; settles `report` with
// why not.
bool ReadUsableSigningKey(const Request& request, std::string& pem, Outcome& report) {
    std::string publicPem;
    std::string reason;
    if (!ReadKeyFile(request.signingKey, pem, report)) {
        return false;
    }
    if (!OkOrReason(ReadSigningKey(pem, publicPem), reason)) {
        Settle(report, request.signingKey,
               StatusOf(kStatusNotRun, "cannot sign with it: " + reason));
        return false;
    }
    return true;
}

// Signs the bytes of `path` with `privatePem` into `path`.sig, the signature
// as readable as the file. Settles `report` with why not (kStatusFailed),
// naming `name`.
bool SignOne(const std::string& path, const std::string& name, const std::string& privatePem,
             Outcome& report) {
    std::string bytes;
    std::string reason;
    if (!ReadCappedFile(path, kLargestSignedFile, bytes, reason)) {
        Settle(report, name, StatusOf(kStatusFailed, "cannot read: " + reason));
        return false;
    }
    std::string signature;
    if (!OkOrReason(SignKitBytes(privatePem, bytes, signature), reason)) {
        Settle(report, name, StatusOf(kStatusFailed, "cannot sign: " + reason));
        return false;
    }
    // A signature is a file of its own beside the kit, as its readers take
    // one: a link there is neither followed nor replaced.
    WritePlace place;
    if (ResolveWrittenFile(path + kSignatureSuffix, place, reason) && place.linked) {
        reason = "it is a symlink, not a file of its own; left unchanged";
    }
    const bool written =
        reason.empty() && WriteFileInOneStep(place, signature, path, false, true, reason);
    ReleaseWritePlace(place);
    if (!written) {
        Settle(report, name + kSignatureSuffix,
               StatusOf(kStatusFailed, "could not write the signature: " + reason));
    }
    return written;
}

// The signature beside `file` in `signature`. Otherwise warns why in
// `report`, naming `name`, and returns what that makes of it: missing, bad (a link, no
// regular file, one that cannot be read) or not checked (the file system
// would not say what is there).
SignatureOutcome ReadSignatureBeside(const std::string& file, const std::string& name,
                                     std::string& signature, Outcome& report) {
    const std::string sigPath = file + kSignatureSuffix;
    std::string reason;
    FileStatus status;
    if (!OkOrReason(StatFile(sigPath, status), reason)) {
        Warn(report, sigPath, "cannot look at it: " + reason);
        return kSignatureUnchecked;
    }
    if (!status.exists && !IsSymlink(sigPath)) {
        Warn(report, name, "no signature: " + sigPath + " is missing");
        return kSignatureMissing;
    }
    // The signature is a file of its own beside the kit: a link could make
    // any file stand for it.
    if (IsSymlink(sigPath)) {
        Warn(report, name, "bad signature: " + sigPath + " is a symlink, not a file of its own");
        return kSignatureFoundBad;
    }
    if (!status.regular) {
        Warn(report, name, "bad signature: " + sigPath + " is not a regular file");
        return kSignatureFoundBad;
    }
    if (!ReadCappedFile(sigPath, kLargestSignature, signature, reason)) {
        Warn(report, name, "bad signature: cannot read " + sigPath + ": " + reason);
        return kSignatureFoundBad;
    }
    return kSignatureFoundGood;
}

// The id of `key` as a line names it, or its file's name when it is no
// usable key.
std::string IdForLine(const TrustedKey& key) {
    std::string id;
    return IsOk(PublicKeyId(key.pem, id)) ? id : key.file + " (unusable)";
}

// Checks `file`.sig against `publicPem`, warning why in `report` when it
// is not good.
SignatureOutcome VerifyOne(const std::string& file, const std::string& publicFile,
                           const std::string& publicPem, Outcome& report) {
    std::string reason;
    std::string kit;
    if (!ReadCappedFile(file, kLargestSignedFile, kit, reason)) {
        Warn(report, file, "cannot read: " + reason);
        return kSignatureUnchecked;
    }
    std::string line;
    return CheckSignatureOf(file, file, kit, {TrustedKey{publicFile, publicPem}}, line, report);
}

}  // namespace

bool KeysForSignature(const std::string& publicKey, std::vector<TrustedKey>& keys,
                      Outcome& report) {
    keys.clear();
    std::string reason;
    if (publicKey.empty()) {
        const std::string store = TrustStoreDirectory();
        if (!OkOrReason(ReadTrustStore(store, keys), reason)) {
            Settle(report, store,
                   StatusOf(kStatusNotRun, "cannot read the trust store: " + reason));
            return false;
        }
        return true;
    }
    TrustedKey key{publicKey, ""};
    std::string id;
    if (!ReadKeyFile(publicKey, key.pem, report)) {
        return false;
    }
    if (!OkOrReason(PublicKeyId(key.pem, id), reason)) {
        Settle(report, publicKey,
               StatusOf(kStatusNotRun, "cannot check signatures with it: " + reason));
        return false;
    }
    keys.push_back(std::move(key));
    return true;
}

bool ReadFileForSignature(const std::string& path, std::string& bytes, std::string& reason) {
    return ReadCappedFile(path, kLargestSignedFile, bytes, reason);
}

SignatureOutcome CheckSignatureOf(const std::string& file, const std::string& name,
                                  std::string_view kit, const std::vector<TrustedKey>& keys,
                                  std::string& line, Outcome& report) {
    std::string signature;
    SignatureOutcome outcome = ReadSignatureBeside(file, name, signature, report);
    std::string tried;
    std::string reason;
    for (std::size_t i = 0; outcome == kSignatureFoundGood && i < keys.size(); ++i) {
        const Status verified = VerifyKitBytes(keys[i].pem, kit, signature);
        if (IsOk(verified)) {
            line = "signature: good (key " + IdForLine(keys[i]) + ")";
            return kSignatureFoundGood;
        }
        reason = verified.reason;
        // One key alone that cannot be used leaves nothing checked; of a
        // store's keys, it is one tried in vain, as the check takes it.
        if (verified.code != kStatusRefused && keys.size() == 1) {
            Warn(report, name, "cannot check the signature: " + reason);
            line = "signature: not checked";
            return kSignatureUnchecked;
        }
        tried += (tried.empty() ? "" : ", ") + IdForLine(keys[i]);
    }
    switch (outcome) {
        case kSignatureFoundGood:
            // No key (of one or more) took the signature.
            Warn(report, name,
                 "bad signature: " + (keys.size() == 1 ? reason
                                                       : "it is no signature of the file "
                                                         "by any of the keys tried"));
            line = "signature: bad (keys tried: " + tried + ")";
            return kSignatureFoundBad;
        case kSignatureFoundBad:
            line = "signature: bad";
            break;
        case kSignatureMissing:
            line = "signature: missing";
            break;
        case kSignatureUnchecked:
            line = "signature: not checked";
            break;
    }
    return outcome;
}

void KeygenCommand(const Request& request, const Reporter& to) {
    const std::string& name = request.files.front();
    const std::string keyPath = name + ".key";
    const std::string pubPath = name + ".pub";
    Outcome report;
    for (const std::string* path : {&keyPath, &pubPath}) {
        if (FileExists(*path) || IsSymlink(*path)) {
            Settle(report, *path, StatusOf(kStatusRefused, "already exists; nothing written"));
            Report(to, report);
            return;
        }
    }
    std::string privatePem;
    std::string publicPem;
    std::string reason;
    std::string id;
    if (!OkOrReason(MakeSigningKey(privatePem, publicPem), reason) ||
        !OkOrReason(PublicKeyId(publicPem, id), reason)) {
        Settle(report, name, StatusOf(kStatusNotRun, "cannot make a key: " + reason));
        Report(to, report);
        return;
    }
    WritePlace keyPlace;
    if (!ResolveWrittenFile(keyPath, keyPlace, reason) ||
        !WriteFileInOneStep(keyPlace, privatePem, "", true, false, reason)) {
        ReleaseWritePlace(keyPlace);
        Settle(report, keyPath,
               StatusOf(kStatusFailed,
                        "could not write the private key: " + reason + "; nothing written"));
        Report(to, report);
        return;
    }
    if (!WriteFileInOneStep(pubPath, publicPem, "", false, reason)) {
        // Without its public half the private key is of no use; it was made
        // here a moment ago, in the place still held, so it is taken back
        // from there. Where it cannot be, the report says it is left: the
        // public key's reason comes first.
        std::string left = "nothing written";
        std::string unremoved;
        if (!OkOrReason(RemovePlacedFile(keyPlace), unremoved)) {
            left = "the private key " + keyPath + " is left: it could not be removed: " + unremoved;
        }
        ReleaseWritePlace(keyPlace);
        Settle(report, pubPath,
               StatusOf(kStatusFailed, "could not write the public key: " + reason + "; " + left));
        Report(to, report);
        return;
    }
    ReleaseWritePlace(keyPlace);
    std::printf("%s: key %s\n", pubPath.c_str(), id.c_str());
    if (std::fflush(stdout) != 0) {
        report.status = Status{kStatusFailed, ""};
    }
    Report(to, report);
}

void SignCommand(const Request& request, const Reporter& to) {
    std::string privatePem;
    Outcome report;
    if (!ReadUsableSigningKey(request, privatePem, report)) {
        Report(to, report);
        return;
    }
    for (const std::string& file : request.files) {
        Outcome signedOne;
        SignOne(file, file, privatePem, signedOne);
        Report(to, signedOne);
    }
}

void VerifyCommand(const Request& request, const Reporter& to) {
    std::string publicPem;
    std::string id;
    std::string reason;
    Outcome report;
    if (!ReadKeyFile(request.publicKey, publicPem, report)) {
        Report(to, report);
        return;
    }
    if (!OkOrReason(PublicKeyId(publicPem, id), reason)) {
        Settle(report, request.publicKey,
               StatusOf(kStatusNotRun, "cannot check signatures with it: " + reason));
        Report(to, report);
        return;
    }
    for (const std::string& file : request.files) {
        Outcome verified;
        const SignatureOutcome outcome = VerifyOne(file, request.publicKey, publicPem, verified);
        static const char* const kWords[] = {"good", "bad", "missing", "not checked"};
        // Why a signature is not good is said before its word.
        SayLinesNow(verified, to);
        std::printf("%s: %s\n", file.c_str(), kWords[outcome]);
        // Each word is an answer; the reasons of those not good are said.
        if (outcome == kSignatureUnchecked) {
            verified.status = Status{kStatusNotRun, ""};
        } else if (outcome != kSignatureFoundGood) {
            verified.status = Status{kStatusRefused, ""};
        }
        Report(to, verified);
    }
    if (std::fflush(stdout) != 0) {
        Report(to, Outcome{{}, Status{kStatusNotRun, ""}, ""});
    }
}

bool SigningKeyUsable(const Request& request, Outcome& report) {
    std::string pem;
    return ReadUsableSigningKey(request, pem, report);
}

bool SignSealedFile(const std::string& path, const std::string& name, const Request& request,
                    Outcome& report) {
    std::string privatePem;
    if (ReadUsableSigningKey(request, privatePem, report) &&
        SignOne(path, name, privatePem, report)) {
        return true;
    }
    // A file sealed and left unsigned failed, whatever stopped the signature.
    report.status.code = kStatusFailed;
    return false;
}
