#include "platform/work_files.h"

#include "platform/work_files_win32.h"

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
[[nodiscard]] bool MakeWorkFile(const std::string& target, std::string& workPath,
                                std::string& reason, Make make) {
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
Status PlatformCreateWorkFile(const std::string& target, const std::string&, const char* mode,
                              std::string& workPath, std::FILE*& stream) {
    stream = nullptr;
    const OpenMode open = ModeOf(mode);
    if (!open.valid || mode[0] != 'w') {
        return StatusOf(kStatusFailed, std::strerror(EINVAL));
    }
    std::string reason;
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool made = MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        file = CreateFileA(name.c_str(), open.access, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (!made) {
        return StatusOf(kStatusFailed, reason);
    }
    stream = StreamOnHandle(file, open.libraryFlags, mode, reason);
    if (stream == nullptr) {
        DeleteFileA(workPath.c_str());
        workPath.clear();
        return StatusOf(kStatusFailed, reason);
    }
    return OkStatus();
}

namespace {

// Creates the work file `name` exclusively with `access`, the right to read
// it back and the right to delete it: in the open `folder` when it is given
// (by the last part of `name`), so that a folder put in the place of the
// one held changes nothing; else by its path. A `doomed` file is made to go
// with its last handle by the create itself, so that no moment exists in
// which a kill leaves it; it can never be kept under its own name, only be
// given a second one (LinkHeldFile). Otherwise it is set to go in the very
// next call, which a later one can undo for its rename; where that setting
// is refused the file is an ordinary work file, as it was before the
// setting existed: a killed run leaves it, and a later latseal run removes
// it. INVALID_HANDLE_VALUE, the reason in GetLastError(), when it could not
// be made.
HANDLE CreateHeldFile(const std::string& name, DWORD access, HANDLE folder, bool doomed) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (folder != INVALID_HANDLE_VALUE) {
        const std::size_t cut = name.find_last_of("\\/:");
        const long status = OpenInFolder(
            folder, cut == std::string::npos ? name : name.substr(cut + 1),
            access | GENERIC_READ | DELETE, FILE_CREATE, doomed ? FILE_DELETE_ON_CLOSE : 0, file);
        if (!StatusSucceeded(status)) {
            SetLastError(ErrorOfStatus(status));
            return INVALID_HANDLE_VALUE;
        }
    } else {
        const DWORD flags = FILE_ATTRIBUTE_NORMAL | (doomed ? FILE_FLAG_DELETE_ON_CLOSE : 0);
        file = CreateFileA(name.c_str(), access | GENERIC_READ | DELETE, kShareAll, nullptr,
                           CREATE_NEW, flags, nullptr);
    }
    if (file != INVALID_HANDLE_VALUE && !doomed) {
        SetDeleteOnClose(file, true);
    }
    return file;
}

// A second handle of the work file `file`; INVALID_HANDLE_VALUE, `reason`
// set, when none can be had.
HANDLE HoldWorkFile(HANDLE file, std::string& reason) {
    HANDLE held = INVALID_HANDLE_VALUE;
    if (DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &held, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        NoteLastError(reason);
        return INVALID_HANDLE_VALUE;
    }
    return held;
}

// Removes the held work file `workPath`, closing `held`.
void DropHeldWorkFile(const std::string& workPath, HANDLE& held) {
    SetDeleteOnClose(held, true);
    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    // Where the file system refused the setting, the name is removed here.
    DeleteFileA(workPath.c_str());
}

}  // namespace

std::FILE* CreateHeldWorkFile(const std::string& target, HANDLE folder, const char* mode,
                              std::string& workPath, HANDLE& held, std::string& reason) {
    held = INVALID_HANDLE_VALUE;
    const OpenMode open = ModeOf(mode);
    if (!open.valid || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool made = MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        file = CreateHeldFile(name, open.access, folder, folder != INVALID_HANDLE_VALUE);
        return file != INVALID_HANDLE_VALUE;
    });
    if (!made) {
        return nullptr;
    }
    held = HoldWorkFile(file, reason);
    if (held == INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        // Where the file was not set to go with its handle.
        DeleteFileA(workPath.c_str());
        workPath.clear();
        return nullptr;
    }
    std::FILE* stream = StreamOnHandle(file, open.libraryFlags, mode, reason);
    if (stream == nullptr) {
        DropHeldWorkFile(workPath, held);
        workPath.clear();
    }
    return stream;
}

// The system's own copy (CopyFileA) makes the file it copies to, under a
// name, and only then could it be held; so the copy is made here, into a
// work file held from the moment it exists. The time of last writing is
// the original's, as the system's copy gives it.
Status CopyToHeldWorkFile(const std::string& from, const std::string& target, HANDLE folder,
                          std::string& workPath, HANDLE& held) {
    workPath.clear();
    held = INVALID_HANDLE_VALUE;
    const HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return LastErrorStatus();
    }
    if (!IsRegularHandle(in)) {
        CloseHandle(in);
        return StatusOf(kStatusFailed, kNotRegularFileText);
    }
    std::string reason;
    HANDLE out = INVALID_HANDLE_VALUE;
    const bool made = MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        out = CreateHeldFile(name, GENERIC_WRITE, folder, folder != INVALID_HANDLE_VALUE);
        return out != INVALID_HANDLE_VALUE;
    });
    if (!made) {
        CloseHandle(in);
        return StatusOf(kStatusFailed, reason);
    }
    held = HoldWorkFile(out, reason);
    Status copied =
        held != INVALID_HANDLE_VALUE ? CopyRestOfHandle(in, out) : StatusOf(kStatusFailed, reason);
    FILETIME written;
    if (IsOk(copied) && GetFileTime(in, nullptr, nullptr, &written) != 0 &&
        SetFileTime(out, nullptr, nullptr, &written) == 0) {
        copied = LastErrorStatus();
    }
    CloseHandle(in);
    CloseHandle(out);
    if (!IsOk(copied)) {
        if (held != INVALID_HANDLE_VALUE) {
            DropHeldWorkFile(workPath, held);
        } else {
            DeleteFileA(workPath.c_str());
        }
        workPath.clear();
    }
    return copied;
}

Status RemakeHeldWorkFile(const std::string& target, HANDLE folder, std::string& workPath,
                          HANDLE& held) {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(held, start, nullptr, FILE_BEGIN) == 0) {
        return LastErrorStatus();
    }
    std::string madePath;
    std::string reason;
    HANDLE made = INVALID_HANDLE_VALUE;
    const bool created = MakeWorkFile(target, madePath, reason, [&](const std::string& name) {
        made = CreateHeldFile(name, GENERIC_WRITE, folder, false);
        return made != INVALID_HANDLE_VALUE;
    });
    if (!created) {
        return StatusOf(kStatusFailed, reason);
    }
    Status copied = CopyRestOfHandle(held, made);
    FILETIME written;
    if (IsOk(copied) && GetFileTime(held, nullptr, nullptr, &written) != 0 &&
        SetFileTime(made, nullptr, nullptr, &written) == 0) {
        copied = LastErrorStatus();
    }
    if (!IsOk(copied)) {
        DropHeldWorkFile(madePath, made);
        return copied;
    }
    // The first work file goes with this handle, which was its last.
    CloseHandle(held);
    held = made;
    workPath = madePath;
    return OkStatus();
}

// Windows ends a process without running a handler the program could use
// to remove its work file; none is kept.
void ForgetWorkFileOnSignal(const std::string&) {}

// The held work files are set to go with their last handle, which the end
// of the process closes.
void PlatformRemoveWorkFilesWithoutMemory() {}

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
