// The stored forms of keys and signatures against what the openssl tool
// writes: a key made by `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256` (its PKCS#8 text, the older EC form of it from
// `openssl ec`, its public key from `openssl pkey -pubout`) and two
// signatures by it from `openssl dgst -sha256 -sign`. Each structure is then
// damaged one way, built with a small DER writer of the test's own, and
// must be refused with its reason.
#include "platform/kit_key_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr char kOpensslPkcs8[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgFoOY6ah5CAKVr1GE\n"
    "UQ77dVy4Yg6M+tLW3+w6RPw9GyShRANCAASaSSLMW9K0VCp9VmaqPuewUu+GCYz4\n"
    "Hlsq/EvyVq53SrX/1VJbkullOWLZNGNqNLbzeTtJv3WOhlKu4bL6nFJM\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kOpensslSec1[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIBaDmOmoeQgCla9RhFEO+3VcuGIOjPrS1t/sOkT8PRskoAoGCCqGSM49\n"
    "AwEHoUQDQgAEmkkizFvStFQqfVZmqj7nsFLvhgmM+B5bKvxL8laud0q1/9VSW5Lp\n"
    "ZTli2TRjajS283k7Sb91joZSruGy+pxSTA==\n"
    "-----END EC PRIVATE KEY-----\n";
