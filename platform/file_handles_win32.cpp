/*
 * Wraps Win32 and native NT calls on open handles and turns their failures into a Status, a reason
 * text or a raw native status. Opening by mode starts in ModeOf, which only chooses flags;
 * IsRegularHandle can then vet the opened handle, and StreamOnHandle hands it to the C library.
 * OpenInFolder, SetNameInFolder and StatInFolder work relative to an open folder handle and pass
 * names through WideText, since the native calls take UTF-16. No state is kept between calls
 * except the thread's last error, so an error must be read before another system call can replace
 * it.
 */
#include "platform/file_handles_win32.h"

#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

std::wstring WideText(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures. Passing the explicit length keeps a terminator out of the
    // count, and MB_ERR_INVALID_CHARS makes a bad byte fail the call instead of being replaced, so
    // a misspelled name can't silently turn into another file's name.
    const int wide =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide <= 0) {
        return {};
    }
    std::wstring converted(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, converted.data(), wide);
    return converted;
}

std::string SystemErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A code the system has no text for still gives a usable reason: code 99999 without a message
    // becomes "error 99999".
    std::string reason = length != 0 && text != nullptr ? std::string(text, length)
                                                        : "error " + std::to_string(code);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate this text, so it must go back
    // through LocalFree, after the copy above was taken.
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

void NoteLastError(std::string& reason) {
    reason = SystemErrorText(GetLastError());
}

Status LastErrorStatus() {
    return StatusOf(kStatusFailed, SystemErrorText(GetLastError()));
}

// The first letter picks the disposition, while '+' and 'b' count wherever they stand. For example
// "a+b" gives read and write access, OPEN_ALWAYS, no truncation and _O_RDWR | _O_APPEND |
// _O_BINARY.
OpenMode ModeOf(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    // Text mode unless the mode asks for bytes, as fopen's default is.
    const int translation = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    const DWORD writing = update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    const int writeFlags = update ? _O_RDWR : _O_WRONLY;
    switch (mode[0]) {
        case 'r':
            return {update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING, false,
                    (update ? _O_RDWR : _O_RDONLY) | translation, true};
        case 'w':
            // Opened as it is and emptied once known to be a regular file;
            // CREATE_ALWAYS would also empty a device and drop attributes.
            return {writing, OPEN_ALWAYS, true, writeFlags | translation, true};
        case 'a':
            return {writing, OPEN_ALWAYS, false, writeFlags | _O_APPEND | translation, true};
        // An unknown first letter yields the defaults, whose `valid` is false; callers must test
        // it before using the other fields.
        default:
            return {};
    }
}

bool IsRegularHandle(HANDLE file) {
    // The type is asked first because a console or pipe has no file information to query. A failed
    // query below also counts as not regular.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(file, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::FILE* StreamOnHandle(HANDLE file, int libraryFlags, const char* mode, std::string& reason) {
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), libraryFlags);
    if (descriptor < 0) {
        reason = std::strerror(errno);
        CloseHandle(file);
        return nullptr;
    }
    // From here the descriptor owns the handle, so a failure is cleaned up with _close, which
    // closes both; calling CloseHandle as well would close the handle twice.
    std::FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        reason = std::strerror(errno);
        _close(descriptor);
    }
    return stream;
}

// The mark can be set and taken back while the handle stays open. The moves rely on this: they
// clear it before a rename and set it again when the rename fails, so a work file still vanishes
// with its handle.
bool SetDeleteOnClose(HANDLE file, bool doomed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = doomed ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

Status FlushHandle(HANDLE file) {
    if (FlushFileBuffers(file) == 0) {
        return LastErrorStatus();
    }
    return OkStatus();
}

Status WriteWholeToHandle(HANDLE out, const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so each piece is capped at 1 GiB. Without the cap, a
        // size of exactly 4 GiB would be cast to 0; with it, the loop makes four full writes.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (WriteFile(out, data, piece, &written, nullptr) == 0) {
            return LastErrorStatus();
        }
        // A successful write of nothing would leave `size` unchanged and loop forever, so it ends
        // as a failure.
        if (written == 0) {
            return StatusOf(kStatusFailed, "short write");
        }
        data += written;
        size -= written;
    }
    return OkStatus();
}

