// The kit signatures through OpenSSL's libcrypto.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "platform/kit_signature.h"

namespace {

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioHandle = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestHandle = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// `what` followed by libcrypto's reason for the last failure, if it gave
// one; the error queue is emptied, so that no failure is blamed on a later
// call.
std::string Failure(const char* what) {
    std::string reason = what;
    const unsigned long error = ERR_peek_last_error();
    if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        reason += " (";
        reason += text;
        reason += ")";
    }
    ERR_clear_error();
    return reason;
}

// A memory stream over `text`, for the PEM readers.
BioHandle ReadingBio(std::string_view text) {
    return BioHandle(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// What a memory stream holds.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Refuses a passphrase: a key that needs one cannot be used here, and no
// prompt may wait for a terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// Whether `key` is an EC key on P-256.
bool IsP256Key(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        return false;
    }
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) {
        return false;
    }
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

KeyHandle ReadPrivateKey(std::string_view pem, std::string& reason) {
    BioHandle bio = ReadingBio(pem);
    KeyHandle key(bio != nullptr
                      ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                      : nullptr,
                  EVP_PKEY_free);
    if (key == nullptr) {
        reason = Failure("not a PEM private key that can be used without a passphrase");
    } else if (!IsP256Key(key.get())) {
        reason = "not a P-256 (prime256v1) EC key";
        key.reset();
    }
    ERR_clear_error();
    return key;
}

// The PEM reader of public keys goes through the generic decoders, which
// cost a check more than the signature itself; a SubjectPublicKeyInfo is
// one known form, so its DER is decoded directly.
KeyHandle ReadPublicKey(std::string_view pem, std::string& reason) {
    BioHandle bio = ReadingBio(pem);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    KeyHandle key(nullptr, EVP_PKEY_free);
    if (bio != nullptr && PEM_read_bio(bio.get(), &name, &header, &der, &length) == 1 &&
        std::strcmp(name, "PUBLIC KEY") == 0) {
        const unsigned char* next = der;
        key.reset(d2i_PUBKEY(nullptr, &next, length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    if (key == nullptr) {
        reason = Failure("not a PEM public key (SubjectPublicKeyInfo)");
    } else if (!IsP256Key(key.get())) {
        reason = "not a P-256 (prime256v1) EC public key";
        key.reset();
    }
    ERR_clear_error();
    return key;
}

bool PublicPemOf(EVP_PKEY* key, std::string& publicPem, std::string& reason) {
    BioHandle bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        reason = Failure("cannot write the public key");
        return false;
    }
    publicPem = BioText(bio.get());
    return true;
}

}  // namespace

bool KitSignaturesAvailable() {
    return true;
}

bool MakeSigningKey(std::string& privatePem, std::string& publicPem, std::string& reason) {
    KeyHandle key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (key == nullptr) {
        reason = Failure("cannot make a P-256 key");
        return false;
    }
    BioHandle bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio == nullptr || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0,
                                                        nullptr, nullptr) != 1) {
        reason = Failure("cannot write the private key");
        return false;
    }
    privatePem = BioText(bio.get());
    return PublicPemOf(key.get(), publicPem, reason);
}

bool ReadSigningKey(std::string_view privatePem, std::string& publicPem, std::string& reason) {
    KeyHandle key = ReadPrivateKey(privatePem, reason);
    return key != nullptr && PublicPemOf(key.get(), publicPem, reason);
}

bool SignKitBytes(std::string_view privatePem, std::string_view bytes, std::string& signature,
                  std::string& reason) {
    KeyHandle key = ReadPrivateKey(privatePem, reason);
    if (key == nullptr) {
        return false;
    }
    DigestHandle context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t length = 0;
    if (context == nullptr ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data, bytes.size()) != 1) {
        reason = Failure("cannot sign");
        return false;
    }
    std::string made(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(made.data()), &length, data,
                       bytes.size()) != 1) {
        reason = Failure("cannot sign");
        return false;
    }
    made.resize(length);
    signature = std::move(made);
    return true;
}

SignatureCheck VerifyKitBytes(std::string_view publicPem, std::string_view bytes,
                              std::string_view signature, std::string& reason) {
    KeyHandle key = ReadPublicKey(publicPem, reason);
    if (key == nullptr) {
        return kSignatureTrouble;
    }
    DigestHandle context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context == nullptr ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        reason = Failure("cannot check signatures");
        return kSignatureTrouble;
    }
    // A signature that is no DER signature at all fails like a wrong one.
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ERR_clear_error();
    if (verified != 1) {
        reason = "the signature does not match the file and the key";
        return kSignatureBad;
    }
    return kSignatureGood;
}

bool PublicKeyId(std::string_view publicPem, std::string& id, std::string& reason) {
    KeyHandle key = ReadPublicKey(publicPem, reason);
    if (key == nullptr) {
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool digested = length > 0 && EVP_Digest(der, static_cast<std::size_t>(length), digest,
                                                   &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!digested || digestLength < 8) {
        reason = Failure("cannot work out the key's id");
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    id.clear();
    for (int i = 0; i < 8; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0xFu];
    }
    return true;
}
