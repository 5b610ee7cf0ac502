// File operations used by every unit that touches the disk. They act on the
// file system installed (file_system.h): the platform's own, made of the C
// standard library and the system's file calls, unless a test has put
// another in its place.
//
// Every operation that can fail and answers no other question returns its
// Status: kStatusFailed on failure, with the reason in the system's own
// wording ("not a regular file" for a refused directory, device, FIFO or
// socket). Those that hand back a stream or a place give the reason in a
// trailing `reason` instead, set on failure and left as it was on success.
// Nothing here keeps a reason for later, and no caller needs errno.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_records.h"
#include "platform/status.h"

// Tells what is at `path`, following symlinks, from the file system itself:
// the file is never opened, so its permissions do not matter and a FIFO or
// device is never touched. Ok when the file system answered, including
// "nothing there"; failed when it could not tell (a directory on the way that
// may not be searched, an I/O error), with `status` all empty.
Status StatFile(const std::string& path, FileStatus& status);

// Opens `path` with a C `fopen` mode ("rb", "wb", "r", "w", "a"). Text modes
// convert line ends on platforms that have them. Only a regular file (or a
// symlink to one) is opened: a directory, device, FIFO or socket is refused
// without waiting and without being changed ("w" empties the file only once
// it is known to be regular). Returns null on failure, `reason` set.
std::FILE* OpenFileStream(const std::string& path, const char* mode, std::string& reason);

// Creates a new work file beside `target` (in the same directory), for
// writing with `mode` ("w", "wb"), under a name of its own that no other file
// has: "." followed by (the start of) `target`'s own name, a hash of that
// name, a tag of this host and PID namespace (six hex digits), this
// process's number, a count and ".tmp". It is created exclusively,
// so nothing at that name is followed, replaced or removed, and the name stays
// short whatever the length of `target`'s. It gets the permission bits of
// `likePath` (and its owner and group where the process may set them), and is
// never more open than `likePath` while it is written; when `likePath` does
// not exist it is created as any new file. Sets `workPath` to its name and
// `file` to its stream. Fails, with its reason, `file` null and `workPath`
// empty, with no file made.
Status CreateWorkFileBeside(const std::string& target, const std::string& likePath,
                            const char* mode, std::string& workPath, std::FILE*& file);

// Removes the work files that CreateWorkFileBeside made beside `target` in
// processes that have ended without removing them (a killed run). Only names
// of that form are looked at, and a file is removed only when it is this
// program's own leftover beyond doubt: a regular file (no link is followed
// or removed), owned by the user the process runs as, whose name carries
// this host's and PID namespace's tag, and whose process is no longer
// running. Every other file of that form is left and added to `left` with
// the reason ("not a regular file", "owned by another user", "made on
// another host or in another PID namespace", "its process is still
// running"); this process's own work files are in use, neither removed nor
// named. The live-process rule is what keeps a run from removing the
// work file of another run under way, not a lock: latseal calls this under
// the treatment lock of `target` when it treats a file in place and the lock
// can be had, without one where the lock cannot be had at all, and for an
// output named by -o without one. Returns the number removed.
int RemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left);

// Resolves `path` into `place`, as WritePlace describes it, following at most
// 40 links. A missing last part is no fault (`place.found.exists` false)
// unless it was reached through a link of the path's last part: a file made
// through a dangling link would land wherever the link's text points. Any
// fault releases what was held; on kPlaceUnreachable `reason` is the
// system's word for the part that failed.
PlaceFault ResolveWritePlace(const std::string& path, WritePlace& place, std::string& reason);

// Why no work file can be made in `place`'s directory and moved to its name:
// the directory may not be written, or allows no name that long. Empty when
// nothing stands in the way that the file system can tell beforehand.
std::string WhyNoFileCanBeMadeIn(const WritePlace& place);

// Whether the file at `place` is the file `path` names (symlinks followed),
// by identity; or, when `path` names nothing yet, whether `place` has its
// name in its directory, so that a write there would make the file `path`
// names. False when `path` is empty.
bool PlaceIsFileOrItsPlace(const WritePlace& place, const std::string& path);

