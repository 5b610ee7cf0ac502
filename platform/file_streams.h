// The streams of the file operations: opening a regular file as a C stream,
// the reason a write failed, putting a stream on stable storage, the append
// that allocates nothing, and how the platform's text mode and standard
// streams behave. One definition per platform (file_streams_posix.cpp,
// file_streams_win32.cpp), chosen by the build. Only the system's file system
// (file_system.cpp) and the file operations (file_ops.cpp) call them;
// everyone else goes through file_ops.h. The sync returns its Status; the open
// gives the reason of a failure in a trailing `reason`. Either is worded by
// the system right after the call that failed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/status.h"

// OpenFileStream's work, as file_ops.h describes it.
std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason);

// Why a write to (or a flush of) `file` failed, asked right after it: the
// system's error when it set one (`error`, errno right after the call),
// else, for a write the disk cut short without a word, "No space left on
// device" when the disk is full, else "short write". `file` may be null when
// it is already closed.
std::string PlatformWriteFailure(std::FILE* file, int error);

// Flushes the stream `file` and puts its file's data on stable storage;
// fails when either failed.
Status PlatformSyncStream(std::FILE* file);

// AppendWithoutMemory's work, as file_ops.h describes it: system calls and
// the stack alone.
bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size);

// TextEndOfFileByte's answer, as file_ops.h describes it.
int PlatformTextEndOfFileByte();

// TextModeConvertsLineEnds' answer, as file_ops.h describes it.
bool PlatformTextModeConvertsLineEnds();

// UseBinaryStandardOutput's work, as file_ops.h describes it.
void PlatformUseBinaryStandardOutput();

// UseBinaryStandardInput's work, as file_ops.h describes it.
void PlatformUseBinaryStandardInput();

// StandardOutputIsTerminal's answer, as file_ops.h describes it.
bool PlatformStandardOutputIsTerminal();
