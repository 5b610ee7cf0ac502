#include "platform/write_places.h"

#include "platform/file_handles_win32.h"
#include "platform/file_moves.h"
#include "platform/file_status.h"
#include "platform/work_files.h"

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

// Windows links can be made only with a right that ordinary users lack and
// carry no owner the rule could be applied to; the place is the link's
// final target, spelled in full, and its files are named by path.
PlaceFault PlatformResolvePlace(const std::string& path, WritePlace& place, std::string& reason) {
    const std::string target = PlatformResolveTreatedPath(path);
    PlatformFileStatus found;
    if (!PlatformStatFile(target, found, reason)) {
        return kPlaceUnreachable;
    }
    if (!found.status.exists && IsLinkToNothing(path)) {
        return kPlaceDanglingLink;
    }
    place.target = target;
    place.linked = target != path;
    const std::size_t cut = target.find_last_of("\\/:");
    place.name = cut == std::string::npos ? target : target.substr(cut + 1);
    place.found = found.status;
    place.identified = found.identified;
    place.volume = found.volume;
    place.index = found.index;
    PlatformFileStatus directory;
    std::string unasked;
    if (PlatformStatFile(cut == std::string::npos ? "." : target.substr(0, cut + 1), directory,
                         unasked) &&
        directory.identified) {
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

std::FILE* PlatformCreateWorkFileIn(WritePlace& place, const std::string& likePath,
                                    const char* mode, std::string& reason) {
    return PlatformCreateWorkFile(place.target, likePath.empty() ? place.target : likePath, mode,
                                  place.workPath, reason);
}

bool PlatformCopyToWorkFileIn(const std::string& from, WritePlace& place, std::string& reason) {
    return PlatformCopyToWorkFile(from, place.target, place.target, place.workPath, reason);
}

bool PlatformSyncWorkFile(const WritePlace& place, std::string& reason) {
    return PlatformSyncFile(place.workPath, reason);
}

bool PlatformMoveWorkFileIn(const WritePlace& place, bool replace, std::string& reason) {
    return replace ? PlatformMoveFileOver(place.workPath, place.target, reason)
                   : PlatformMoveFileToNewName(place.workPath, place.target, reason);
}

bool PlatformSyncPlaceDirectory(const WritePlace& place, std::string& reason) {
    return PlatformSyncDirectoryEntry(place.target, reason);
}

bool PlatformRemoveWorkFileIn(const WritePlace& place) {
    return DeleteFileA(place.workPath.c_str()) != 0;
}

bool PlatformRemovePlacedFile(const WritePlace& place, bool& removed, std::string& reason) {
    removed = false;
    PlatformFileStatus found;
    if (!PlatformStatFile(place.target, found, reason)) {
        return false;
    }
    if (!found.status.exists) {
        return true;
    }
    if (!found.status.regular) {
        reason = kNotRegularFileText;
        return false;
    }
    if (DeleteFileA(place.target.c_str()) == 0) {
        reason = SystemErrorText(GetLastError());
        return false;
    }
    removed = true;
    return true;
}

void PlatformForgetWorkFile(WritePlace& place) {
    place.work = -1;
}

void PlatformReleasePlace(WritePlace& place) {
    place.directory = -1;
}