// Makes a new work file in `place`'s directory, as CreateWorkFileBeside makes
// one (a name of its own, exclusive, the permission bits of the file at
// `place`, or of `likePath` when that is not empty), open for writing with
// `mode` ("w", "wb"). The stream is the caller's, to write and close;
// `place` keeps what it needs to sync and move the file. Sets `file` to the
// stream. Fails, with its reason, `file` null, with no work file made.
Status PrepareWorkFile(WritePlace& place, const std::string& likePath, const char* mode,
                       std::FILE*& file);

// Makes the work file of `place` a copy of the regular file `from`, in the
// system's fastest way. Fails, with its reason, with no work file left,
// when the copy failed.
Status CopyIntoWorkFile(const std::string& from, WritePlace& place);

// Adds `size` bytes at the end of the work file of `place`, made empty by
// PrepareWorkFile and its stream closed, for a copy written while its source
// is read. Fails, with its reason, when any byte could not be written;
// the work file is then the caller's to abandon.
Status WriteIntoWorkFile(WritePlace& place, const char* data, std::size_t size);

// Adds the bytes of the regular file `from` from `offset` to its end after
// what WriteIntoWorkFile wrote into the work file of `place`: the rest of a
// copy whose first `offset` bytes were written as they were read. Only when
// `from` is still the file `expected` (StreamIdentity of the stream that
// read them) and holds at least `offset` bytes; else nothing is added,
// `changed` is set and the copy fails ("the file changed while it was
// read"). Fails, with its reason, when the copy failed.
Status CopyTailIntoWorkFile(const std::string& from, const FileIdentity& expected, long long offset,
                            WritePlace& place, bool& changed);

// Makes the empty work file of `place` (PrepareWorkFile's, its stream
// closed) a copy of the regular file `from` that shares its blocks, where
// the file system can share them between files; that copy costs next to
// nothing, so a copy written byte for byte has no reason to be. False, the
// work file left empty, where it cannot (every system without such sharing).
bool CloneIntoWorkFile(const std::string& from, WritePlace& place);

// Moves the work file of `place`, complete and closed by its writer, over the
// name `place` holds: its data put on stable storage first, the directory
// entry after. With `replace` false, a file at the name at the moment of the
// move (made since the resolve) is left and the move fails ("File exists").
// Fails, with its reason, when the move failed; the work file is then
// abandoned and the file at the name left as it was.
Status CommitWorkFile(WritePlace& place, bool replace);

// Removes the work file of `place`, if any; the name it holds is untouched.
void AbandonWorkFile(WritePlace& place);

// Removes the regular file at the name `place` holds, if one is there (no
// link at the name is followed, nor anything but a regular file removed).
// Fails, with its reason, when one is there and could not be removed.
Status RemovePlacedFile(WritePlace& place);

// Abandons the work file of `place`, if any, and lets its directory go;
// `place` is then as a new one.
void ReleaseWritePlace(WritePlace& place);

// Closes `file` (null is allowed and succeeds). Fails, with its reason,
// when the close failed, which for a written file means buffered data may
// not have reached the disk. The stream is closed either way.
Status CloseFileStream(std::FILE* file);

// Reads up to `size` bytes and sets `got` to the number read; fewer than
// `size` means the end of the file or a read error. Fails, with its reason,
// on a read error (StreamHasError then tells of it too).
Status ReadStreamBytes(std::FILE* file, void* data, std::size_t size, std::size_t& got);

// Whether a read from `file` has failed, as opposed to reaching the end.
bool StreamHasError(std::FILE* file);

// Puts `file` back at its start, its end-of-file and error marks cleared, so
// that what was read through it can be read again from the same open file.
// Fails, with its reason, when it cannot be.
Status RewindFileStream(std::FILE* file);

