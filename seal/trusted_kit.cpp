#include "seal/trusted_kit.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"
#include "platform/kit_signature.h"
#include "platform/whole_files.h"
#include "seal/sealed_text.h"

#ifndef LATCHECK_TRUST_DIR
#error "the build sets LATCHECK_TRUST_DIR, the folder of the trust store"
#endif

namespace {

// Far larger than a DER P-256 signature (at most 72 bytes).
constexpr std::size_t kLargestSignature = 4096;

// The signature beside the kit `path` in `signature`; otherwise why there is
// none to check, as the refusal says it.
[[nodiscard]] bool ReadSignatureBeside(const std::string& path, std::string& signature,
                                       std::string& why) {
    namespace fs = std::filesystem;
    const std::string sigPath = path + ".sig";
    std::error_code error;
    const fs::file_status link = fs::symlink_status(sigPath, error);
    // A link could make any file stand for the signature of this kit.
    if (fs::is_symlink(link)) {
        why = sigPath + " is a symlink, not a file of its own";
        return false;
    }
    if (link.type() == fs::file_type::not_found) {
        why = sigPath + " is missing";
        return false;
    }
    if (!fs::is_regular_file(link)) {
        why = sigPath + " is not a regular file";
        return false;
    }
    const Status read = ReadWholeFile(sigPath, kLargestSignature, signature);
    if (IsOk(read)) {
        return true;
    }
    why = read.code == kStatusRefused ? sigPath + " is too large to be a signature"
                                      : "cannot read " + sigPath + ": " + read.reason;
    return false;
}

// The id of `key` for a refusal, or, for one that is no usable key, its
// file's name and why. Worked out only for a refusal: a good signature is
// the common case and costs one decoding of the key.
std::string KeyId(const TrustedKey& key) {
    std::string id;
    std::string reason;
    return OkOrReason(PublicKeyId(key.pem, id), reason) ? id
                                                        : key.file + " (unusable: " + reason + ")";
}

// Whether `signature` is a signature of `kit` by one of `keys`; `tried` gets
// the ids of the keys tried, in order, an unusable one by its file's name.
bool SignedByOneOf(const std::vector<TrustedKey>& keys, const std::string& kit,
                   const std::string& signature, std::string& tried) {
    for (const TrustedKey& key : keys) {
        if (IsOk(VerifyKitBytes(key.pem, kit, signature))) {
            return true;
        }
        tried += (tried.empty() ? "" : ", ") + KeyId(key);
    }
    return false;
}

// The ids of `keys`, as SignedByOneOf lists them.
std::string KeyIds(const std::vector<TrustedKey>& keys) {
    std::string ids;
    for (const TrustedKey& key : keys) {
        ids += (ids.empty() ? "" : ", ") + KeyId(key);
    }
    return ids;
}

}  // namespace

std::string TrustStoreDirectory() {
    const std::string built = LATCHECK_TRUST_DIR;
    return built.empty() ? ProgramTrustStoreDirectory() : built;
}

Status ReadTrustedSealedText(const std::string& path, const std::string& trustDir, ByteSink sink,
                             void* context, SealNotes& notes) {
    return ReadTrustedKit(path, nullptr, trustDir, sink, context, notes);
}

Status ReadTrustedKit(const std::string& path, std::FILE* kit, const std::string& trustDir,
                      ByteSink sink, void* context, SealNotes& notes) {
    std::vector<TrustedKey> keys;
    std::string reason;
    if (!OkOrReason(ReadTrustStore(trustDir, keys), reason)) {
        // Only read, and given up on: the trust store's reason stands.
        IgnoreStatus(CloseFileStream(kit));
        return StatusOf(kStatusRefused, "cannot be checked: the trust store " + trustDir +
                                            " cannot be read: " + reason);
    }
    if (keys.empty()) {
        return kit != nullptr ? ReadSealedStream(kit, sink, context, notes)
                              : ReadSealedText(path, sink, context, notes);
    }
    // Read once: the bytes whose signature is checked are the bytes decoded,
    // whatever happens to the file meanwhile.
    std::string bytes;
    const Status whole = kit != nullptr ? ReadWholeStream(kit, bytes.max_size(), bytes)
                                        : ReadWholeFile(path, bytes.max_size(), bytes);
    if (whole.code == kStatusRefused || whole.code == kStatusNoMemory) {
        return StatusOf(kStatusNoMemory, kNoMemoryReason);
    }
    if (!IsOk(whole)) {
        return FailedStep(whole.reason);
    }
    std::string signature;
    std::string why;
    if (!ReadSignatureBeside(path, signature, why)) {
        return StatusOf(kStatusRefused, "is not signed by a trusted key: " + why +
                                            " (trusted keys: " + KeyIds(keys) + ")");
    }
    std::string tried;
    if (!SignedByOneOf(keys, bytes, signature, tried)) {
        return StatusOf(kStatusRefused,
                        "is not signed by a trusted key: " + path +
                            ".sig is no signature of it by any of the keys tried: " + tried);
    }
    return ReadSealedBytes(bytes, sink, context, notes);
}