constexpr char kOpensslPublic[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmkkizFvStFQqfVZmqj7nsFLvhgmM\n"
    "+B5bKvxL8laud0q1/9VSW5LpZTli2TRjajS283k7Sb91joZSruGy+pxSTA==\n"
    "-----END PUBLIC KEY-----\n";
// The key's values, as `openssl pkey -text` shows them.
constexpr char kD[] = "168398e9a879080295af5184510efb755cb8620e8cfad2d6dfec3a44fc3d1b24";
constexpr char kX[] = "9a4922cc5bd2b4542a7d5666aa3ee7b052ef86098cf81e5b2afc4bf256ae774a";
constexpr char kY[] = "b5ffd5525b92e9653962d934636a34b6f3793b49bf758e8652aee1b2fa9c524c";
// The order of P-256's generator, n.
constexpr char kN[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr char kNMinusOne[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

std::string Hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    }
    return bytes;
}

template <std::size_t N>
std::string HexOf(const std::array<unsigned char, N>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// One DER element: the tag, its length in the shortest form, its contents.
std::string Tlv(unsigned char tag, const std::string& contents) {
    std::string der(1, static_cast<char>(tag));
    if (contents.size() < 0x80) {
        der += static_cast<char>(contents.size());
    } else if (contents.size() < 0x100) {
        der += '\x81';
        der += static_cast<char>(contents.size());
    } else {
        der += '\x82';
        der += static_cast<char>(contents.size() >> 8);
        der += static_cast<char>(contents.size() & 0xff);
    }
    return der + contents;
}

const std::string kEcOid = Tlv(0x06, Hex("2a8648ce3d0201"));
const std::string kP256Oid = Tlv(0x06, Hex("2a8648ce3d030107"));
const std::string kP384Oid = Tlv(0x06, Hex("2b81040022"));
const std::string kPoint = Tlv(0x03, Hex(std::string("0004") + kX + kY));

// An ECPrivateKey of version `version`, private value `d`, and the tagged
// fields `rest` ([0] curve, [1] point) as given.
std::string EcPrivateKey(const std::string& version, const std::string& d,
                         const std::string& rest) {
    return Tlv(0x30, Tlv(0x02, version) + Tlv(0x04, d) + rest);
}
std::string Good(const std::string& d = Hex(kD)) {
    return EcPrivateKey("\x01", d, Tlv(0xa1, kPoint));
}
// A PrivateKeyInfo of version `version`, the algorithm's fields, the inner
// key, and what follows it.
std::string Pkcs8(const std::string& version, const std::string& algorithm,
                  const std::string& inner, const std::string& after = "") {
    return Tlv(0x30, Tlv(0x02, version) + Tlv(0x30, algorithm) + Tlv(0x04, inner) + after);
}
std::string GoodPkcs8(const std::string& inner) {
    return Pkcs8(std::string(1, '\0'), kEcOid + kP256Oid, inner);
}

std::string Pem(const std::string& label, const std::string& der) {
    return PemBlock(label, der);
}

void ExpectTheOpensslKey(const P256KeyPair& key) {
    EXPECT_EQ(HexOf(key.d), kD);
    EXPECT_EQ(HexOf(key.x), kX);
    EXPECT_EQ(HexOf(key.y), kY);
}

TEST(KitKeyFormsTest, ReadsTheKeyOpensslWritesInBothForms) {
    for (const char* pem : {kOpensslPkcs8, kOpensslSec1}) {
        P256KeyPair key;
        std::string reason;
        ASSERT_TRUE(OkOrReason(ReadP256PrivateKeyPem(pem, key), reason)) << pem << reason;
        ExpectTheOpensslKey(key);
    }
}

TEST(KitKeyFormsTest, WritesWhatOpensslWritesByteForByte) {
    P256KeyPair key;
    std::string reason;
    ASSERT_TRUE(OkOrReason(ReadP256PrivateKeyPem(kOpensslPkcs8, key), reason)) << reason;
    EXPECT_EQ(P256PrivateKeyPem(key), kOpensslPkcs8);
    EXPECT_EQ(P256PublicKeyPem(key.x, key.y), kOpensslPublic);
    std::string der;
    ASSERT_TRUE(OkOrReason(ReadPemBlock(kOpensslPublic, "PUBLIC KEY", der), reason)) << reason;
    EXPECT_EQ(P256PublicKeyDer(key.x, key.y), der);
}

TEST(KitKeyFormsTest, TakesTheKeyWhateverSurroundsItsBlock) {
    std::string crlf;
    for (const char c : std::string(kOpensslSec1)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const std::vector<std::string> texts = {
        crlf,
        std::string("the author's key\n") + kOpensslPkcs8,
        std::string(
            "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n") +
            kOpensslSec1,
        Pem("PRIVATE KEY",
            GoodPkcs8(EcPrivateKey("\x01", Hex(kD), Tlv(0xa0, kP256Oid) + Tlv(0xa1, kPoint)))),
        Pem("PRIVATE KEY", GoodPkcs8(Good(Hex(kNMinusOne)))),
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        P256KeyPair key;
        std::string reason;
        EXPECT_TRUE(OkOrReason(ReadP256PrivateKeyPem(texts[i], key), reason))
            << "text " << i << ": " << reason;
        EXPECT_EQ(HexOf(key.x), kX) << "text " << i;
    }
}

struct Refused {
    const char* name;
    std::string pem;
    const char* reason;  // what the reason must hold
};

TEST(KitKeyFormsTest, RefusesEveryOtherKeyWithItsReason) {
    const std::string zero(1, '\0');
    const std::string one("\x01");
    const std::string pkcs8Der = GoodPkcs8(Good());
    std::string longLength = pkcs8Der;
    longLength.replace(0, 3, "\x30\x82\x00\x87", 4);
    std::string indefinite = Good();
    indefinite[1] = '\x80';
    std::string badBase64 = kOpensslPkcs8;
    badBase64[40] = '*';
    std::string midPadding = kOpensslPkcs8;
    midPadding[40] = '=';
    const std::vector<Refused> cases = {
        {"an encrypted PKCS#8 key",
         "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBAA==\n-----END ENCRYPTED PRIVATE KEY-----\n",
         "encrypted"},
        {"an encrypted key of the older form",
         "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00\n\n"
         "MHcCAQEEIA==\n-----END EC PRIVATE KEY-----\n",
         "headers"},
        {"a public key", kOpensslPublic, "a public key"},
        {"no PEM at all", Good(), "not a PEM private key"},
        {"an RSA key",
         Pem("PRIVATE KEY",
             Pkcs8(zero, Tlv(0x06, Hex("2a864886f70d010101")) + Tlv(0x05, ""), Good())),
         "not an EC key"},
        {"the curve P-384", Pem("PRIVATE KEY", Pkcs8(zero, kEcOid + kP384Oid, Good())), "P-256"},
        {"explicit curve parameters",
         Pem("PRIVATE KEY", Pkcs8(zero, kEcOid + Tlv(0x30, Tlv(0x02, one)), Good())), "explicit"},
        {"PKCS#8 version 1", Pem("PRIVATE KEY", Pkcs8(one, kEcOid + kP256Oid, Good())),
         "version other than 0"},
        {"PKCS#8 attributes",
         Pem("PRIVATE KEY", Pkcs8(zero, kEcOid + kP256Oid, Good(), Tlv(0xa0, ""))), "attributes"},
        {"a byte after the key", Pem("PRIVATE KEY", pkcs8Der + zero), "DER"},
        {"a long length where a short one serves", Pem("PRIVATE KEY", longLength), "DER"},
        {"an indefinite length", Pem("EC PRIVATE KEY", indefinite), "DER"},
        {"a cut key", Pem("PRIVATE KEY", pkcs8Der.substr(0, pkcs8Der.size() - 1)), "DER"},
        {"ECPrivateKey version 2",
         Pem("PRIVATE KEY", GoodPkcs8(EcPrivateKey("\x02", Hex(kD), Tlv(0xa1, kPoint)))),
         "version other than 1"},
        {"a private value of 31 bytes", Pem("PRIVATE KEY", GoodPkcs8(Good(Hex(kD).substr(1)))),
         "32 bytes"},
        {"a private value of zero", Pem("PRIVATE KEY", GoodPkcs8(Good(std::string(32, '\0')))),
         "range"},
        {"a private value of n", Pem("PRIVATE KEY", GoodPkcs8(Good(Hex(kN)))), "range"},
        {"no public point", Pem("PRIVATE KEY", GoodPkcs8(EcPrivateKey(one, Hex(kD), ""))),
         "no public point"},
        {"a compressed public point",
         Pem("PRIVATE KEY",
             GoodPkcs8(
                 EcPrivateKey(one, Hex(kD), Tlv(0xa1, Tlv(0x03, Hex(std::string("0002") + kX)))))),
         "compressed"},
        {"a public point cut short",
         Pem("PRIVATE KEY",
             GoodPkcs8(
                 EcPrivateKey(one, Hex(kD), Tlv(0xa1, Tlv(0x03, Hex(std::string("0004") + kX)))))),
         "not a P-256 point"},
        {"its own curve P-384 inside",
         Pem("PRIVATE KEY",
             GoodPkcs8(EcPrivateKey(one, Hex(kD), Tlv(0xa0, kP384Oid) + Tlv(0xa1, kPoint)))),
         "P-256"},
        {"the older form naming no curve", Pem("EC PRIVATE KEY", Good()), "names no curve"},
        {"a character outside base64", badBase64, "not base64"},
        {"padding inside the text", midPadding, "not base64"},
        {"no END line", std::string(kOpensslPkcs8).substr(0, 150), "no PEM PRIVATE KEY block"},
    };
    for (const Refused& refused : cases) {
        P256KeyPair key;
        const Status read = ReadP256PrivateKeyPem(refused.pem, key);
        EXPECT_EQ(read.code, kStatusRefused) << refused.name;
        EXPECT_NE(read.reason.find(refused.reason), std::string::npos)
            << refused.name << ": the reason was \"" << read.reason << "\"";
    }
}

// The public key's point as `openssl ec -conv_form compressed` and `hybrid`
// write it, and built point by point: every encoding of it gives one point,
// and a point off the curve, or one whose encodings disagree, is refused.
constexpr char kOpensslCompressed[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACmkkizFvStFQqfVZmqj7nsFLvhgmM\n"
    "+B5bKvxL8laud0o=\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kOpensslHybrid[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAGmkkizFvStFQqfVZmqj7nsFLvhgmM\n"
    "+B5bKvxL8laud0q1/9VSW5LpZTli2TRjajS283k7Sb91joZSruGy+pxSTA==\n"
    "-----END PUBLIC KEY-----\n";
// p - y: the y of the other point with the key's x.
constexpr char kMinusY[] = "4a002aaca46d169bc69d26cb9c95cb490c86c4b7408a7179ad511e4d0563adb3";
constexpr char kPrimeHex[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

std::string PublicKey(const std::string& algorithm, const std::string& point,
                      const std::string& unused = std::string(1, '\0')) {
    return Pem("PUBLIC KEY", Tlv(0x30, Tlv(0x30, algorithm) + Tlv(0x03, unused + Hex(point))));
}

TEST(KitKeyFormsTest, ReadsEveryEncodingOfAPublicPointAsOnePoint) {
    const std::string ecP256 = kEcOid + kP256Oid;
    const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
        {"openssl's uncompressed key", kOpensslPublic, kY},
        {"openssl's compressed key", kOpensslCompressed, kY},
        {"openssl's hybrid key", kOpensslHybrid, kY},
        {"the compressed point of odd y", PublicKey(ecP256, std::string("03") + kX), kMinusY},
        {"the uncompressed point of odd y", PublicKey(ecP256, std::string("04") + kX + kMinusY),
         kMinusY},
        {"the hybrid point of odd y", PublicKey(ecP256, std::string("07") + kX + kMinusY), kMinusY},
    };
    for (const auto& [name, pem, y] : cases) {
        std::string der;
        std::array<unsigned char, kP256FieldBytes> gotX{};
        std::array<unsigned char, kP256FieldBytes> gotY{};
        std::string reason;
        ASSERT_TRUE(OkOrReason(ReadP256PublicKeyPem(pem, der, gotX, gotY), reason))
            << name << ": " << reason;
        EXPECT_EQ(HexOf(gotX), kX) << name;
        EXPECT_EQ(HexOf(gotY), y) << name;
        std::string block;
        ASSERT_TRUE(OkOrReason(ReadPemBlock(pem, "PUBLIC KEY", block), reason));
        EXPECT_EQ(der, block) << name << ": the DER is the key's as it was given";
    }
}

TEST(KitKeyFormsTest, RefusesEveryOtherPublicKeyWithItsReason) {
    const std::string ecP256 = kEcOid + kP256Oid;
    std::string offCurve = std::string("04") + kX + kY;
    offCurve.back() = offCurve.back() == '0' ? '1' : '0';
    std::string trailing = PublicKey(ecP256, std::string("04") + kX + kY);
    std::string der;
    std::string reason;
    ASSERT_TRUE(OkOrReason(ReadPemBlock(trailing, "PUBLIC KEY", der), reason));
    trailing = Pem("PUBLIC KEY", der + std::string(1, '\0'));
    const std::vector<Refused> cases = {
        {"a point off the curve", PublicKey(ecP256, offCurve), "not on the curve"},
        {"a hybrid point of the wrong parity", PublicKey(ecP256, std::string("07") + kX + kY),
         "not on the curve"},
        {"a compressed x of p", PublicKey(ecP256, std::string("02") + kPrimeHex),
         "not on the curve"},
        {"an uncompressed x of p", PublicKey(ecP256, std::string("04") + kPrimeHex + kY),
         "not on the curve"},
        {"a point of another form", PublicKey(ecP256, std::string("05") + kX + kY),
         "not a P-256 point"},
        {"a point cut short", PublicKey(ecP256, std::string("04") + kX), "not a P-256 point"},
        {"the curve P-384", PublicKey(kEcOid + kP384Oid, std::string("04") + kX + kY), "P-256"},
        {"explicit curve parameters",
         PublicKey(kEcOid + Tlv(0x30, Tlv(0x02, "\x01")), std::string("04") + kX + kY), "explicit"},
        {"an RSA key", PublicKey(Tlv(0x06, Hex("2a864886f70d010101")) + Tlv(0x05, ""), "3000"),
         "not an EC key"},
        {"unused bits in the bit string", PublicKey(ecP256, std::string("04") + kX + kY, "\x01"),
         "DER"},
        {"a byte after the key", trailing, "DER"},
        {"a private key", kOpensslPkcs8, "no PEM PUBLIC KEY block"},
    };
    for (const Refused& refused : cases) {
        std::array<unsigned char, kP256FieldBytes> x{};
        std::array<unsigned char, kP256FieldBytes> y{};
        const Status read = ReadP256PublicKeyPem(refused.pem, der, x, y);
        EXPECT_EQ(read.code, kStatusRefused) << refused.name;
        EXPECT_NE(read.reason.find(refused.reason), std::string::npos)
            << refused.name << ": the reason was \"" << read.reason << "\"";
    }
}

TEST(KitKeyFormsTest, SignaturesOpensslMadeRoundTripByteForByte) {
    // One of two 33-byte integers, one of a 32-byte r and a 31-byte s.
    for (const char* hex :
         {"3046022100f11121ac5a6d4d012e89c694978bedf9191757720fdbf7f7110de872c996ff27022100acce"
          "d3f7382cc31e8f409999f67dc6e742dc38166e64b6c644eeec7132a6a8a6",
          "304302202609a9a36b865eaf154d4d31c3d3854ee5344c3c4ae8c54baec85912793737fd021f7b5a95b1"
          "3de903510dc4d983b5e73acc2756ccbc30ca4c1536e721313c68b2"}) {
        RawP256Signature raw{};
        ASSERT_TRUE(ReadSignatureDer(Hex(hex), raw)) << hex;
        EXPECT_EQ(SignatureDer(raw), Hex(hex)) << hex;
    }
    RawP256Signature raw{};
    ASSERT_TRUE(ReadSignatureDer(Hex("304302202609a9a36b865eaf154d4d31c3d3854ee5344c3c4ae8c54baec"
                                     "85912793737fd021f7b5a95b13de903510dc4d983b5e73acc2756ccbc30"
                                     "ca4c1536e721313c68b2"),
                                 raw));
    EXPECT_EQ(HexOf(raw),
              "2609a9a36b865eaf154d4d31c3d3854ee5344c3c4ae8c54baec85912793737fd"
              "007b5a95b13de903510dc4d983b5e73acc2756ccbc30ca4c1536e721313c68b2");
}

TEST(KitKeyFormsTest, SignatureIntegersTakeTheirShortestForm) {
    RawP256Signature raw{};
    raw[31] = 1;     // r = 1
    raw[32] = 0x80;  // s with its top bit set
    const std::string der = SignatureDer(raw);
    EXPECT_EQ(der, Hex("3026020101022100800000000000000000000000000000000000000000000000000000"
                       "0000000000"));
    RawP256Signature back{};
    ASSERT_TRUE(ReadSignatureDer(der, back));
    EXPECT_EQ(back, raw);
}

TEST(KitKeyFormsTest, RefusesSignaturesNotInDerOneForm) {
    const std::string r = Tlv(0x02, Hex("2609a9a36b865eaf154d4d31c3d3854ee5344c3c4ae8c54baec859"
                                        "12793737fd"));
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an integer with a needless leading zero", Tlv(0x30, r + Tlv(0x02, Hex("0001")))},
        {"a negative integer", Tlv(0x30, r + Tlv(0x02, Hex("80")))},
        {"an empty integer", Tlv(0x30, r + Tlv(0x02, ""))},
        {"an integer of 33 bytes of value", Tlv(0x30, r + Tlv(0x02, Hex(std::string("01") + kX)))},
        {"one integer", Tlv(0x30, r)},
        {"a third integer", Tlv(0x30, r + r + r)},
        {"a byte after the signature", Tlv(0x30, r + r) + std::string(1, '\0')},
        {"a long length where a short one serves", std::string("\x30\x81\x44", 3) + r + r},
        {"a cut signature", (Tlv(0x30, r + r)).substr(0, 40)},
        {"no signature at all", ""},
    };
    for (const auto& [name, der] : cases) {
        RawP256Signature raw{};
        EXPECT_FALSE(ReadSignatureDer(der, raw)) << name;
    }
    RawP256Signature raw{};
    EXPECT_TRUE(ReadSignatureDer(Tlv(0x30, r + r), raw)) << "the near miss that is good";
}

}  // namespace