Status CopyRestOfHandle(HANDLE in, HANDLE out) {
    std::vector<char> block(1024 * 1024);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) == 0) {
            return LastErrorStatus();
        }
        // A successful read of zero bytes marks the end of the file. A file of 2.5 MiB typically
        // gives reads of 1, 1 and 0.5 MiB, then this one.
        if (got == 0) {
            return OkStatus();
        }
        const Status written = WriteWholeToHandle(out, block.data(), got);
        if (!IsOk(written)) {
            return written;
        }
    }
}

namespace {

// The information classes that name an open file (FILE_RENAME_INFORMATION,
// FILE_LINK_INFORMATION), which not every header names.
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;

// `wide` as a native counted string, which points into `wide`.
UNICODE_STRING CountedText(std::wstring& wide) {
    UNICODE_STRING counted;
    counted.Buffer = wide.data();
    // The length counts bytes, not characters, and leaves out the terminator: "ab" gives 4.
    counted.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

// The status of a name that cannot be spelled in UTF-16.
constexpr long kNameInvalid = static_cast<long>(0xC0000033UL);  // STATUS_OBJECT_NAME_INVALID

}  // namespace

long OpenInFolder(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
                  ULONG options, HANDLE& file) {
    std::wstring wide = WideText(name);
    if (wide.empty()) {
        return kNameInvalid;
    }
    UNICODE_STRING counted = CountedText(wide);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = INVALID_HANDLE_VALUE;
    // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, hence its addition to whatever the
    // caller asks. FILE_NON_DIRECTORY_FILE makes a directory fail with its own status, which
    // StatInFolder uses to recognise one.
    const NTSTATUS status = NtCreateFile(
        &opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
        disposition, options | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) {
        file = opened;
    }
    return status;
}

long SetNameInFolder(HANDLE file, HANDLE folder, const std::string& name, bool link, bool replace) {
    const std::wstring wide = WideText(name);
    if (wide.empty()) {
        return kNameInvalid;
    }
    // FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION are laid out alike.
    const ULONG nameBytes = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
    // The name follows the fixed part in one block, so the buffer holds both. The structure
    // already includes one character of the name, which leaves a little room to spare.
    std::vector<unsigned char> buffer(sizeof(FILE_LINK_INFORMATION) + nameBytes);
    auto* named = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
    named->ReplaceIfExists = replace ? TRUE : FALSE;
    named->RootDirectory = folder;
    named->FileNameLength = nameBytes;
    std::memcpy(named->FileName, wide.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(
        file, &io, named, static_cast<ULONG>(buffer.size()),
        static_cast<FILE_INFORMATION_CLASS>(link ? kFileLinkInformation : kFileRenameInformation));
}

DWORD ErrorOfStatus(long status) {
    return RtlNtStatusToDosError(static_cast<NTSTATUS>(status));
}

void DescribeHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information,
                    PlatformFileStatus& status) {
    status.status.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.identified = true;
    status.volume = information.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    status.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                   information.nFileIndexLow;
    if (status.status.regular) {
        status.status.size = static_cast<long long>(
            (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
            information.nFileSizeLow);
    }
}

namespace {

// The native statuses of a name that nothing has, and of a directory at a
// name opened as a file.
bool NothingThere(long status) {
    const auto code = static_cast<unsigned long>(status);
    return code == 0xC0000034UL || code == 0xC000003AUL;  // NAME_NOT_FOUND, PATH_NOT_FOUND
}
constexpr unsigned long kFileIsADirectory = 0xC00000BAUL;

}  // namespace

bool StatInFolder(HANDLE folder, const std::string& name, PlatformFileStatus& status,
                  DWORD& attributes) {
    status = PlatformFileStatus{};
    attributes = INVALID_FILE_ATTRIBUTES;
    HANDLE file = INVALID_HANDLE_VALUE;
    const long opened = OpenInFolder(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, file);
    // A missing name is an answer, not a failure: the result is true, with the reset `status` and
    // INVALID_FILE_ATTRIBUTES left as they are.
    if (NothingThere(opened)) {
        return true;
    }
    // No handle was opened for a directory, so only its existence and the directory attribute are
    // reported, without volume or index.
    if (static_cast<unsigned long>(opened) == kFileIsADirectory) {
        status.status.exists = true;
        attributes = FILE_ATTRIBUTE_DIRECTORY;
        return true;
    }
    if (!StatusSucceeded(opened)) {
        return false;
    }
    status.status.exists = true;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information) != 0) {
        DescribeHandle(file, information, status);
        attributes = information.dwFileAttributes;
    }
    CloseHandle(file);
    return true;
}
