// The kit signatures through Windows' CNG: bcrypt for SHA-256 and the ECDSA
// check, crypt32 for the PEM armour and the SubjectPublicKeyInfo. This build
// checks signatures (the check's trust store, latseal verify and the state
// of check, lint and judge); it makes no keys and signs nothing, which an
// author's machine does with the POSIX latseal or openssl.
#include <windows.h>
// clang-format off
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <array>
#include <cstring>
#include <vector>

#include "platform/kit_signature.h"

namespace {

constexpr char kNoSigning[] =
    "making keys and signing are not available in the Windows build (sign on the author's "
    "machine with the POSIX latseal or openssl)";

// NTSTATUS of success.
constexpr NTSTATUS kStatusSuccess = 0;

// The object identifiers of a key on the named curve P-256.
constexpr char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
// The DER of the parameters of such a key: OBJECT IDENTIFIER prime256v1.
constexpr std::array<unsigned char, 10> kP256Parameters = {0x06, 0x08, 0x2a, 0x86, 0x48,
                                                           0xce, 0x3d, 0x03, 0x01, 0x07};

// The DER SubjectPublicKeyInfo of the PEM public key `pem`; empty when there
// is none.
std::vector<BYTE> PublicKeyDer(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
    const std::size_t begin = pem.find(kBegin);
    if (begin == std::string_view::npos || pem.size() > (1u << 20)) {
        return {};
    }
    const std::string_view block = pem.substr(begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

// Whether `info` is a key on the named curve P-256.
bool IsP256Info(const CERT_PUBLIC_KEY_INFO& info) {
    const CRYPT_OBJID_BLOB& parameters = info.Algorithm.Parameters;
    return info.Algorithm.pszObjId != nullptr &&
           std::strcmp(info.Algorithm.pszObjId, kEcPublicKeyOid) == 0 &&
           parameters.cbData == kP256Parameters.size() &&
           std::memcmp(parameters.pbData, kP256Parameters.data(), kP256Parameters.size()) == 0;
}

// The CNG key of the PEM public key `pem`, its DER in `der`; null, `reason`
// set, when it is no P-256 public key CNG takes.
BCRYPT_KEY_HANDLE ReadPublicKey(std::string_view pem, std::vector<BYTE>& der, std::string& reason) {
    der = PublicKeyDer(pem);
    if (der.empty()) {
        reason = "not a PEM public key (SubjectPublicKeyInfo)";
        return nullptr;
    }
    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD infoSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(),
                             static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &info, &infoSize)) {
        reason = "not a PEM public key (SubjectPublicKeyInfo)";
        return nullptr;
    }
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!IsP256Info(*info)) {
        reason = "not a P-256 (prime256v1) EC public key";
    } else if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key)) {
        reason = "not a point of the curve P-256 that CNG takes";
        key = nullptr;
    }
    LocalFree(info);
    return key;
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

// Reads one DER INTEGER of `der` at `at` into the 32 bytes `into`, big-endian,
// padded on the left: DER's one form (no needless leading zero, not
// negative), at most 32 bytes of value. Returns false otherwise.
bool ReadInteger(std::string_view der, std::size_t& at, unsigned char* into) {
    if (at + 2 > der.size() || static_cast<unsigned char>(der[at]) != 0x02) {
        return false;
    }
    const std::size_t length = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    if (length == 0 || length > 33 || at + length > der.size()) {
        return false;
    }
    const auto* value = reinterpret_cast<const unsigned char*>(der.data() + at);
    if ((value[0] & 0x80u) != 0 || (length > 1 && value[0] == 0 && (value[1] & 0x80u) == 0)) {
        return false;
    }
    std::size_t size = length;
    if (value[0] == 0 && size > 1) {
        ++value;
        --size;
    }
    if (size > 32) {
        return false;
    }
    std::memset(into, 0, 32);
    std::memcpy(into + 32 - size, value, size);
    at += length;
    return true;
}

// The DER ECDSA-Sig-Value `der` (SEQUENCE { INTEGER r, INTEGER s }) as the
// r || s of 32 bytes each that CNG takes; false when it is no such value in
// DER's one form, with nothing after it.
bool RawSignature(std::string_view der, std::array<unsigned char, 64>& raw) {
    if (der.size() < 8 || der.size() > 72 || static_cast<unsigned char>(der[0]) != 0x30 ||
        static_cast<unsigned char>(der[1]) != der.size() - 2) {
        return false;
    }
    std::size_t at = 2;
    return ReadInteger(der, at, raw.data()) && ReadInteger(der, at, raw.data() + 32) &&
           at == der.size();
}

}  // namespace

bool MakeSigningKey(std::string&, std::string&, std::string& reason) {
    reason = kNoSigning;
    return false;
}

bool ReadSigningKey(std::string_view, std::string&, std::string& reason) {
    reason = kNoSigning;
    return false;
}

bool SignKitBytes(std::string_view, std::string_view, std::string&, std::string& reason) {
    reason = kNoSigning;
    return false;
}

SignatureCheck VerifyKitBytes(std::string_view publicPem, std::string_view bytes,
                              std::string_view signature, std::string& reason) {
    std::vector<BYTE> der;
    const BCRYPT_KEY_HANDLE key = ReadPublicKey(publicPem, der, reason);
    if (key == nullptr) {
        return kSignatureTrouble;
    }
    std::array<unsigned char, 32> digest{};
    if (!Sha256(bytes.data(), bytes.size(), digest)) {
        BCryptDestroyKey(key);
        reason = "cannot work out the SHA-256 of the file";
        return kSignatureTrouble;
    }
    // A signature that is no DER signature at all fails like a wrong one.
    std::array<unsigned char, 64> raw{};
    const bool verified =
        RawSignature(signature, raw) &&
        BCryptVerifySignature(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                              raw.data(), static_cast<ULONG>(raw.size()), 0) == kStatusSuccess;
    BCryptDestroyKey(key);
    if (!verified) {
        reason = "the signature does not match the file and the key";
        return kSignatureBad;
    }
    return kSignatureGood;
}

bool PublicKeyId(std::string_view publicPem, std::string& id, std::string& reason) {
    std::vector<BYTE> der;
    const BCRYPT_KEY_HANDLE key = ReadPublicKey(publicPem, der, reason);
    if (key == nullptr) {
        return false;
    }
    BCryptDestroyKey(key);
    std::array<unsigned char, 32> digest{};
    if (!Sha256(der.data(), der.size(), digest)) {
        reason = "cannot work out the key's id";
        return false;
    }
    id = KeyIdOfDigest(digest.data());
    return true;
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
