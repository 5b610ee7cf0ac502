#include "run/latency_log.h"

#include <cstdio>
#include <string>

#include "platform/file_ops.h"
#include "state/run_state.h"

namespace {

// Takes an append that failed back: the log cut to `before.size`, or
// removed when the append made it. A failure here has no one to tell: the
// failed append is said already.
void TakeAppendBack(const FileStatus& before) {
    if (before.exists) {
        IgnoreStatus(TruncateFileTo(kLatencyLogName, before.size));
    } else {
        // Created by this append: removed again, through a link that
        // pointed nowhere before as much as at the name itself.
        IgnoreStatus(RemoveFileIfPresent(ResolveTreatedPath(kLatencyLogName)));
    }
}

}  // namespace

Status AppendToLatencyLog(std::string_view text) {
    // A write cut short, as on a full disk, would leave half a line for the
    // next reader; the log is cut back to what it held before instead. What
    // it held is asked of the file system, not found by reading the log: a
    // log the checker may write but not read still exists.
    FileStatus before;
    const bool told = IsOk(StatFile(kLatencyLogName, before));
    // Text mode, so that "\n" becomes the platform's line end.
    std::string reason;
    std::FILE* log = OpenFileStream(kLatencyLogName, "a", reason);
    if (log == nullptr) {
        return {kStatusFailed, reason};
    }
    const bool written = OkOrReason(WriteStreamBytes(log, text.data(), text.size()), reason);
    // Once the check has said what it appended, a power cut must not take
    // it back: the data, and the log's name when this append made the log.
    // An append that cannot be made durable is taken back like a cut one,
    // so that what the log holds is what the check reports.
    const bool synced =
        written && OkOrReason(SyncFileStream(log), reason) &&
        (!told || before.exists || OkOrReason(SyncDirectoryEntry(kLatencyLogName), reason));
    const bool closed = OkOrReason(CloseFileStream(log), reason);
    if (written && synced && closed) {
        return OkStatus();
    }
    if (told) {
        TakeAppendBack(before);
    }
    return {kStatusFailed, reason};
}
