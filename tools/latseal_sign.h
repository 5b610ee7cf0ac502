// latseal's commands for keys and signatures: keygen, sign, verify, and the
// signing step of `seal --sign`. A signature is the detached file KIT.sig
// beside the kit, over the kit's exact stored bytes (see
// platform/kit_signature.h for the forms).
#pragma once

#include <string>

#include "tools/latseal_commands.h"

// Makes a new key pair NAME.key (the private key, readable by its owner
// only) and NAME.pub, each written whole, synced and moved to its name only
// where nothing is there; refuses, writing nothing, when either name is
// taken. Prints the public key's id. kExitOk, kExitRefused when a file could
// not be written, kExitTrouble when no key could be made.
int KeygenCommand(const Request& request);

// Signs each file with the private key of -k and writes FILE.sig whole,
// synced, in one step (replacing an older one). kExitOk when every file was
// signed; kExitRefused when one could not be read or its signature written;
// kExitTrouble, before any file, when the key cannot be used.
int SignCommand(const Request& request);

// Checks FILE.sig of each file against the public key of -p, printing
// "FILE: good", "FILE: bad" or "FILE: missing" (the reason on standard
// error). kExitOk when every signature is good; kExitRefused when one is bad
// or missing (not a regular file of its own beside the kit: a directory or a
// symlink is refused); kExitTrouble when the key, or a file, cannot be read.
int VerifyCommand(const Request& request);

// For `seal --sign`: whether the private key of `request` can sign, said on
// standard error when it cannot, before anything is sealed.
bool SigningKeyUsable(const Request& request);

// For `seal --sign`: signs the file just sealed at `path` (named `name` in
// messages) into `path`.sig. Returns false, having said why, when it could
// not.
bool SignSealedFile(const std::string& path, const std::string& name, const Request& request);
