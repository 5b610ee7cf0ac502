#include <windows.h>
// clang-format off
#include <aclapi.h>
// clang-format on

#include <vector>

#include "platform/private_files.h"

namespace {

// The system's wording of the error `code`.
std::string SystemWords(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) {
        words.pop_back();
    }
    return words.empty() ? "error " + std::to_string(code) : words;
}

// The TOKEN_USER of the process, whose SID is the user it runs as; empty
// when the system would not say.
std::vector<BYTE> ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        user.clear();
    }
    CloseHandle(token);
    return user;
}

}  // namespace

Status MakeFileOwnerOnly(std::FILE*, const std::string& path) {
    const std::vector<BYTE> user = ProcessUser();
    if (user.empty()) {
        return StatusOf(kStatusFailed,
                        "cannot tell the user the program runs as: " + SystemWords(GetLastError()));
    }
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    // One entry: the user, full control. The size of an ACL of one allowed
    // entry holds the entry's header and mask, then the SID in place of the
    // DWORD the structure ends with.
    std::vector<BYTE> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                             GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) {
        return StatusOf(kStatusFailed,
                        "cannot make the file's access list: " + SystemWords(GetLastError()));
    }
    // Protected, so that no entry of the folder's is inherited: a folder
    // that lets others read its files would otherwise still let them read
    // this one.
    const DWORD status =
        SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    if (status != ERROR_SUCCESS) {
        return StatusOf(kStatusFailed, SystemWords(status));
    }
    return OkStatus();
}
