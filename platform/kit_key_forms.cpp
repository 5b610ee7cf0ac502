#include "platform/kit_key_forms.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// DER tags of the elements these forms use.
constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagBitString = 0x03;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagObjectId = 0x06;
constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kTagContext0 = 0xa0;  // [0], constructed
constexpr unsigned char kTagContext1 = 0xa1;  // [1], constructed

// The contents of the object identifiers id-ecPublicKey (1.2.840.10045.2.1)
// and prime256v1 (1.2.840.10045.3.1.7).
constexpr std::string_view kEcPublicKeyOid("\x2a\x86\x48\xce\x3d\x02\x01", 7);
constexpr std::string_view kP256Oid("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8);

// The order n of P-256's generator, big-endian: a private value lies in
// [1, n-1].
constexpr std::array<unsigned char, kP256FieldBytes> kP256Order = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

constexpr char kNotDer[] = "not DER in its one form";

unsigned char ByteAt(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// Takes one element with the tag `tag` off the front of `from` and sets
// `contents` to its contents. Only definite lengths in their shortest form,
// up to 65535, are DER here. Returns false, `from` as it was, otherwise.
bool TakeElement(std::string_view& from, unsigned char tag, std::string_view& contents) {
    if (from.size() < 2 || ByteAt(from, 0) != tag) {
        return false;
    }
    std::size_t header = 2;
    std::size_t length = ByteAt(from, 1);
    if (length == 0x81) {
        if (from.size() < 3 || ByteAt(from, 2) < 0x80) {
            return false;
        }
        header = 3;
        length = ByteAt(from, 2);
    } else if (length == 0x82) {
        if (from.size() < 4 || ByteAt(from, 2) == 0) {
            return false;
        }
        header = 4;
        length = std::size_t{ByteAt(from, 2)} << 8 | ByteAt(from, 3);
    } else if (length >= 0x80) {
        return false;
    }
    if (length > from.size() - header) {
        return false;
    }
    contents = from.substr(header, length);
    from.remove_prefix(header + length);
    return true;
}

bool NextTagIs(std::string_view from, unsigned char tag) {
    return !from.empty() && ByteAt(from, 0) == tag;
}

// Takes the OBJECT IDENTIFIER of a named curve off `from`, which must be
// P-256's. Explicit parameters (a SEQUENCE in its place) are refused by name.
bool TakeP256Curve(std::string_view& from, std::string& reason) {
    if (NextTagIs(from, kTagSequence)) {
        reason = "explicit curve parameters are not taken, only the named curve P-256";
        return false;
    }
    std::string_view curve;
    if (!TakeElement(from, kTagObjectId, curve)) {
        reason = kNotDer;
        return false;
    }
    if (curve != kP256Oid) {
        reason = "not a key of the curve P-256 (prime256v1)";
        return false;
    }
    return true;
}

// Whether the big-endian `value` lies in [1, n-1].
bool IsPrivateValueInRange(const std::array<unsigned char, kP256FieldBytes>& value) {
    const bool zero =
        std::all_of(value.begin(), value.end(), [](unsigned char b) { return b == 0; });
    return !zero && std::lexicographical_compare(value.begin(), value.end(), kP256Order.begin(),
                                                 kP256Order.end());
}

// Reads the public point of an ECPrivateKey: the contents of its [1], one
// BIT STRING of no unused bits holding the point uncompressed.
[[nodiscard]] bool ReadPublicPoint(std::string_view tagged, P256KeyPair& key, std::string& reason) {
    std::string_view bits;
    if (!TakeElement(tagged, kTagBitString, bits) || !tagged.empty() || bits.empty() ||
        ByteAt(bits, 0) != 0) {
        reason = kNotDer;
        return false;
    }
    const std::string_view point = bits.substr(1);
    if (point.size() == 1 + kP256FieldBytes && (ByteAt(point, 0) == 2 || ByteAt(point, 0) == 3)) {
        reason =
            "its public point is compressed; write the key again uncompressed "
            "(openssl ec -conv_form uncompressed)";
        return false;
    }
    if (point.size() != 1 + 2 * kP256FieldBytes || ByteAt(point, 0) != 4) {
        reason = "its public point is not a P-256 point";
        return false;
    }
    std::copy_n(point.begin() + 1, kP256FieldBytes, key.x.begin());
    std::copy_n(point.begin() + 1 + kP256FieldBytes, kP256FieldBytes, key.y.begin());
    return true;
}

// Reads the DER ECPrivateKey `der` (SEQUENCE { INTEGER 1, OCTET STRING d,
// [0] curve OPTIONAL, [1] point OPTIONAL }). `curveNamed` tells whether what
// holds it has named the curve already; if not, [0] must.
[[nodiscard]] bool ReadEcPrivateKey(std::string_view der, bool curveNamed, P256KeyPair& key,
                                    std::string& reason) {
    std::string_view fields;
    std::string_view version;
    std::string_view value;
    if (!TakeElement(der, kTagSequence, fields) || !der.empty() ||
        !TakeElement(fields, kTagInteger, version) ||
        !TakeElement(fields, kTagOctetString, value)) {
        reason = kNotDer;
        return false;
    }
    if (version != std::string_view("\x01", 1)) {
        reason = "an EC private key of a version other than 1";
        return false;
    }
    if (value.size() != kP256FieldBytes) {
        reason = "its private value is not of 32 bytes";
        return false;
    }
    std::string_view tagged;
    if (NextTagIs(fields, kTagContext0)) {
        if (!TakeElement(fields, kTagContext0, tagged)) {
            reason = kNotDer;
            return false;
        }
        if (!TakeP256Curve(tagged, reason)) {
            return false;
        }
        if (!tagged.empty()) {
            reason = kNotDer;
            return false;
        }
        curveNamed = true;
    }
    if (!curveNamed) {
        reason = "the key names no curve";
        return false;
    }
    if (!NextTagIs(fields, kTagContext1)) {
        reason = fields.empty() ? "the key holds no public point" : kNotDer;
        return false;
    }
    if (!TakeElement(fields, kTagContext1, tagged) || !fields.empty()) {
        reason = kNotDer;
        return false;
    }
    if (!ReadPublicPoint(tagged, key, reason)) {
        return false;
    }
    std::copy(value.begin(), value.end(), key.d.begin());
    if (!IsPrivateValueInRange(key.d)) {
        reason = "its private value is not in the range of P-256";
        return false;
    }
    return true;
}

// Reads the DER PKCS#8 PrivateKeyInfo `der` of a P-256 key (SEQUENCE {
// INTEGER 0, SEQUENCE { id-ecPublicKey, prime256v1 }, OCTET STRING
// ECPrivateKey }).
bool ReadPkcs8(std::string_view der, P256KeyPair& key, std::string& reason) {
    std::string_view fields;
    std::string_view version;
    std::string_view algorithm;
    std::string_view algorithmId;
    if (!TakeElement(der, kTagSequence, fields) || !der.empty() ||
        !TakeElement(fields, kTagInteger, version) ||
        !TakeElement(fields, kTagSequence, algorithm) ||
        !TakeElement(algorithm, kTagObjectId, algorithmId)) {
        reason = kNotDer;
        return false;
    }
    if (version != std::string_view("\x00", 1)) {
        reason = "a PKCS#8 key of a version other than 0";
        return false;
    }
    if (algorithmId != kEcPublicKeyOid) {
        reason = "not an EC key";
        return false;
    }
    if (!TakeP256Curve(algorithm, reason)) {
        return false;
    }
    std::string_view inner;
    if (!algorithm.empty() || !TakeElement(fields, kTagOctetString, inner)) {
        reason = kNotDer;
        return false;
    }
    if (!fields.empty()) {
        reason = NextTagIs(fields, kTagContext0) ? "PKCS#8 attributes are not taken" : kNotDer;
        return false;
    }
    return ReadEcPrivateKey(inner, true, key, reason);
}

// Arithmetic modulo P-256's prime p, for the questions a public key asks of
// its point: whether it lies on the curve y^2 = x^3 - 3x + b, and, for a
// compressed one, what its y is. A number is eight 32-bit limbs, the least
// significant first, always below p. Multiplication is by doubling and
// adding, one bit at a time: slow beside a crypto library's, but plain, and
// it runs a few times per key read.
using Limbs = std::array<std::uint32_t, 8>;

constexpr Limbs kPrime = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                          0x00000000, 0x00000000, 0x00000001, 0xffffffff};
// The curve's b, and (p + 1) / 4, the exponent of a square root modulo p
// (p is 3 modulo 4).
constexpr std::array<unsigned char, kP256FieldBytes> kCurveB = {
    0x5a, 0xc6, 0x35, 0xd8, 0xaa, 0x3a, 0x93, 0xe7, 0xb3, 0xeb, 0xbd, 0x55, 0x76, 0x98, 0x86, 0xbc,
    0x65, 0x1d, 0x06, 0xb0, 0xcc, 0x53, 0xb0, 0xf6, 0x3b, 0xce, 0x3c, 0x3e, 0x27, 0xd2, 0x60, 0x4b};
constexpr std::array<unsigned char, kP256FieldBytes> kRootExponent = {
    0x3f, 0xff, 0xff, 0xff, 0xc0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

Limbs LimbsOf(const unsigned char* bytes) {
    Limbs limbs{};
    for (std::size_t i = 0; i < kP256FieldBytes; ++i) {
        limbs[7 - i / 4] |= std::uint32_t{bytes[i]} << (8 * (3 - i % 4));
    }
    return limbs;
}

void BytesOf(const Limbs& limbs, unsigned char* bytes) {
    for (std::size_t i = 0; i < kP256FieldBytes; ++i) {
        bytes[i] = static_cast<unsigned char>(limbs[7 - i / 4] >> (8 * (3 - i % 4)));
    }
}

bool IsBelow(const Limbs& a, const Limbs& b) {
    for (std::size_t i = 8; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i];
        }
    }
    return false;
}

