// The kit signatures where the build has no crypto adapter (Windows, for
// now): every operation says so.
#include "platform/kit_signature.h"

namespace {

constexpr char kNoSignatures[] = "signatures are not available in this build";

}  // namespace

bool KitSignaturesAvailable() {
    return false;
}

bool MakeSigningKey(std::string&, std::string&, std::string& reason) {
    reason = kNoSignatures;
    return false;
}

bool ReadSigningKey(std::string_view, std::string&, std::string& reason) {
    reason = kNoSignatures;
    return false;
}

bool SignKitBytes(std::string_view, std::string_view, std::string&, std::string& reason) {
    reason = kNoSignatures;
    return false;
}

SignatureCheck VerifyKitBytes(std::string_view, std::string_view, std::string_view,
                              std::string& reason) {
    reason = kNoSignatures;
    return kSignatureTrouble;
}

bool PublicKeyId(std::string_view, std::string&, std::string& reason) {
    reason = kNoSignatures;
    return false;
}
