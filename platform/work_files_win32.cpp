#include "platform/work_files.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_handles_win32.h"
#include "platform/file_status.h"
#include "platform/process_env.h"

namespace {

// A new work file beside `target` made with `make` under a name no file
// has, as CreateWorkFileBeside describes it; `make` must refuse a name that
// exists. Sets `workPath` to the name made. Returns false with `reason` set,
// leaving no file under any name tried.
template <typename Make>
bool MakeWorkFile(const std::string& target, std::string& workPath, std::string& reason,
                  Make make) {
    workPath.clear();
    const auto process = static_cast<unsigned long>(GetCurrentProcessId());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = WorkFileName(target, process, attempt);
        if (make(name)) {
            workPath = name;
            return true;
        }
        // A name some other file holds is passed over, never replaced.
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
            continue;
        }
        NoteLastError(reason);
        // What a failed copy may have left under the name is this process's
        // own.
        DeleteFileA(name.c_str());
        return false;
    }
    NoteLastError(reason);
    return false;
}

}  // namespace

// Windows files carry no POSIX permission bits; a work file gets the
// directory's inherited access like any new file there, and the file that
// replaces the original is given the original's attributes by
// PlatformMoveFileOver. The file is created exclusively (CREATE_NEW).
std::FILE* PlatformCreateWorkFile(const std::string& target, const std::string&, const char* mode,
                                  std::string& workPath, std::string& reason) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool made = MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        file = CreateFileA(name.c_str(), open.access, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (!made) {
        return nullptr;
    }
    std::FILE* stream = StreamOnHandle(file, open.libraryFlags, mode, reason);
    if (stream == nullptr) {
        DeleteFileA(workPath.c_str());
        workPath.clear();
    }
    return stream;
}

// CopyFileA into a new work file: the system's own copy, as fast as it gets,
// to a new name (the copy refuses to replace anything there) that then
// replaces the entry at the work name.
bool PlatformCopyToWorkFile(const std::string& from, const std::string& target, const std::string&,
                            std::string& workPath, std::string& reason) {
    workPath.clear();
    PlatformFileStatus source;
    if (!PlatformStatFile(from, source, reason)) {
        return false;
    }
    if (source.status.exists && !source.status.regular) {
        reason = kNotRegularFileText;
        return false;
    }
    return MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        return CopyFileA(from.c_str(), name.c_str(), TRUE) != 0;
    });
}

// Windows ends a process without running a handler the program could use
// to remove its work file; none is kept.
void ForgetWorkFileOnSignal(const std::string&) {}

std::string PlatformWorkFileTagSource() {
    // Windows has no PID namespaces: the host's name tells where a process
    // number means something.
    return HostName();
}

namespace {

// Whether the file at `path` is owned by the user this process runs as.
bool OwnedByThisUser(const std::string& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    std::vector<unsigned char> user(256);
    DWORD size = 0;
    const bool gotUser = GetTokenInformation(token, TokenUser, user.data(),
                                             static_cast<DWORD>(user.size()), &size) != 0;
    CloseHandle(token);
    std::vector<unsigned char> security(1024);
    size = 0;
    if (!gotUser || !GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, security.data(),
                                      static_cast<DWORD>(security.size()), &size)) {
        return false;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(security.data(), &owner, &defaulted) && owner != nullptr &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// Whether the process numbered `process` still runs (or may: one that
// cannot be asked about is taken to).
bool ProcessRuns(unsigned long process) {
    const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (running == nullptr) {
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    const bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
    CloseHandle(running);
    return !ended;
}

// Why the file `found` at a work-file name is not a leftover of this
// program's to remove; empty when it is one.
std::string WhyLeftAlone(const WIN32_FIND_DATAA& found, const std::string& path,
                         unsigned long process, bool here) {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return kNotRegularFileText;
    }
    if (!OwnedByThisUser(path)) {
        return "owned by another user";
    }
    if (!here) {
        return "made on another host or in another PID namespace";
    }
    if (ProcessRuns(process)) {
        return "its process is still running";
    }
    return "";
}

}  // namespace

int PlatformRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    const std::size_t cut = target.find_last_of("\\/:");
    const std::string directory = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    WIN32_FIND_DATAA found;
    const HANDLE listing = FindFirstFileA((directory + "*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int removed = 0;
    do {
        unsigned long process = 0;
        bool here = false;
        if (!IsWorkFileNameOf(target, found.cFileName, process, here)) {
            continue;
        }
        // This process's own work files are in use; they are no one's
        // leftovers to warn of.
        if (here && process == GetCurrentProcessId()) {
            continue;
        }
        const std::string path = directory + found.cFileName;
        const std::string why = WhyLeftAlone(found, path, process, here);
        if (!why.empty()) {
            left.push_back({path, why});
        } else if (DeleteFileA(path.c_str()) != 0) {
            ++removed;
        }
    } while (FindNextFileA(listing, &found) != 0);
    FindClose(listing);
    return removed;
}
