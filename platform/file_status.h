// The questions about a file that the file operations put to the system:
// what is at a path and which file it is, where a symlink leads, and what
// stands in the way of making a file. None of them changes a file. One definition per platform
// (file_status_posix.cpp, file_status_win32.cpp), chosen by the build. Each
// that can fail returns its Status: kStatusFailed with the reason, worded by
// the system right after the call that failed.
#pragma once

#include <cstdio>
#include <string>

#include "platform/status.h"

#include "platform/file_records.h"

// The reason given for a refused directory, device, FIFO or socket.
inline constexpr char kNotRegularFileText[] = "not a regular file";

// Sets `status` to what is at `path`, symlinks followed. Ok when the file
// system answered, "nothing there" included; failed when it could not tell.
Status PlatformStatFile(const std::string& path, PlatformFileStatus& status);

// Sets `status` to what the open stream `file` reads or writes; fails when
// the system could not tell.
Status PlatformStatStream(std::FILE* file, PlatformFileStatus& status);

// ResolveTreatedPath's work, as file_ops.h describes it.
std::string PlatformResolveTreatedPath(const std::string& path);

// The full path of `path` (made from the current directory when relative), or
// `path` itself when it cannot be made full.
std::string PlatformFullPath(const std::string& path);

// Why no regular file could be made at `path` by a work file beside it and a
// rename, when the file system says so before anything is written: the
// directory is missing or no directory, may not be written, or allows no name
// as long as the last part of `path`. Returns the reason as the system words
// it, or an empty text when nothing stands in the way that it can tell.
// Windows only, for its write places, which hold no directory; the POSIX
// ones ask through the directory they hold.
std::string PlatformWhyNoFileCanBeMadeAt(const std::string& path);