// a - b, the borrow out of the top limb in `borrow`.
Limbs Subtract(const Limbs& a, const Limbs& b, std::uint32_t& borrow) {
    Limbs difference{};
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t taken = std::uint64_t{b[i]} + carry;
        difference[i] = static_cast<std::uint32_t>(std::uint64_t{a[i]} - taken);
        carry = a[i] < taken ? 1 : 0;
    }
    borrow = static_cast<std::uint32_t>(carry);
    return difference;
}

// a + b, the carry out of the top limb in `carry`.
Limbs Add(const Limbs& a, const Limbs& b, std::uint32_t& carry) {
    Limbs sum{};
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        running += std::uint64_t{a[i]} + b[i];
        sum[i] = static_cast<std::uint32_t>(running);
        running >>= 32;
    }
    carry = static_cast<std::uint32_t>(running);
    return sum;
}

Limbs AddMod(const Limbs& a, const Limbs& b) {
    std::uint32_t carry = 0;
    Limbs sum = Add(a, b, carry);
    if (carry != 0 || !IsBelow(sum, kPrime)) {
        std::uint32_t borrow = 0;
        sum = Subtract(sum, kPrime, borrow);
    }
    return sum;
}

Limbs SubMod(const Limbs& a, const Limbs& b) {
    std::uint32_t borrow = 0;
    const Limbs difference = Subtract(a, b, borrow);
    // Below zero: a - b + p, which the wrap of the sum makes right.
    std::uint32_t carry = 0;
    return borrow != 0 ? Add(difference, kPrime, carry) : difference;
}

