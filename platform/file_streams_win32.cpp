#include "platform/file_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/file_handles_win32.h"
#include "platform/file_status.h"

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid) {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const HANDLE file = CreateFileA(path.c_str(), open.access, kShareAll, nullptr, open.disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError(reason);
        return nullptr;
    }
    if (!IsRegularHandle(file)) {
        CloseHandle(file);
        reason = kNotRegularFileText;
        return nullptr;
    }
    if (open.truncate && SetEndOfFile(file) == 0) {
        NoteLastError(reason);
        CloseHandle(file);
        return nullptr;
    }
    return StreamOnHandle(file, open.libraryFlags, mode, reason);
}

// The C library sets ENOSPC when the disk took nothing of a write, and hands
// on one it took only part of as a short count with no error: that is a full
// disk too, worded the same.
std::string PlatformWriteFailure(std::FILE*, int error) {
    return std::strerror(error != 0 ? error : ENOSPC);
}

Status PlatformSyncStream(std::FILE* file) {
    errno = 0;
    if (std::fflush(file) != 0) {
        return StatusOf(kStatusFailed, PlatformWriteFailure(file, errno));
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        return StatusOf(kStatusFailed, SystemErrorText(ERROR_INVALID_HANDLE));
    }
    return FlushHandle(handle);
}

bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = IsRegularHandle(file);
    while (written && size > 0) {
        DWORD done = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        written = WriteFile(file, bytes, chunk, &done, nullptr) != 0 && done > 0;
        bytes += done;
        size -= done;
    }
    written = written && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return written;
}

// Text-mode reads end at a Ctrl-Z byte, whatever follows it.
int PlatformTextEndOfFileByte() {
    return 0x1A;
}

// Text mode writes LF as CR LF and reads CR LF back as LF.
bool PlatformTextModeConvertsLineEnds() {
    return true;
}

// Switches standard output to binary mode, so "\n" is no longer written as
// CR LF and text that already carries its line ends passes unchanged.
void PlatformUseBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

// Switches standard input to binary mode, so CR LF and Ctrl-Z reach the
// program as the bytes they are.
void PlatformUseBinaryStandardInput() {
    _setmode(_fileno(stdin), _O_BINARY);
}

// Only a console is a terminal here: a console mode can be read from nothing
// else (the null device, also a character device, has none).
bool PlatformStandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
