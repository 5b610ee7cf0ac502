#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/file_ops.h"
#include "platform/treatment_lock.h"

namespace {

// The directory that holds `path`: what comes before its last slash ("/" for
// a file in the root, "." for a bare name).
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// An flock on the directory of the treated file: every process that treats a
// file there opens the same directory, the kernel drops the lock when its
// holder ends however it ends, and nothing is created on disk. The wait polls
// with a short, growing pause, since a blocking flock could only be bounded
// by a signal, which would reach the host process too.
namespace {

// Takes the flock of the open directory `descriptor`, which the lock then
// owns (it is closed when the lock cannot be had), waiting as
// LockTreatedFile does.
bool LockDirectory(int descriptor, int timeoutSeconds, TreatmentLock& lock) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            lock.held = true;
            lock.handle = descriptor;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            lock.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    ::close(descriptor);
    return false;
}

}  // namespace

bool LockTreatedFile(const std::string& path, int timeoutSeconds, TreatmentLock& lock) {
    lock = TreatmentLock{};
    const std::string directory = DirectoryOf(ResolveTreatedPath(path));
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    return LockDirectory(descriptor, timeoutSeconds, lock);
}

// The directory the place holds is locked through a descriptor of its own,
// opened through the place's, so that the lock outlives the place and is on
// the directory the place reached, whatever its path now names.
bool LockTreatedPlace(const WritePlace& place, int timeoutSeconds, TreatmentLock& lock) {
    if (place.directory < 0) {
        return LockTreatedFile(place.target, timeoutSeconds, lock);
    }
    lock = TreatmentLock{};
    // The place may hold its directory by a descriptor that cannot be
    // locked (O_PATH): the directory itself is opened through it.
    const int descriptor = ::openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    return LockDirectory(descriptor, timeoutSeconds, lock);
}

void UnlockTreatedFile(TreatmentLock& lock) {
    if (lock.held) {
        // Closing the only descriptor of the directory releases the lock.
        ::close(static_cast<int>(lock.handle));
    }
    lock = TreatmentLock{};
}