Limbs MulMod(const Limbs& a, const Limbs& b) {
    Limbs product{};
    for (std::size_t bit = 256; bit-- > 0;) {
        product = AddMod(product, product);
        if ((b[bit / 32] >> (bit % 32) & 1u) != 0) {
            product = AddMod(product, a);
        }
    }
    return product;
}

Limbs PowMod(const Limbs& base, const std::array<unsigned char, kP256FieldBytes>& exponent) {
    Limbs power{1};
    for (const unsigned char byte : exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            power = MulMod(power, power);
            if ((byte >> bit & 1) != 0) {
                power = MulMod(power, base);
            }
        }
    }
    return power;
}

// x^3 - 3x + b, the y^2 of a point with this x.
Limbs CurveRightSide(const Limbs& x) {
    const Limbs threeX = AddMod(AddMod(x, x), x);
    return AddMod(SubMod(MulMod(MulMod(x, x), x), threeX), LimbsOf(kCurveB.data()));
}

// Sets `y` to the y of the point with the x `xBytes` whose y is odd when
// `odd`; false when there is no such point.
bool DecompressPoint(const unsigned char* xBytes, bool odd,
                     std::array<unsigned char, kP256FieldBytes>& y) {
    const Limbs x = LimbsOf(xBytes);
    if (!IsBelow(x, kPrime)) {
        return false;
    }
    const Limbs square = CurveRightSide(x);
    Limbs root = PowMod(square, kRootExponent);
    if (MulMod(root, root) != square) {
        return false;
    }
    if (((root[0] & 1u) != 0) != odd) {
        root = SubMod(Limbs{}, root);
    }
    BytesOf(root, y.data());
    return true;
}

