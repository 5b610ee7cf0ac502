// Files only their owner may read or change, such as a private key: each
// platform's own way of saying so (the permission bits on POSIX, a DACL on
// Windows), chosen by the build.
#pragma once

#include <cstdio>
#include <string>

#include "platform/status.h"

// Makes the file just created at `path`, open as `file` and not yet
// written, readable and writable by the user the process runs as and by no
// one else: on POSIX the mode 0600, set through the open file and read back;
// on Windows a protected DACL (nothing inherited from the folder) whose one
// entry gives that user full control, set on `path`. A move to another name
// in the same volume keeps it. Fails (kStatusFailed), with the reason, when
// the system refused, or (on POSIX) the mode read back is still more open.
Status MakeFileOwnerOnly(std::FILE* file, const std::string& path);
