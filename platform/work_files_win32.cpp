#include "platform/work_files.h"

#include <cerrno>
#include <cstring>

#include "platform/file_fault.h"
#include "platform/file_handles_win32.h"
#include "platform/file_status.h"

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
// replaces the original keeps the original's access and attributes through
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

int PlatformRemoveStaleWorkFiles(const std::string& target) {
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
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !IsWorkFileNameOf(target, found.cFileName, process)) {
            continue;
        }
        // A process that still runs may still be writing its work file.
        const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
        if (running != nullptr) {
            const bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
            CloseHandle(running);
            if (!ended) {
                continue;
            }
        } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
            continue;
        }
        const std::string path = directory + found.cFileName;
        if (DeleteFileA(path.c_str()) != 0) {
            JournalRemovedFile(path);
            ++removed;
        }
    } while (FindNextFileA(listing, &found) != 0);
    FindClose(listing);
    return removed;
}