// Whether (x, y) is a point of the curve, each coordinate below p.
bool IsOnCurve(const unsigned char* xBytes, const unsigned char* yBytes) {
    const Limbs x = LimbsOf(xBytes);
    const Limbs y = LimbsOf(yBytes);
    return IsBelow(x, kPrime) && IsBelow(y, kPrime) && MulMod(y, y) == CurveRightSide(x);
}

// The value of a base64 character, or -1 for none.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Decodes the base64 `text` into `bytes`, white space skipped: groups of
// four characters, '=' only as the padding of the last.
bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        const int value = c == '=' ? 0 : Base64Value(c);
        // Nothing but padding after padding, and at most two of it.
        if (value < 0 || (padding > 0 && c != '=') || (c == '=' && (count < 2 || padding == 2))) {
            return false;
        }
        padding += c == '=' ? 1 : 0;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            const char three[] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                                  static_cast<char>(group)};
            bytes.append(three, 3 - padding);
            group = 0;
            count = 0;
        }
    }
    return count == 0 && !bytes.empty();
}

std::string EncodeBase64(std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        const std::uint32_t group = std::uint32_t{ByteAt(bytes, at)} << 16 |
                                    (left > 1 ? std::uint32_t{ByteAt(bytes, at + 1)} << 8 : 0u) |
                                    (left > 2 ? std::uint32_t{ByteAt(bytes, at + 2)} : 0u);
        text += kDigits[group >> 18 & 63];
        text += kDigits[group >> 12 & 63];
        text += left > 1 ? kDigits[group >> 6 & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
    }
    return text;
}

std::string Bytes(const std::array<unsigned char, kP256FieldBytes>& value) {
    return std::string(reinterpret_cast<const char*>(value.data()), value.size());
}

// The DER SubjectPublicKeyInfo of a P-256 key up to its point's 65 bytes:
// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING }.
constexpr std::string_view kP256InfoHead(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"
    "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
    26);

// The DER PKCS#8 of a P-256 key up to its private value, and from there to
// its point: PrivateKeyInfo { 0, { id-ecPublicKey, prime256v1 }, OCTET
// STRING ECPrivateKey { 1, OCTET STRING d, [1] BIT STRING point } }, the
// one encoding there is of it.
constexpr std::string_view kPkcs8Head(
    "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"
    "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x04\x6d\x30\x6b\x02\x01\x01\x04\x20",
    36);
