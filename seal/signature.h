// The signature of a sealed file: written before the code stream, and the
// probe that looks for it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/status.h"
#include "seal/bit_file.h"

// Writes the signature to the bit file's underlying file, before any code;
// kStatusFailed, with the reason, when it could not be written.
Status WriteSignature(BitFile* bitFile);

// Reads up to 12 bytes from the bit file's underlying file, stopping after a
// LF, and answers whether they are the signature. Any read failure is a no.
bool HasSignature(BitFile* bitFile);

// The probes answer kStatusOk for a file that carries the signature,
// kStatusNotSealed (kNotSealedReason) for one that does not, and
// kStatusFailed, with the reason of the last open, for one that cannot be
// opened (or whose record cannot be had).

// Probes `name` for the seal. The probe looks at the name itself when it
// contains ".log" or ".ini", otherwise at the name followed by ".log", and at
// the name itself when that file cannot be opened (it is missing, as a rule).
Status IsSealed(const std::string& name);

// Probes exactly the file `path` for the seal.
Status ProbeSealedFile(const std::string& path);

// IsSealed for a reader of the sealed text: when the file probed is `name`
// itself and it is sealed, `kit` is the very stream the probe read, back at
// its start, for the caller to read the text through and close; so a file
// put in `name`'s place after the probe is never the one read. Otherwise
// `kit` is null (the probe looked at `name`.log, or found no seal). A stream
// that cannot be put back at its start is kStatusFailed, with its reason.
Status ProbeKit(const std::string& name, std::FILE*& kit);
