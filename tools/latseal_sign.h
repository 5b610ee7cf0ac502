// latseal's commands for keys and signatures: keygen, sign, verify, and the
// signing step of `seal --sign`. A signature is the detached file KIT.sig
// beside the kit, over the kit's exact stored bytes (see
// platform/kit_signature.h for the forms).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kit_signature.h"
#include "tools/latseal_commands.h"
#include "tools/latseal_outcome.h"

// Makes a new key pair NAME.key (the private key, readable by its owner
// only) and NAME.pub, each written whole, synced and moved to its name only
// where nothing is there; refuses, writing nothing, when either name is
// taken. Prints the public key's id. kStatusRefused when a name is taken,
// kStatusFailed when a file could not be written, kStatusNotRun when no key
// could be made.
void KeygenCommand(const Request& request, const Reporter& to);

// Signs each file with the private key of -k and writes FILE.sig whole,
// synced, in one step (replacing an older one), one outcome a file:
// kStatusFailed when it could not be read or its signature written; one
// outcome of kStatusNotRun, before any file, when the key cannot be used.
void SignCommand(const Request& request, const Reporter& to);

// Checks FILE.sig of each file against the public key of -p, printing
// "FILE: good", "FILE: bad" or "FILE: missing" (the reason among the lines
// for standard error), one outcome a file: kStatusRefused when its
// signature is bad or missing (not a regular file of its own beside the
// kit: a directory or a symlink is refused), kStatusNotRun when it cannot be
// read; one outcome of kStatusNotRun, before any file, when the key cannot
// be read.
void VerifyCommand(const Request& request, const Reporter& to);

// For `seal --sign`: whether the private key of `request` can sign, before
// anything is sealed; `report` settled with why when it cannot.
bool SigningKeyUsable(const Request& request, Outcome& report);

// For `seal --sign`: signs the file just sealed at `path` (named `name` in
// messages) into `path`.sig. Returns false, `report` settled with why
// (kStatusFailed), when it could not.
bool SignSealedFile(const std::string& path, const std::string& name, const Request& request,
                    Outcome& report);

// How the signature of a file stood when it was checked.
enum SignatureOutcome : int {
    kSignatureFoundGood,  // FILE.sig is a signature of the file by one of the keys
    kSignatureFoundBad,   // it is not, or is no regular file of its own
    kSignatureMissing,    // there is no FILE.sig
    kSignatureUnchecked,  // it could not be checked (the file or a key could not be read)
};

// The keys lint, check and judge check a kit's signature with: the public
// key in the file `publicKey` (-p) when one is given, else every key of the
// station's trust store. `keys` empty: no signature is checked, and the
// commands say and do what they did before there were signatures. Returns
// false, `report` settled with why (kStatusNotRun), when the key of -p or
// the trust store cannot be read, or -p's is no usable key.
bool KeysForSignature(const std::string& publicKey, std::vector<TrustedKey>& keys, Outcome& report);

// Reads the whole file `path` (a kit, at most far more than any kit) into
// `bytes`, for checking its signature. Returns false, `reason` set, when it
// could not.
[[nodiscard]] bool ReadFileForSignature(const std::string& path, std::string& bytes,
                                        std::string& reason);

// Checks `file`.sig as a signature of `kit`, the bytes of `file`, by one of
// `keys`, warning why in `report`, naming `name`, when it is not good, and
// sets `line` to the state in a word or two: "signature: good (key ID)",
// "signature: missing", "signature: bad (keys tried: ID, ...)" or
// "signature: not checked".
SignatureOutcome CheckSignatureOf(const std::string& file, const std::string& name,
                                  std::string_view kit, const std::vector<TrustedKey>& keys,
                                  std::string& line, Outcome& report);