constexpr std::string_view kPkcs8PointHead("\xa1\x44\x03\x42\x00", 5);

// Appends the DER INTEGER of the big-endian unsigned `value`.
void AppendInteger(std::string& der, std::string_view value) {
    std::size_t first = 0;
    while (first + 1 < value.size() && value[first] == 0) {
        ++first;
    }
    value.remove_prefix(first);
    const bool pad = (ByteAt(value, 0) & 0x80u) != 0;
    der += static_cast<char>(kTagInteger);
    der += static_cast<char>(value.size() + (pad ? 1 : 0));
    if (pad) {
        der += '\0';
    }
    der += value;
}

// Reads a DER INTEGER's contents `value` into the 32 bytes `into`: positive,
// in its shortest form, of at most 32 bytes of value.
bool ReadUnsigned(std::string_view value, unsigned char* into) {
    if (value.empty() || (ByteAt(value, 0) & 0x80u) != 0 ||
        (value.size() > 1 && ByteAt(value, 0) == 0 && (ByteAt(value, 1) & 0x80u) == 0)) {
        return false;
    }
    if (value.size() > 1 && ByteAt(value, 0) == 0) {
        value.remove_prefix(1);
    }
    if (value.size() > kP256FieldBytes) {
        return false;
    }
    std::fill_n(into, kP256FieldBytes, 0);
    std::copy(value.begin(), value.end(), into + kP256FieldBytes - value.size());
    return true;
}

// A form that is taken, or refused for `reason`.
Status RefusedUnless(bool taken, std::string reason) {
    return taken ? OkStatus() : StatusOf(kStatusRefused, std::move(reason));
}

}  // namespace

Status ReadPemBlock(std::string_view pem, std::string_view label, std::string& der) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t first = pem.find(begin);
    const std::size_t last =
        first == std::string_view::npos ? first : pem.find(end, first + begin.size());
    if (last == std::string_view::npos) {
        return StatusOf(kStatusRefused, "no PEM " + std::string(label) + " block");
    }
    const std::string_view body = pem.substr(first + begin.size(), last - first - begin.size());
    if (!DecodeBase64(body, der)) {
        return StatusOf(kStatusRefused,
                        body.find(':') != std::string_view::npos
                            ? "its PEM block has headers (an encrypted key?), which are not taken"
                            : "its PEM block is not base64");
    }
    return OkStatus();
}

std::string PemBlock(std::string_view label, std::string_view der) {
    const std::string text = EncodeBase64(der);
    std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64) {
        pem.append(text, at, 64);
        pem += '\n';
    }
    pem += "-----END " + std::string(label) + "-----\n";
    return pem;
}

Status ReadP256PrivateKeyPem(std::string_view pem, P256KeyPair& key) {
    std::string der;
    std::string reason;
    const bool pkcs8 = pem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
    if (pkcs8 || pem.find("-----BEGIN EC PRIVATE KEY-----") != std::string_view::npos) {
        Status block = ReadPemBlock(pem, pkcs8 ? "PRIVATE KEY" : "EC PRIVATE KEY", der);
        if (!IsOk(block)) {
            return block;
        }
        const bool taken =
            pkcs8 ? ReadPkcs8(der, key, reason) : ReadEcPrivateKey(der, false, key, reason);
        return RefusedUnless(taken, reason);
    }
    if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) {
        reason = "an encrypted key, which would need a passphrase (none is asked for)";
    } else if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos) {
        reason = "a public key, not a private key";
    } else {
        reason = "not a PEM private key (PKCS#8 or EC)";
    }
    return StatusOf(kStatusRefused, reason);
}

