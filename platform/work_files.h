// The work files the file operations write before moving them over the file
// they replace: their names, their creation (empty, or as a copy of another
// file) and the removal of those a killed process left. The names are made
// the same way on every platform (work_files.cpp); what creates and removes
// the files is each platform's own (work_files_posix.cpp,
// work_files_win32.cpp), chosen by the build. Only the system's file system
// (file_system.cpp) and the tests call these; everyone else goes through
// file_ops.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_records.h"
#include "platform/status.h"

// What the name of every work file ends with.
inline constexpr char kWorkNameSuffix[] = ".tmp";

// The name of the `attempt`-th work file this process may make beside
// `target`, as CreateWorkFileBeside describes it, for the process numbered
// `process` on this host and in this PID namespace: the process number is
// led by WorkFileTag, so that a name made where that number means another
// process is never taken for one of this host's.
std::string WorkFileName(const std::string& target, unsigned long process, int attempt);

// Whether the name `entry` (without its directory) is that of a work file
// made beside `target` by some process; sets `process` to its number and
// `here` to whether it carries this host's and PID namespace's tag. A name
// of the form made before work files carried a tag is one, not `here`.
bool IsWorkFileNameOf(const std::string& target, const std::string& entry, unsigned long& process,
                      bool& here);

// The tag of the host and PID namespace this process runs in, as work-file
// names carry it: six hex digits of a hash of PlatformWorkFileTagSource.
std::string WorkFileTag();

// What tells this host and PID namespace from others: the host's name and,
// where the system has PID namespaces, the identity of this process's.
std::string PlatformWorkFileTagSource();

// CreateWorkFileBeside's work, as file_ops.h describes it.
Status PlatformCreateWorkFile(const std::string& target, const std::string& likePath,
                              const char* mode, std::string& workPath, std::FILE*& file);

// Forgets the work file at `path` (made beside its target by
// PlatformCreateWorkFile) once it has been moved
// or removed: a SIGTERM or SIGINT from then on no longer removes that name.
// Where work files are not removed on those signals, does nothing.
void ForgetWorkFileOnSignal(const std::string& path);

// RemoveWorkFilesWithoutMemory's work, as file_ops.h describes it.
void PlatformRemoveWorkFilesWithoutMemory();

// RemoveStaleWorkFiles' work, as file_ops.h describes it.
int PlatformRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left);
