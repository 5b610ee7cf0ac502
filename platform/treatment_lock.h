// The lock that keeps two latseal runs on one machine from treating the same
// file at once, while one seals or unseals it in place, so that the work
// files a killed run left can be removed safely. Checks never take it: they
// only read. It leaves nothing on disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_records.h"

// A held (or not held) treatment lock.
struct TreatmentLock {
    bool held = false;
    bool timedOut = false;      // the wait ran out while another process held it
    std::intptr_t handle = -1;  // the platform's handle while held
};

// Takes the lock for the file `path` (keyed by the file ResolveTreatedPath
// gives: on POSIX an flock on its directory, on Windows a named mutex made
// from its full path), waiting up to `timeoutSeconds` while another process
// holds it. Returns true when it is held. Returns false, holding nothing, when
// the wait ran out (`lock.timedOut`) or the lock cannot be had at all (a
// directory that cannot be opened, a file system without locks); callers then
// go on as they would without a lock or refuse, as their work requires.
bool LockTreatedFile(const std::string& path, int timeoutSeconds, TreatmentLock& lock);

// LockTreatedFile for the file `place` reached (file_ops.h), taken on the
// directory the place holds rather than on a path resolved again.
bool LockTreatedPlace(const WritePlace& place, int timeoutSeconds, TreatmentLock& lock);

// Gives the lock up. A lock not held is allowed and nothing happens.
void UnlockTreatedFile(TreatmentLock& lock);
