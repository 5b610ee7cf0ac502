// The kit signatures through Windows' CNG (bcrypt): SHA-256, the P-256 keys
// and ECDSA. CNG makes, takes and gives a key only as its own blob of raw
// values, and a signature as r || s; the standard forms around them (the
// PEM armour, PKCS#8, SubjectPublicKeyInfo, the DER signature) are read and
// written by kit_key_forms, strictly and the same on every build. crypt32,
// which decodes some of them, is not relied on: Wine's, for one, has no
// PKCS#8 decoder, and takes no compressed point.
#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <array>
#include <cstring>
#include <vector>

#include "platform/kit_key_forms.h"
#include "platform/kit_signature.h"

namespace {

// NTSTATUS of success.
constexpr NTSTATUS kStatusSuccess = 0;

// The CNG provider of ECDSA over P-256; null when there is none.
BCRYPT_ALG_HANDLE OpenEcdsa() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    return BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) ==
                   kStatusSuccess
               ? algorithm
               : nullptr;
}

// The SHA-256 of `bytes` in `digest`; false when CNG could not make it.
bool Sha256(const void* bytes, std::size_t size, std::array<unsigned char, 32>& digest) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) !=
        kStatusSuccess) {
        return false;
    }
    // BCryptHash takes a ULONG of bytes: a larger text is hashed in parts.
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool made = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == kStatusSuccess;
    const auto* next = static_cast<const unsigned char*>(bytes);
    std::size_t left = size;
    while (made && left > 0) {
        const ULONG part = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
        made = BCryptHashData(hash, const_cast<PUCHAR>(next), part, 0) == kStatusSuccess;
        next += part;
        left -= part;
    }
    made = made && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) ==
                       kStatusSuccess;
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return made;
}