Status ReadP256PublicKeyPem(std::string_view pem, std::string& der,
                            std::array<unsigned char, kP256FieldBytes>& x,
                            std::array<unsigned char, kP256FieldBytes>& y) {
    Status block = ReadPemBlock(pem, "PUBLIC KEY", der);
    if (!IsOk(block)) {
        return block;
    }
    std::string_view rest = der;
    std::string_view fields;
    std::string_view algorithm;
    std::string_view algorithmId;
    std::string_view bits;
    if (!TakeElement(rest, kTagSequence, fields) || !rest.empty() ||
        !TakeElement(fields, kTagSequence, algorithm) ||
        !TakeElement(algorithm, kTagObjectId, algorithmId)) {
        return StatusOf(kStatusRefused, kNotDer);
    }
    if (algorithmId != kEcPublicKeyOid) {
        return StatusOf(kStatusRefused, "not an EC key");
    }
    std::string reason;
    if (!TakeP256Curve(algorithm, reason)) {
        return StatusOf(kStatusRefused, reason);
    }
    if (!algorithm.empty() || !TakeElement(fields, kTagBitString, bits) || !fields.empty() ||
        bits.empty() || ByteAt(bits, 0) != 0) {
        return StatusOf(kStatusRefused, kNotDer);
    }
    const std::string_view point = bits.substr(1);
    const auto* values = reinterpret_cast<const unsigned char*>(point.data()) + 1;
    const unsigned char form = point.empty() ? 0 : ByteAt(point, 0);
    bool onCurve = false;
    if (point.size() == 1 + kP256FieldBytes && (form == 2 || form == 3)) {
        onCurve = DecompressPoint(values, form == 3, y);
    } else if (point.size() == 1 + 2 * kP256FieldBytes && (form == 4 || form == 6 || form == 7)) {
        // The hybrid forms (6, 7) tell y's parity as well: it must agree.
        const bool odd = (values[2 * kP256FieldBytes - 1] & 1u) != 0;
        onCurve = (form == 4 || odd == (form == 7)) && IsOnCurve(values, values + kP256FieldBytes);
        std::copy_n(values + kP256FieldBytes, kP256FieldBytes, y.begin());
    } else {
        return StatusOf(kStatusRefused, "its point is not a P-256 point");
    }
    if (!onCurve) {
        return StatusOf(kStatusRefused, "its point is not on the curve P-256");
    }
    std::copy_n(values, kP256FieldBytes, x.begin());
    return OkStatus();
}

std::string P256PrivateKeyPem(const P256KeyPair& key) {
    std::string der(kPkcs8Head);
    der += Bytes(key.d);
    der += kPkcs8PointHead;
    der += '\x04';
    der += Bytes(key.x);
    der += Bytes(key.y);
    return PemBlock("PRIVATE KEY", der);
}

std::string P256PublicKeyDer(const std::array<unsigned char, kP256FieldBytes>& x,
                             const std::array<unsigned char, kP256FieldBytes>& y) {
    std::string der(kP256InfoHead);
    der += '\x04';
    der += Bytes(x);
    der += Bytes(y);
    return der;
}

std::string P256PublicKeyPem(const std::array<unsigned char, kP256FieldBytes>& x,
                             const std::array<unsigned char, kP256FieldBytes>& y) {
    return PemBlock("PUBLIC KEY", P256PublicKeyDer(x, y));
}

bool ReadSignatureDer(std::string_view der, RawP256Signature& raw) {
    std::string_view fields;
    std::string_view r;
    std::string_view s;
    return TakeElement(der, kTagSequence, fields) && der.empty() &&
           TakeElement(fields, kTagInteger, r) && TakeElement(fields, kTagInteger, s) &&
           fields.empty() && ReadUnsigned(r, raw.data()) &&
           ReadUnsigned(s, raw.data() + kP256FieldBytes);
}

std::string SignatureDer(const RawP256Signature& raw) {
    const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::string fields;
    AppendInteger(fields, bytes.substr(0, kP256FieldBytes));
    AppendInteger(fields, bytes.substr(kP256FieldBytes));
    std::string der(1, static_cast<char>(kTagSequence));
    der += static_cast<char>(fields.size());
    return der + fields;
}
