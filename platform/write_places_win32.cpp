#include "platform/write_places.h"

#include <cerrno>
#include <cstring>

#include "platform/file_handles_win32.h"
#include "platform/file_moves.h"
#include "platform/file_moves_win32.h"
#include "platform/file_status.h"
#include "platform/work_files.h"
#include "platform/work_files_win32.h"

namespace {

// Whether `path` names a link to nothing: an entry its directory holds whose
// file cannot be found. Windows shows such a link itself, with its reparse
// attribute (its attributes are looked at without following it); Wine sees
// the links of the file system beneath it only through their targets, and
// answers a look-up of the name of one to nothing with a name found but no
// entry to give. A file made at such a name would replace the link with a
// regular file.
bool IsLinkToNothing(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    // A pattern would be matched against the directory, not looked up.
    if (path.find_first_of("*?") != std::string::npos) {
        return false;
    }
    WIN32_FIND_DATAA entry;
    const HANDLE listing = FindFirstFileA(path.c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        FindClose(listing);
        return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

namespace {

// Opens the folder `folder` to hold it for a write place: with no leave for
// others to delete it, so that while the place holds it the folder can be
// neither renamed nor removed (nor a folder put in its place), and the work
// file is made and moved in the folder that was judged. INVALID_HANDLE_VALUE
// when it cannot be opened so (the place then goes by path alone).
HANDLE HoldFolder(std::string folder) {
    // "C:" alone would name the drive itself, not its current folder.
    if (folder.empty() || folder.back() == ':') {
        folder += ".";
    }
    return CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Windows links can be made only with a right that ordinary users lack and
// carry no owner the rule could be applied to; the place is the link's
// final target, spelled in full. Its folder is held open (HoldFolder) first,
// and the name is looked at in that folder, not by its path again, so that
// what is judged is what is in the folder held, in which its files are
// then made, named, replaced and removed; its identity is read from that
// handle. Only where the folder cannot be held does the place go by path.
PlaceFault PlatformResolvePlace(const std::string& path, WritePlace& place, std::string& reason) {
    const std::string target = PlatformResolveTreatedPath(path);
    const std::size_t cut = target.find_last_of("\\/:");
    const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? "." : target.substr(0, cut + 1);
    const HANDLE held = HoldFolder(folder);
    PlatformFileStatus found;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if ((held == INVALID_HANDLE_VALUE || !StatInFolder(held, name, found, attributes)) &&
        !OkOrReason(PlatformStatFile(target, found), reason)) {
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        return kPlaceUnreachable;
    }
    if (!found.status.exists && IsLinkToNothing(path)) {
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        return kPlaceDanglingLink;
    }
    place.target = target;
    place.linked = target != path;
    place.name = name;
    place.found = found.status;
    place.identified = found.identified;
    place.volume = found.volume;
    place.index = found.index;
    BY_HANDLE_FILE_INFORMATION information;
    if (held != INVALID_HANDLE_VALUE) {
        place.directory = HandleToLong(held);
        if (GetFileInformationByHandle(held, &information) != 0) {
            place.directoryIdentified = true;
            place.directoryVolume = information.dwVolumeSerialNumber;
            place.directoryIndex =
                (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                information.nFileIndexLow;
        }
        return kPlaceResolved;
    }
    PlatformFileStatus directory;
    if (IsOk(PlatformStatFile(folder, directory)) && directory.identified) {
        place.directoryIdentified = true;
        place.directoryVolume = directory.volume;
        place.directoryIndex = directory.index;
    }
    return kPlaceResolved;
}

std::string PlatformWhyNoFileCanBeMadeIn(const WritePlace& place) {
    return PlatformWhyNoFileCanBeMadeAt(place.target);
}

bool PlatformPlaceDirectoryIdentity(const WritePlace& place, unsigned long long& volume,
                                    unsigned long long& index) {
    volume = place.directoryVolume;
    index = place.directoryIndex;
    return place.directoryIdentified;
}

namespace {

// The handle `place` holds of its work file (see work_files_win32.h), or
// INVALID_HANDLE_VALUE. It is kept in the descriptor's field: a handle's
// value fits in 32 bits on every Windows, as the system promises for the
// handles 32-bit and 64-bit processes share.
HANDLE HeldOf(const WritePlace& place) {
    return place.work == -1 ? INVALID_HANDLE_VALUE : LongToHandle(place.work);
}

void Hold(WritePlace& place, HANDLE held) {
    place.work = held == INVALID_HANDLE_VALUE ? -1 : HandleToLong(held);
}

// The folder `place` holds, or INVALID_HANDLE_VALUE.
HANDLE FolderOf(const WritePlace& place) {
    return place.directory == -1 ? INVALID_HANDLE_VALUE : LongToHandle(place.directory);
}

// Removes the regular file `name` of the open `folder`, if one is there,
// telling in `removed` whether it was.
Status RemoveInFolder(HANDLE folder, const std::string& name, bool& removed) {
    HANDLE file = INVALID_HANDLE_VALUE;
    const long opened =
        OpenInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, file);
    const auto code = static_cast<unsigned long>(opened);
    if (code == 0xC0000034UL || code == 0xC000003AUL) {  // NAME_NOT_FOUND, PATH_NOT_FOUND
        return OkStatus();
    }
    if (code == 0xC00000BAUL) {  // STATUS_FILE_IS_A_DIRECTORY
        return StatusOf(kStatusFailed, kNotRegularFileText);
    }
    if (!StatusSucceeded(opened)) {
        return StatusOf(kStatusFailed, SystemErrorText(ErrorOfStatus(opened)));
    }
    if (!IsRegularHandle(file)) {
        CloseHandle(file);
        return StatusOf(kStatusFailed, kNotRegularFileText);
    }
    const bool doomed = SetDeleteOnClose(file, true);
    const Status status = doomed ? OkStatus() : LastErrorStatus();
    CloseHandle(file);
    removed = doomed;
    return status;
}

}  // namespace

// The work files of a place are held (work_files_win32.h): a run killed
// before the move leaves none. In a folder the place holds, a work file is
// doomed from its create and put in place as a second name of it, so that
// no moment is left between its create and its move in which a kill leaves
// it; elsewhere it is set to go right after its create and until its
// rename.
Status PlatformCreateWorkFileIn(WritePlace& place, const std::string&, const char* mode,
                                std::FILE*& file) {
    std::string reason;
    HANDLE held = INVALID_HANDLE_VALUE;
    file = CreateHeldWorkFile(place.target, FolderOf(place), mode, place.workPath, held, reason);
    Hold(place, held);
    return file != nullptr ? OkStatus() : StatusOf(kStatusFailed, reason);
}

Status PlatformCopyToWorkFileIn(const std::string& from, WritePlace& place) {
    HANDLE held = INVALID_HANDLE_VALUE;
    Status copied = CopyToHeldWorkFile(from, place.target, FolderOf(place), place.workPath, held);
    Hold(place, held);
    return copied;
}

Status PlatformSyncWorkFile(const WritePlace& place) {
    const HANDLE held = HeldOf(place);
    return held != INVALID_HANDLE_VALUE ? FlushHandle(held) : PlatformSyncFile(place.workPath);
}

Status PlatformMoveWorkFileIn(WritePlace& place, bool replace) {
    HANDLE held = HeldOf(place);
    const HANDLE folder = FolderOf(place);
    if (held != INVALID_HANDLE_VALUE && folder != INVALID_HANDLE_VALUE) {
        bool unsupported = false;
        const Status linked =
            LinkHeldFile(held, folder, place.name, place.target, replace, unsupported);
        if (IsOk(linked) || !unsupported) {
            return linked;
        }
        // A file system of one name per file (FAT) cannot put a doomed file
        // in place: its bytes go to a work file that can be renamed, which
        // a kill in the moment before its rename leaves.
        const Status remade = RemakeHeldWorkFile(place.target, folder, place.workPath, held);
        if (!IsOk(remade)) {
            return remade;
        }
        Hold(place, held);
        return RenameHeldFile(held, folder, place.name, replace);
    }
    return replace ? MoveHeldFileOver(place.workPath, held, place.target)
                   : MoveHeldFileToNewName(place.workPath, held, place.target);
}

// The file moved is the one the place still holds: it is flushed through
// that handle, not looked up by its name again.
Status PlatformSyncPlaceDirectory(const WritePlace& place) {
    const HANDLE held = HeldOf(place);
    return held != INVALID_HANDLE_VALUE ? FlushHandle(held)
                                        : PlatformSyncDirectoryEntry(place.target);
}

// A held work file is set to be removed and goes when its handle closes,
// which PlatformForgetWorkFile does next: a file so set cannot be opened by
// name, not even to be deleted. Where the file system refused the setting,
// the name is deleted, which takes effect at that same close.
bool PlatformRemoveWorkFileIn(const WritePlace& place) {
    const HANDLE held = HeldOf(place);
    if (held != INVALID_HANDLE_VALUE && SetDeleteOnClose(held, true)) {
        return true;
    }
    return DeleteFileA(place.workPath.c_str()) != 0;
}

Status PlatformRemovePlacedFile(const WritePlace& place, bool& removed) {
    removed = false;
    const HANDLE folder = FolderOf(place);
    if (folder != INVALID_HANDLE_VALUE) {
        return RemoveInFolder(folder, place.name, removed);
    }
    PlatformFileStatus found;
    const Status looked = PlatformStatFile(place.target, found);
    if (!IsOk(looked)) {
        return looked;
    }
    if (!found.status.exists) {
        return OkStatus();
    }
    if (!found.status.regular) {
        return StatusOf(kStatusFailed, kNotRegularFileText);
    }
    if (DeleteFileA(place.target.c_str()) == 0) {
        return LastErrorStatus();
    }
    removed = true;
    return OkStatus();
}

// Once moved, the file the handle holds is the file at the place's name,
// no longer set to be removed: the handle is closed.
void PlatformForgetWorkFile(WritePlace& place) {
    const HANDLE held = HeldOf(place);
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    place.work = -1;
}

void PlatformReleasePlace(WritePlace& place) {
    PlatformForgetWorkFile(place);
    if (place.directory != -1) {
        CloseHandle(LongToHandle(place.directory));
    }
    place.directory = -1;
}

Status PlatformWriteToWorkFileIn(WritePlace& place, const char* data, std::size_t size) {
    const HANDLE held = HeldOf(place);
    if (held == INVALID_HANDLE_VALUE) {
        return StatusOf(kStatusFailed, std::strerror(EBADF));
    }
    return WriteWholeToHandle(held, data, size);
}

// The copy ends with the original's time of last writing, as the whole
// copy (CopyToHeldWorkFile) gives it.
Status PlatformCopyTailToWorkFileIn(const std::string& from, const FileIdentity& expected,
                                    long long offset, WritePlace& place, bool& changed) {
    changed = false;
    const HANDLE held = HeldOf(place);
    if (held == INVALID_HANDLE_VALUE) {
        return StatusOf(kStatusFailed, std::strerror(EBADF));
    }
    const HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return LastErrorStatus();
    }
    BY_HANDLE_FILE_INFORMATION information;
    Status copied;
    if (!IsRegularHandle(in)) {
        copied = StatusOf(kStatusFailed, kNotRegularFileText);
    } else if (GetFileInformationByHandle(in, &information) == 0) {
        copied = LastErrorStatus();
    } else {
        const FileIdentity found{
            true, information.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                information.nFileIndexLow};
        const long long size = static_cast<long long>(
            (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
            information.nFileSizeLow);
        LARGE_INTEGER at;
        at.QuadPart = offset;
        FILETIME written;
        if (!IsSameIdentity(expected, found) || size < offset) {
            changed = true;
            copied = StatusOf(kStatusFailed, "the file changed while it was read");
        } else if (SetFilePointerEx(in, at, nullptr, FILE_BEGIN) == 0) {
            copied = LastErrorStatus();
        } else {
            copied = CopyRestOfHandle(in, held);
            if (IsOk(copied) && GetFileTime(in, nullptr, nullptr, &written) != 0 &&
                SetFileTime(held, nullptr, nullptr, &written) == 0) {
                copied = LastErrorStatus();
            }
        }
    }
    CloseHandle(in);
    return copied;
}

// The copies made here share no blocks.
bool PlatformCloneIntoWorkFileIn(const std::string&, WritePlace&) {
    return false;
}
