// The sealed text of a kit as a check reads it, with the station's trust
// store: where the store holds keys, only a kit signed by one of them is
// read. The forms of keys and signatures are in platform/kit_signature.h.
#pragma once

#include <cstdio>
#include <string>

#include "seal/bit_file.h"
#include "seal/seal_results.h"

// The folder of the trust store: every "*.pub" in it is a trusted key. The
// folder fixed when the programs are built (LATCHECK_TRUST_DIR), or, where
// that is empty, ProgramTrustStoreDirectory (on Windows: "trusted" beside
// the program). Empty where there is none.
std::string TrustStoreDirectory();

// ReadSealedText of the sealed file `path` for a check, with the trust store
// `trustDir`. Where the store holds no key (or is not there), exactly
// ReadSealedText. Where it holds keys, the file is read once, into memory;
// `path`.sig, a regular file of its own beside it, must be a valid signature
// of those bytes by one of the keys, and only then is the text decoded, from
// those very bytes. When the signature (or a store that cannot be read)
// refuses the kit, kStatusRefused, with why, to follow the kit's name ("is
// not signed by a trusted key: KIT.sig is missing (keys tried: ID, ...)"),
// and nothing sent to `sink`; otherwise the results are ReadSealedText's
// (kStatusNoMemory also when the file does not fit in memory).
Status ReadTrustedSealedText(const std::string& path, const std::string& trustDir, ByteSink sink,
                             void* context, SealNotes& notes);

// ReadTrustedSealedText of the kit `path` read through `kit`, the stream of
// it open at its start (as ProbeKit keeps it), which it takes over and
// closes; with a null `kit`, the file is opened by name.
Status ReadTrustedKit(const std::string& path, std::FILE* kit, const std::string& trustDir,
                      ByteSink sink, void* context, SealNotes& notes);
