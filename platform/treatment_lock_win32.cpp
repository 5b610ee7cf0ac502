#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_status.h"
#include "platform/treatment_lock.h"

namespace {

// The full path of `path`, letters in capitals, since Windows file names do
// not tell letter case apart; `path` itself when it cannot be made full.
std::string FullPathKey(const std::string& path) {
    std::string key = PlatformFullPath(path);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c == '/') {
            c = '\\';
        }
    }
    return key;
}

// The mutex name for a treated file: a hash of its full path, since a path
// may be longer than a name and hold backslashes, which names may not. Two
// paths with the same hash only make their checks take turns.
std::string MutexName(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
    for (const char c : FullPathKey(ResolveTreatedPath(path))) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "latcheck-treated-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

// A named mutex: the system drops it when its holder ends however it ends
// (the next waiter then gets it as abandoned, which still hands it over),
// and nothing is created on disk. The machine-wide namespace is tried first,
// so checks in different sessions take turns too; a process that may not
// create a name there uses its session's.
bool LockTreatedFile(const std::string& path, int timeoutSeconds, TreatmentLock& lock) {
    lock = TreatmentLock{};
    const std::string name = MutexName(path);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
    if (mutex == nullptr) {
        mutex = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
    }
    if (mutex == nullptr) {
        return false;
    }
    const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(timeoutSeconds) * 1000u);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        lock.held = true;
        lock.handle = reinterpret_cast<std::intptr_t>(mutex);
        return true;
    }
    lock.timedOut = waited == WAIT_TIMEOUT;
    CloseHandle(mutex);
    return false;
}

// The mutex is named from the path of the file the place reached, in the
// folder it holds open, which no one can rename meanwhile.
bool LockTreatedPlace(const WritePlace& place, int timeoutSeconds, TreatmentLock& lock) {
    return LockTreatedFile(place.target, timeoutSeconds, lock);
}

void UnlockTreatedFile(TreatmentLock& lock) {
    if (lock.held) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(lock.handle);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    lock = TreatmentLock{};
}
