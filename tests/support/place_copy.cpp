/*
 * Copies a file by resolving the target, filling a work file and committing it, stopping at the
 * first failure; the place is released whatever the outcome.
 */
#include "tests/support/place_copy.h"

#include "platform/file_ops.h"

namespace {

Status CopyIntoPlace(const std::string& from, const std::string& to, WritePlace& place) {
    std::string reason;
    if (ResolveWritePlace(to, place, reason) != kPlaceResolved) {
        return StatusOf(kStatusFailed, reason);
    }
    const Status copied = CopyIntoWorkFile(from, place);
    // A failed copy is returned uncommitted, so `to` is not replaced.
    return IsOk(copied) ? CommitWorkFile(place, true) : copied;
}

}  // namespace

bool CopyThroughPlace(const std::string& from, const std::string& to, std::string& reason) {
    WritePlace place;
    const Status copied = CopyIntoPlace(from, to, place);
    ReleaseWritePlace(place);
    if (!IsOk(copied)) {
        reason = copied.reason;
    }
    return IsOk(copied);
}