// Writes all `size` bytes. Fails, with its reason, when any byte could
// not be written; a write the disk cut short without a word from the system
// is given "No space left on device" when the disk is full, else "short
// write".
Status WriteStreamBytes(std::FILE* file, const void* data, std::size_t size);

// Moves `from` over `to` in one step, replacing `to` when it exists, so a
// reader sees either the old or the new `to`, never a mix: `from`'s data is
// put on stable storage first, and the directory entry after the move, so
// that once it returns ok a power cut keeps the new `to`. Fails, with
// its reason, when the move failed; both files are then as they were.
Status MoveFileOver(const std::string& from, const std::string& to);

// MoveFileOver for a `to` where no file may be replaced: when something is
// at `to` at the moment of the move (made since the caller looked), nothing
// is moved and the move fails, for "File exists" or the system's
// word for it. The look and the move are one step where the file system
// can make them one (a rename that never replaces, else a second name made
// exclusively). Fails, with its reason, when the move failed; both
// files are then as they were.
Status MoveFileToNewName(const std::string& from, const std::string& to);

// Writes what `file` (open for writing) has buffered and puts the file's data
// on stable storage. Fails, with its reason, when either failed.
Status SyncFileStream(std::FILE* file);

// Puts the directory entry of `path` (its name in its directory) on stable
// storage, for a file just created there. Fails, with its reason, when
// it could not.
Status SyncDirectoryEntry(const std::string& path);

// Removes `path` if it exists. Fails, with its reason, only when it
// exists and could not be removed.
Status RemoveFileIfPresent(const std::string& path);

// Appends `size` bytes to the regular file `path` (created when missing) and
// syncs it, with system calls alone: nothing is allocated, so that a program
// out of memory can still leave its last word. Returns false when it could
// not.
bool AppendWithoutMemory(const char* path, const char* bytes, std::size_t size);

// Removes the work files of this process not moved in yet, with system
// calls alone, for a process about to end for want of memory, which runs no
// destructor and would leave a named one behind.
void RemoveWorkFilesWithoutMemory();

// Cuts the file `path` back to its first `size` bytes and puts that on
// stable storage. Fails, with its reason, when either could not be
// done. Used to take back a write that a full disk cut short.
Status TruncateFileTo(const std::string& path, long long size);

// Whether something exists at `path`, symlinks followed (StatFile's answer;
// false when the file system cannot tell).
bool FileExists(const std::string& path);

// The identity of the file the open stream `file` reads or writes; not
// known when the system cannot tell.
FileIdentity StreamIdentity(std::FILE* file);

// The identities of what `place` reached: the file at its name, and the
// directory that holds that name.
FileIdentity PlaceIdentity(const WritePlace& place);
FileIdentity PlaceDirectoryIdentity(const WritePlace& place);

// Whether `a` and `b` name the same existing file, by identity rather than
// by name: a hard link, a symlink or another spelling of the path all count
// (device and inode on POSIX, volume and file index on Windows). False when
// either does not exist or cannot be looked at.
bool IsSameFile(const std::string& a, const std::string& b);

// The file a program treats when told `path`: a path whose last part is a
// symlink, resolved to the file it finally points to, so that replacing the
// file replaces the target and keeps the link; otherwise `path` itself (also
// when the link dangles or cannot be resolved).
std::string ResolveTreatedPath(const std::string& path);

// The byte at which the platform's text mode ends input as if the file ended
// there (Ctrl-Z, 0x1A, on Windows), or -1 where text mode has no such byte.
int TextEndOfFileByte();

// Whether the platform's text mode writes each LF as CR LF and reads CR LF
// back as LF (Windows), rather than passing every byte as it is.
bool TextModeConvertsLineEnds();

// Puts standard output in byte-exact mode, so text that already carries its
// platform line ends is written unchanged.
void UseBinaryStandardOutput();

// Puts standard input in byte-exact mode, so sealed bytes and line ends are
// read as they are.
void UseBinaryStandardInput();

// Whether standard output goes to a terminal (a console on Windows) rather
// than a file or a pipe.
bool StandardOutputIsTerminal();