// The CNG blob of a P-256 key: its header, then x, y and, for a private
// key, d.
std::vector<UCHAR> KeyBlob(const P256KeyPair& key, bool withPrivate) {
    const BCRYPT_ECCKEY_BLOB header{
        static_cast<ULONG>(withPrivate ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC
                                       : BCRYPT_ECDSA_PUBLIC_P256_MAGIC),
        static_cast<ULONG>(kP256FieldBytes)};
    std::vector<UCHAR> blob(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    blob.insert(blob.end(), key.x.begin(), key.x.end());
    blob.insert(blob.end(), key.y.begin(), key.y.end());
    if (withPrivate) {
        blob.insert(blob.end(), key.d.begin(), key.d.end());
    }
    return blob;
}

// Overwrites what held a private value before it is let go.
void Forget(std::vector<UCHAR>& blob) {
    SecureZeroMemory(blob.data(), blob.size());
}

// The CNG key of `key`'s blob (its private half too when `withPrivate`), in
// `handle`; false when CNG does not take it.
bool ImportKey(BCRYPT_ALG_HANDLE algorithm, const P256KeyPair& key, bool withPrivate,
               BCRYPT_KEY_HANDLE& handle) {
    std::vector<UCHAR> blob = KeyBlob(key, withPrivate);
    handle = nullptr;
    const NTSTATUS status = BCryptImportKeyPair(
        algorithm, nullptr, withPrivate ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &handle,
        blob.data(), static_cast<ULONG>(blob.size()), 0);
    Forget(blob);
    if (status != kStatusSuccess) {
        handle = nullptr;
        return false;
    }
    return true;
}

// Signs the SHA-256 `digest` with the key pair `key` into `raw`, and checks
// the signature against the key's own public point: CNG takes a private
// blob without asking whether its point is d times the generator, and a
// key whose public half is another key's would sign what no one can check.
// Returns false, `reason` set, when CNG refused the key or the signing, or
// the check failed.
[[nodiscard]] bool SignDigest(const P256KeyPair& key, const std::array<unsigned char, 32>& digest,
                              RawP256Signature& raw, std::string& reason) {
    const BCRYPT_ALG_HANDLE algorithm = OpenEcdsa();
    if (algorithm == nullptr) {
        reason = "CNG has no ECDSA over P-256";
        return false;
    }
    BCRYPT_KEY_HANDLE privateKey = nullptr;
    BCRYPT_KEY_HANDLE publicKey = nullptr;
    ULONG made = 0;
    bool signedOk = false;
    if (!ImportKey(algorithm, key, true, privateKey) ||
        !ImportKey(algorithm, key, false, publicKey)) {
        reason = "CNG does not take it as a P-256 key";
    } else if (BCryptSignHash(privateKey, nullptr, const_cast<PUCHAR>(digest.data()),
                              static_cast<ULONG>(digest.size()), raw.data(),
                              static_cast<ULONG>(raw.size()), &made, 0) != kStatusSuccess ||
               made != raw.size()) {
        reason = "CNG could not sign with it";
    } else if (BCryptVerifySignature(publicKey, nullptr, const_cast<PUCHAR>(digest.data()),
                                     static_cast<ULONG>(digest.size()), raw.data(),
                                     static_cast<ULONG>(raw.size()), 0) != kStatusSuccess) {
        reason = "its public point is not that of its private value";
    } else {
        signedOk = true;
    }
    for (const BCRYPT_KEY_HANDLE handle : {privateKey, publicKey}) {
        if (handle != nullptr) {
            BCryptDestroyKey(handle);
        }
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return signedOk;
}

// A new P-256 key pair from CNG, in `key`; false, `reason` set, when CNG
// made none.
[[nodiscard]] bool GenerateKeyPair(P256KeyPair& key, std::string& reason) {
    const BCRYPT_ALG_HANDLE algorithm = OpenEcdsa();
    if (algorithm == nullptr) {
        reason = "CNG has no ECDSA over P-256";
        return false;
    }
    BCRYPT_KEY_HANDLE handle = nullptr;
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kP256FieldBytes);
    ULONG size = 0;
    bool made = BCryptGenerateKeyPair(algorithm, &handle, 256, 0) == kStatusSuccess &&
                BCryptFinalizeKeyPair(handle, 0) == kStatusSuccess &&
                BCryptExportKey(handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                static_cast<ULONG>(blob.size()), &size, 0) == kStatusSuccess;
    BCRYPT_ECCKEY_BLOB header{};
    std::memcpy(&header, blob.data(), sizeof header);
    made = made && size == blob.size() && header.dwMagic == BCRYPT_ECDSA_PRIVATE_P256_MAGIC &&
           header.cbKey == kP256FieldBytes;
    if (made) {
        const UCHAR* values = blob.data() + sizeof header;
        std::memcpy(key.x.data(), values, kP256FieldBytes);
        std::memcpy(key.y.data(), values + kP256FieldBytes, kP256FieldBytes);
        std::memcpy(key.d.data(), values + 2 * kP256FieldBytes, kP256FieldBytes);
    } else {
        reason = "CNG could not make a P-256 key";
    }
    Forget(blob);
    if (handle != nullptr) {
        BCryptDestroyKey(handle);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return made;
}

// The private key of the PEM `pem` in `key`, checked by signing with it
// once. Returns false, `reason` set, when it is no P-256 key CNG can sign
// with.
[[nodiscard]] bool ReadUsableKeyPair(std::string_view pem, P256KeyPair& key, std::string& reason) {
    std::array<unsigned char, 32> digest{};
    RawP256Signature raw{};
    return OkOrReason(ReadP256PrivateKeyPem(pem, key), reason) &&
           SignDigest(key, digest, raw, reason);
}

}  // namespace

Status MakeSigningKey(std::string& privatePem, std::string& publicPem) {
    std::string reason;
    P256KeyPair key;
    std::array<unsigned char, 32> digest{};
    RawP256Signature raw{};
    const bool made = GenerateKeyPair(key, reason) && SignDigest(key, digest, raw, reason);
    if (made) {
        privatePem = P256PrivateKeyPem(key);
        publicPem = P256PublicKeyPem(key.x, key.y);
    }
    SecureZeroMemory(key.d.data(), key.d.size());
    return made ? OkStatus() : StatusOf(kStatusFailed, reason);
}

Status ReadSigningKey(std::string_view privatePem, std::string& publicPem) {
    std::string reason;
    P256KeyPair key;
    const bool usable = ReadUsableKeyPair(privatePem, key, reason);
    if (usable) {
        publicPem = P256PublicKeyPem(key.x, key.y);
    }
    SecureZeroMemory(key.d.data(), key.d.size());
    return usable ? OkStatus() : StatusOf(kStatusFailed, reason);
}

Status SignKitBytes(std::string_view privatePem, std::string_view bytes, std::string& signature) {
    std::string reason;
    P256KeyPair key;
    std::array<unsigned char, 32> digest{};
    RawP256Signature raw{};
    bool made = OkOrReason(ReadP256PrivateKeyPem(privatePem, key), reason);
    if (made && !Sha256(bytes.data(), bytes.size(), digest)) {
        reason = "cannot work out the SHA-256 of the file";
        made = false;
    }
    made = made && SignDigest(key, digest, raw, reason);
    SecureZeroMemory(key.d.data(), key.d.size());
    if (made) {
        signature = SignatureDer(raw);
    }
    return made ? OkStatus() : StatusOf(kStatusFailed, reason);
}

Status VerifyKitBytes(std::string_view publicPem, std::string_view bytes,
                      std::string_view signature) {
    P256KeyPair key;
    std::string der;
    const Status read = ReadP256PublicKeyPem(publicPem, der, key.x, key.y);
    if (!IsOk(read)) {
        return StatusOf(kStatusFailed, read.reason);
    }
    std::array<unsigned char, 32> digest{};
    if (!Sha256(bytes.data(), bytes.size(), digest)) {
        return StatusOf(kStatusFailed, "cannot work out the SHA-256 of the file");
    }
    const BCRYPT_ALG_HANDLE algorithm = OpenEcdsa();
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (algorithm == nullptr || !ImportKey(algorithm, key, false, handle)) {
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
        return StatusOf(kStatusFailed, "CNG does not take it as a P-256 public key");
    }
    // A signature that is no DER signature at all fails like a wrong one.
    RawP256Signature raw{};
    const bool verified =
        ReadSignatureDer(signature, raw) &&
        BCryptVerifySignature(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              raw.data(), static_cast<ULONG>(raw.size()), 0) == kStatusSuccess;
    BCryptDestroyKey(handle);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!verified) {
        return StatusOf(kStatusRefused, "the signature does not match the file and the key");
    }
    return OkStatus();
}

Status PublicKeyId(std::string_view publicPem, std::string& id) {
    std::array<unsigned char, kP256FieldBytes> x{};
    std::array<unsigned char, kP256FieldBytes> y{};
    std::string der;
    const Status read = ReadP256PublicKeyPem(publicPem, der, x, y);
    if (!IsOk(read)) {
        return StatusOf(kStatusFailed, read.reason);
    }
    // DER has one encoding of a key, so this is the digest of what
    // `openssl pkey -pubin -outform DER` writes.
    std::array<unsigned char, 32> digest{};
    if (!Sha256(der.data(), der.size(), digest)) {
        return StatusOf(kStatusFailed, "cannot work out the key's id");
    }
    id = KeyIdOfDigest(digest.data());
    return OkStatus();
}

std::string ProgramTrustStoreDirectory() {
    // The folder `trusted` beside the running program, in the code page its
    // other paths are in.
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD got = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) {
            return {};
        }
        if (got < path.size()) {
            std::string program(path.data(), got);
            const std::size_t slash = program.find_last_of("\\/");
            return slash == std::string::npos ? std::string()
                                              : program.substr(0, slash + 1) + "trusted";
        }
        if (path.size() > 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}
