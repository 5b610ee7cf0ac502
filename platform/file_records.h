// The plain records the file operations and their platform halves share:
// what is at a path, a file's identity, a resolved place to write a file, and
// a work file left by another run. Records and the one comparison of two
// identities: every operation on them is in file_ops.h, and the platform
// halves' in their own headers.
#pragma once

#include <string>

// What the file system says is at a path, symlinks followed.
struct FileStatus {
    bool exists = false;   // something is there
    bool regular = false;  // it is a regular file, not a directory, device or FIFO
    long long size = 0;    // its size in bytes; 0 unless regular
};

// A file's identity on its system: the device or volume that holds it and
// its number there (device and inode on POSIX, volume and file index on
// Windows). A number alone tells nothing: two devices each have a file 2.
struct FileIdentity {
    bool known = false;  // `volume` and `index` were told by the system
    unsigned long long volume = 0;
    unsigned long long index = 0;
};

// Whether `a` and `b` are one file: both known, on one volume, with one
// number there. Every question of "the same file" the programs ask comes to
// this.
inline bool IsSameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// What is at a path, symlinks followed, with the file's identity for
// IsSameFile.
struct PlatformFileStatus {
    FileStatus status;
    bool identified = false;        // volume and index below are known
    unsigned long long volume = 0;  // the device or volume that holds it
    unsigned long long index = 0;   // the file's number on that volume
};

// A file with the name of a work file that RemoveStaleWorkFiles left, and
// why: its path (the directory of the target as spelled, then the name).
struct LeftWorkFile {
    std::string path;
    std::string reason;
};

// A file a program is about to replace, resolved once: the directory that
// holds it, kept open, and the file's name in it, reached by walking the
// path a part at a time and following each symlink on the way (directory
// parts and the last part alike) only when the user the process runs as or
// root owns it. What the checks look at (what is there, whose file it is) is
// the file so reached, and the work file is made in that same directory and
// moved over that same name, so a link changed after the resolve changes
// nothing. A plain record: ResolveWritePlace fills it, PrepareWorkFile or
// CopyIntoWorkFile makes its work file, CommitWorkFile moves the work file
// in, AbandonWorkFile takes it away, and ReleaseWritePlace lets the
// directory go (which also abandons a work file not committed).
struct WritePlace {
    std::string path;         // as given, for messages
    std::string target;       // the file reached, spelled with the links' texts
    std::string name;         // its name in its directory
    FileStatus found;         // what is at that name, no link followed
    bool linked = false;      // the path's last part was a symlink, followed
    bool identified = false;  // `volume` and `index` tell the file found
    unsigned long long volume = 0;
    unsigned long long index = 0;
    bool directoryIdentified = false;  // the two below tell the directory
    unsigned long long directoryVolume = 0;
    unsigned long long directoryIndex = 0;
    int directory = -1;    // the directory held (a descriptor); -1 where paths serve
    std::string workPath;  // the work file made, spelled as `target` is; empty when none
    int work = -1;         // the work file's own descriptor, for its sync; -1 when none
    bool unnamed = false;  // the work file has no name yet: `workPath` is the one it is to get
    // Set by the caller before the work file is made: it is created readable
    // and writable by its owner alone (a private key), never more open, not
    // even until its bits are set. POSIX; Windows sets its DACL on the handle.
    bool ownerOnly = false;
};

// How a resolve ended.
enum PlaceFault : int {
    kPlaceResolved,      // `place` holds the directory and name
    kPlaceUnreachable,   // a part is missing, no directory, may not be searched...: `reason`
    kPlaceForeignLink,   // a symlink on the way is owned by another user
    kPlaceDanglingLink,  // the last part is a symlink (own) to a file that does not exist
};
