#include "tests/support/place_copy.h"

#include "platform/file_ops.h"

bool CopyThroughPlace(const std::string& from, const std::string& to, std::string& reason) {
    WritePlace place;
    const bool copied = ResolveWritePlace(to, place, reason) == kPlaceResolved &&
                        CopyIntoWorkFile(from, place, reason) &&
                        CommitWorkFile(place, true, reason);
    ReleaseWritePlace(place);
    return copied;
}
